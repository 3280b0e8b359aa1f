/*
 * Shows a batch's character counts as a bar and as text. The counts are 64-bit and the bar takes
 * int, so they pass through bar_units first; the maximum is then set before the value, since
 * setMaximum may reset it. A total of 0 gives the range 0 to 0, which paintEvent draws as an empty
 * bar.
 */
#include "app/progress_bar.h"

#include <QLabel>
#include <QStyleOptionProgressBar>
#include <QStylePainter>
#include <algorithm>
#include <limits>

namespace batchtool {

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent) {
    setOrientation(Qt::Horizontal);
    setRange(0, 100);
    setValue(0);
    setTextVisible(false);
    setFixedWidth(200);
    setAccessibleName(QStringLiteral("Batch progress"));
}

void ProgressBar::paintEvent(QPaintEvent* event) {
    if (minimum() != maximum()) {
        QProgressBar::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    // With minimum below maximum the style draws a determinate bar; progress at the minimum leaves
    // it empty.
    option.minimum = 0;
    option.maximum = 1;
    option.progress = 0;
    painter.drawControl(QStyle::CE_ProgressBar, option);
}

namespace {

int bar_units(std::int64_t count) {
    // Clamped before the cast: 3000000000 becomes 2147483647, and a negative count becomes 0.
    return static_cast<int>(std::clamp<std::int64_t>(count, 0, std::numeric_limits<int>::max()));
}

// setMaximum empties the bar (value -1) when the value lies above the new
// maximum; put back as much of the value as the new range holds.
void set_maximum_keeping_value(QProgressBar& bar, int maximum, int value) {
    bar.setMaximum(maximum);
    if (value >= bar.minimum()) bar.setValue(std::min(value, maximum));
}

}  // namespace

void show_batch_maximum(QProgressBar& bar, std::int64_t total) {
    // The old value is read before setMaximum can reset it: 80 of 100 with a new total of 50
    // becomes 50 of 50.
    set_maximum_keeping_value(bar, bar_units(total), bar.value());
}

void show_batch_progress(QProgressBar& bar, std::int64_t processed, std::int64_t total) {
    const int maximum = bar_units(total);
    set_maximum_keeping_value(bar, maximum, std::min(bar_units(processed), maximum));
}

QString batch_progress_text(std::int64_t processed, std::int64_t total) {
    return QStringLiteral("Progress: %1/%2 characters").arg(processed).arg(total);
}

void show_batch_progress(QProgressBar& bar, QLabel& text, std::int64_t processed,
                         std::int64_t total) {
    show_batch_progress(bar, processed, total);
    text.setText(batch_progress_text(processed, total));
}

}  // namespace batchtool
