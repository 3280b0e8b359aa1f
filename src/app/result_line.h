#pragma once

#include <QLabel>

namespace batchtool {

// The window's one-line status text. Its reports carry file names, CSV cells
// and the service's own error texts, so it shows plain text only. It keeps no
// accessible name of its own: a screen reader reads the current text as the
// line's name and hears of each change.
//
// setText hides QLabel's so that every write through a ResultLine pointer is
// announced by `text_set`, on the writing thread; tests watch it to catch a
// write from off the UI thread.
class ResultLine final : public QLabel {
    Q_OBJECT
  public:
    explicit ResultLine(QWidget* parent = nullptr);

    void setText(const QString& text);

  Q_SIGNALS:
    void text_set(const QString& text);
};

}  // namespace batchtool
