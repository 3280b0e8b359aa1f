/*
 * Checks the pure name logic behind the renaming, without touching a folder: how a name is
 * normalised, where it is split into stem and extension, and how CSV rows become a map from old to
 * new names. The mapping tests rely on the normalising, since both the keys and the values of the
 * map are in normalised form.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "rename/batch_rename.h"

namespace batchtool {
namespace {

// The inputs and results are UTF-8; letters outside ASCII are written as code points so that
// look-alikes can be told apart.
struct NameCase {
    const char* label;
    std::string input;
    std::string expected;
};

// Test names carry the label; the parameter need not be dumped as bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class NormalizeName : public ::testing::TestWithParam<NameCase> {};

TEST_P(NormalizeName, GivesTheNormalisedForm) {
    EXPECT_EQ(normalize_name(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NormalizeName,
    ::testing::Values(
        NameCase{"Empty", "", ""}, NameCase{"Spaces", "Hello World  Two", "hello_world__two"},
        NameCase{"QuestionMarks", "Why?? Not?", "why___not_"},
        NameCase{"OtherAsciiStays", "A-B.C_1+(x)!", "a-b.c_1+(x)!"},
        // U+0130 lower-cases to "i" followed by U+0307, two code points.
        NameCase{"DottedCapitalI", "\u0130stanbul", "i\u0307stanbul"},
        // A capital sigma ending a word takes the final form, elsewhere not.
        NameCase{"GreekFinalSigma", "\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},
        NameCase{"GreekSigmaInsideWord", "\u03A3\u0391", "\u03C3\u03B1"},
        NameCase{"GreekFinalSigmaBeforeSpace", "\u039F\u0394\u039F\u03A3 \u039F\u0394\u039F\u03A3",
                 "\u03BF\u03B4\u03BF\u03C2_\u03BF\u03B4\u03BF\u03C2"},
        NameCase{"SharpSStays", "Stra\u00DFe", "stra\u00DFe"},
        NameCase{"GermanCapitals", "STRASSE", "strasse"},
        NameCase{"RomanNumeralIsNotAscii", "Kapitel \u216B", "kapitel_\u217B"},
        NameCase{"Mixed", "\u00C4rger \u00DCber Caf\u00C9? 2.0",
                 "\u00E4rger_\u00FCber_caf\u00E9__2.0"}),
    [](const auto& info) { return std::string(info.param.label); });

// Stem and extension together give the name again, the dot belonging to the extension.
struct SplitCase {
    const char* label;
    std::string name;
    std::string stem;
    std::string extension;
};

// Test names carry the label; the parameter need not be dumped as bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.label; }

class SplitStemExtension : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitStemExtension, SplitsAtTheLastDotWithANonDotBeforeIt) {
    const auto parts = split_stem_extension(GetParam().name);
    EXPECT_EQ(parts.stem, GetParam().stem);
    EXPECT_EQ(parts.extension, GetParam().extension);
}

// In "a..wav" the last dot has an "a" somewhere before it, so the split falls there and the stem
// keeps the other dot. In ".env" and "..x" only dots come before the last one, so the whole name
// is the stem. "x." has the extension ".", which is not the same as none.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitStemExtension,
    ::testing::Values(SplitCase{"TwoDots", "a.b.wav", "a.b", ".wav"},
                      SplitCase{"HiddenWithoutExtension", ".env", ".env", ""},
                      SplitCase{"NoDot", "notes", "notes", ""},
                      SplitCase{"OnlyDotsBefore", "..x", "..x", ""},
                      SplitCase{"DoubleDotBeforeExtension", "a..wav", "a.", ".wav"},
                      SplitCase{"TrailingDot", "x.", "x", "."},
                      SplitCase{"HiddenWithExtension", ".hidden.wav", ".hidden", ".wav"},
                      SplitCase{"ExtensionCaseKept", "Take.WAV", "Take", ".WAV"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(BuildRenameMapping, NormalisesBothColumnsInEitherDirection) {
    // The second row looks like a heading but is mapped like the others; no row is skipped.
    const CsvRows rows = {{"Hello World", "Greeting One?"}, {"file", "response"}};
    const auto forward = build_rename_mapping(rows, 1, 2);
    ASSERT_TRUE(forward) << forward.error();
    EXPECT_EQ(*forward, (std::map<std::string, std::string>{{"hello_world", "greeting_one_"},
                                                            {"file", "response"}}));
    const auto backward = build_rename_mapping(rows, 2, 1);
    ASSERT_TRUE(backward) << backward.error();
    EXPECT_EQ(*backward, (std::map<std::string, std::string>{{"greeting_one_", "hello_world"},
                                                             {"response", "file"}}));
}

TEST(BuildRenameMapping, LaterRowWinsAndCellsAfterTheSecondAreIgnored) {
    // "Take One" and "take_one" normalise to the same key, so the second row replaces the first
    // and one entry is left.
    const CsvRows rows = {{"Take One", "first", "ignored"}, {"take_one", "second", "x", "y"}};
    const auto mapping = build_rename_mapping(rows, 1, 2);
    ASSERT_TRUE(mapping) << mapping.error();
    EXPECT_EQ(*mapping, (std::map<std::string, std::string>{{"take_one", "second"}}));
}

TEST(BuildRenameMapping, ShortRowFailsNamingItsRowNumber) {
    // Rows count from 1 and an empty one counts too, so the number leads to the right place in the
    // CSV.
    const struct {
        const char* label;
        CsvRows rows;
        const char* description;
    } cases[] = {
        {"one cell",
         {{"a", "b"}, {"c", "d"}, {"e"}},
         "row 3 of the naming CSV has fewer than two cells"},
        {"empty line",
         {{"a", "b"}, {}, {"c", "d"}},
         "row 2 of the naming CSV has fewer than two cells"},
        {"first row", {{}}, "row 1 of the naming CSV has fewer than two cells"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A short row fails in both directions, whichever column holds the old names.
        for (const auto& [from, to] : {std::pair{1, 2}, std::pair{2, 1}}) {
            const auto mapping = build_rename_mapping(c.rows, from, to);
            ASSERT_FALSE(mapping);
            EXPECT_EQ(mapping.error(), c.description);
        }
    }
}

// A list without rows is a success with nothing to rename, unlike a row without cells, which is an
// error.
TEST(BuildRenameMapping, NoRowsGiveAnEmptyMapping) {
    const auto mapping = build_rename_mapping({}, 1, 2);
    ASSERT_TRUE(mapping) << mapping.error();
    EXPECT_TRUE(mapping->empty());
}

}  // namespace
}  // namespace batchtool
