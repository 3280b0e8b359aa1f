#pragma once

#include <QProgressBar>
#include <QString>
#include <cstdint>

class QLabel;

namespace batchtool {

// A determinate bar that stays determinate: with a maximum of 0 (a batch of no
// characters) Qt would draw its animated "busy" bar, which tells the user that
// something is still running. This one draws an empty bar instead.
class ProgressBar final : public QProgressBar {
  public:
    // The batch's bar: horizontal, 200 pixels long, empty (0 of 100), with no
    // text of its own (the progress label beside it tells the counts).
    explicit ProgressBar(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// The batch's character counts on a bar. Qt empties a bar whose new maximum
// lies below its value and ignores values above the maximum; these keep the
// bar telling what the progress text tells.

// A new run's total: the bar keeps what the last run left, as far as the new
// range holds it, until the run's first update.
void show_batch_maximum(QProgressBar& bar, std::int64_t total);

// An update: `total` becomes the maximum, and a count past it (runs that
// overlap share the counts) shows a full bar.
void show_batch_progress(QProgressBar& bar, std::int64_t processed, std::int64_t total);

// The counts as the progress text beside the bar tells them.
QString batch_progress_text(std::int64_t processed, std::int64_t total);
// An update on the bar and the text together.
void show_batch_progress(QProgressBar& bar, QLabel& text, std::int64_t processed,
                         std::int64_t total);

}  // namespace batchtool
