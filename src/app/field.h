#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace batchtool {

// A text value bound to one widget: typing changes the value, writing the
// value changes the widget. Every write notifies the listeners, also one that
// leaves the text as it was, which the widget's own change signal would miss.
// Any thread may read the text; only the UI thread writes it.
class Field final : public QObject {
    Q_OBJECT
  public:
    explicit Field(QObject* parent = nullptr) : QObject(parent) {}

    void bind(QLineEdit* entry);
    void bind(QComboBox* combo);  // editable drop-down: the edit text
    void bind(QPlainTextEdit* box);

    QString text() const;
    std::string utf8() const { return text().toStdString(); }

    // UI thread only.
    void set(const QString& text);

    // Listeners run on the UI thread, in the order they were added, before
    // the write returns.
    void add_listener(std::function<void()> listener);

  private:
    void store_and_notify(const QString& text);

    mutable std::mutex mutex_;
    QString text_;
    std::function<void(const QString&)> show_;
    std::vector<std::function<void()>> listeners_;
};

}  // namespace batchtool
