// Turning a log row back into the file name it stands for.
#include <gtest/gtest.h>

#include "log/output_log.h"

namespace batchtool {
namespace {

// The filename column is both the expected result for row and the input to the ending check, so a
// wrong answer from log_row_filename cannot spoil the second check.
struct RowCase {
    const char* name;
    const char* row;
    const char* filename;
    const char* without_wav;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of RowCase.
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class LogRowTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(LogRowTest, FileNameUpToTheFirstSeparatorLessOneWavEnding) {
    const RowCase& c = GetParam();
    EXPECT_EQ(log_row_filename(c.row), c.filename);
    EXPECT_EQ(without_wav_ending(c.filename), c.without_wav);
}

// In NameHoldingTheSeparator the row is cut at the first blank-hyphen-blank, which leaves
// "greeting"; that has no ending to lose, so both results are equal.
INSTANTIATE_TEST_SUITE_P(
    Rows, LogRowTest,
    ::testing::Values(
        RowCase{"TextRow", "greeting.wav - Hello - there", "greeting.wav", "greeting"},
        RowCase{"NameHoldingTheSeparator", "greeting - final.wav - Hi", "greeting", "greeting"},
        RowCase{"EmptyStoredText", "a.wav - ", "a.wav", "a"},
        RowCase{"NoSeparator", "plain.wav", "plain.wav", "plain"},
        RowCase{"HyphenWithoutBlanks", "take-2.wav - x", "take-2.wav", "take-2"},
        RowCase{"OnlyOneEndingRemoved", "a.wav.wav - t", "a.wav.wav", "a.wav"},
        RowCase{"WavInsideTheName", "a.wav.mp3 - t", "a.wav.mp3", "a.wav.mp3"},
        RowCase{"UpperCaseEndingKept", "A.WAV - t", "A.WAV", "A.WAV"},
        RowCase{"JustTheEnding", ".wav - t", ".wav", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace batchtool
