#pragma once

#include <QProgressBar>

namespace batchtool {

// A determinate bar that stays determinate: with a maximum of 0 (a batch of no
// characters) Qt would draw its animated "busy" bar, which tells the user that
// something is still running. This one draws an empty bar instead.
class ProgressBar final : public QProgressBar {
public:
    using QProgressBar::QProgressBar;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace batchtool
