// The batch progress bar after a run of no characters (maximum 0) looks like
// an empty bar, not like Qt's animated "busy" bar.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QStyleFactory>

#include "app/progress_bar.h"

namespace batchtool {
namespace {

QImage draw(QProgressBar& bar) {
    bar.resize(200, 24);
    return bar.grab().toImage();
}

TEST(ProgressBar, AMaximumOfZeroDrawsAnEmptyBar) {
    for (const QString& style : QStyleFactory::keys()) {
        SCOPED_TRACE(style.toStdString());
        QApplication::setStyle(style);
        ProgressBar empty_run;
        empty_run.setTextVisible(false);
        empty_run.setRange(0, 0);
        ProgressBar reference;
        reference.setTextVisible(false);
        reference.setRange(0, 1);
        reference.setValue(0);
        EXPECT_EQ(draw(empty_run), draw(reference));
        EXPECT_EQ(empty_run.maximum(), 0);
        // A bar with a range still draws its progress.
        ProgressBar half;
        half.setTextVisible(false);
        half.setRange(0, 10);
        half.setValue(5);
        EXPECT_NE(draw(half), draw(reference));
    }
}

}  // namespace
}  // namespace batchtool
