// The batch progress bar: after a run of no characters (maximum 0) it looks
// like an empty bar, not like Qt's animated "busy" bar; it shows the batch's
// counts the way the progress text does.
#include "app/progress_bar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QStyleFactory>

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

// The batch's counts on the bar: what a new total and each update leave.
struct CountCase {
    const char* name;
    int maximum, value;  // what the bar showed before
    bool new_run;        // show_batch_maximum(total) instead of an update
    std::int64_t processed, total;
    int want_maximum, want_value;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class BatchCountsTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(BatchCountsTest, BarShowsWhatTheProgressTextTells) {
    const CountCase& c = GetParam();
    ProgressBar bar;
    bar.setRange(0, c.maximum);
    bar.setValue(c.value);
    ASSERT_EQ(bar.value(), c.value);
    if (c.new_run) {
        show_batch_maximum(bar, c.total);
    } else {
        show_batch_progress(bar, c.processed, c.total);
    }
    EXPECT_EQ(bar.maximum(), c.want_maximum);
    EXPECT_EQ(bar.value(), c.want_value);
}

constexpr std::int64_t BEYOND_INT = std::int64_t{1} << 40;

INSTANTIATE_TEST_SUITE_P(
    Counts, BatchCountsTest,
    ::testing::Values(CountCase{"LargerTotalKeepsTheValue", 12, 7, true, 0, 30, 30, 7},
                      CountCase{"SmallerTotalKeepsWhatItsRangeHolds", 12, 7, true, 0, 5, 5, 5},
                      CountCase{"SmallerTotalAboveTheValueKeepsIt", 12, 3, true, 0, 5, 5, 3},
                      CountCase{"EmptyRunKeepsAnEmptyBar", 12, 7, true, 0, 0, 0, 0},
                      CountCase{"UpdateWithinTheTotal", 12, 7, false, 9, 12, 12, 9},
                      CountCase{"UpdateAtTheTotal", 12, 7, false, 12, 12, 12, 12},
                      CountCase{"CountPastTheTotalOfANewerRunFillsTheBar", 5, 0, false, 10, 5, 5,
                                5},
                      CountCase{"UpdateCarriesANewerRunsSmallerTotal", 20, 15, false, 4, 8, 8, 4},
                      CountCase{"CountsBeyondTheBarsRangeStayBounded", 12, 7, false, BEYOND_INT,
                                BEYOND_INT, 2147483647, 2147483647}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace batchtool
