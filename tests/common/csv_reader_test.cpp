/*
 * Pins down how CSV text turns into rows of cells, first for text in memory and then for files on
 * disk. Two tables drive the in-memory checks: one pairs text with the exact rows expected, the
 * other pairs malformed text with the line its error must name. The file tests write bytes into a
 * temporary folder and read them back through read_csv_file, whose errors must also name the path.
 * The last test bounds the heap that parsed rows may take relative to the size of their text.
 */
#include "common/csv_reader.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>

#include <ostream>

#include "common/text.h"
#include "support/temp_folder.h"

namespace batchtool {
namespace {

namespace fs = std::filesystem;

struct ParseCase {
    const char* name;
    std::string_view text;
    // An empty list means no rows at all, while {{}} means one row without cells: "" gives the
    // first and "\n" the second.
    CsvRows rows;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case name in its
// output instead of dumping the struct's bytes.
void PrintTo(const ParseCase& row, std::ostream* out) { *out << row.name; }

class ParseCsv : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCsv, GivesRowsOfCells) {
    const auto& [name, text, expected] = GetParam();
    auto rows = parse_csv(text);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(*rows, expected);
}

using namespace std::string_view_literals;

// A line end closes a row rather than separating two, so "a,b\n" is one row and "a,b\n\n" adds an
// empty one; a comma does separate, so "a," has two cells. In the cell written as four quotes, the
// outer two enclose it and the inner pair stands for one quote. The BOM literal is split before
// "file" because the hex escape would otherwise swallow the f. The NUL case needs the sv suffix,
// since a view built from a plain literal ends at the first NUL.
INSTANTIATE_TEST_SUITE_P(
    Rules, ParseCsv,
    ::testing::Values(
        ParseCase{"empty_text", "", {}}, ParseCase{"one_row_with_line_end", "a,b\n", {{"a", "b"}}},
        ParseCase{"one_row_without_line_end", "a,b", {{"a", "b"}}},
        ParseCase{"crlf_line_ends", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        ParseCase{"cr_line_ends", "a,b\rc,d\r", {{"a", "b"}, {"c", "d"}}},
        ParseCase{"mixed_line_ends", "a\r\nb\nc\rd", {{"a"}, {"b"}, {"c"}, {"d"}}},
        ParseCase{"empty_line_is_a_row_of_no_cells", "a,b\n\nc,d\n", {{"a", "b"}, {}, {"c", "d"}}},
        ParseCase{"empty_crlf_line", "a\r\n\r\nb", {{"a"}, {}, {"b"}}},
        ParseCase{"empty_line_before_end", "a,b\n\n", {{"a", "b"}, {}}},
        ParseCase{"only_a_line_end", "\n", {{}}},
        ParseCase{"blanks_belong_to_cells", " a , b \t\n", {{" a ", " b \t"}}},
        ParseCase{"trailing_comma", "a,\n", {{"a", ""}}},
        ParseCase{"trailing_comma_at_end", "a,", {{"a", ""}}},
        ParseCase{"leading_and_double_commas", ",a,,b", {{"", "a", "", "b"}}},
        ParseCase{"empty_quoted_cell", "\"\",x", {{"", "x"}}},
        ParseCase{"quoted_comma", "\"a,b\",c", {{"a,b", "c"}}},
        ParseCase{
            "quoted_line_breaks_kept", "\"l1\r\nl2\nl3\rl4\",x\n", {{"l1\r\nl2\nl3\rl4", "x"}}},
        ParseCase{"doubled_quotes", "\"say \"\"hi\"\"\",\"\"\"\"", {{"say \"hi\"", "\""}}},
        ParseCase{"quoted_cell_at_end", "a,\"b\"", {{"a", "b"}}},
        ParseCase{"quote_inside_plain_cell_is_text", "a\"b,c\"\n", {{"a\"b", "c\""}}},
        ParseCase{"quoted_text_after_blank_is_plain", " \"a\",b", {{" \"a\"", "b"}}},
        ParseCase{"bom_stays_in_first_cell",
                  "\xEF\xBB\xBF"
                  "file,text\n",
                  {{"\xEF\xBB\xBF"
                    "file",
                    "text"}}},
        ParseCase{
            "header_like_row_is_data", "filename,text\nx,y", {{"filename", "text"}, {"x", "y"}}},
        ParseCase{"third_cell_kept", "a,b,c", {{"a", "b", "c"}}},
        ParseCase{"utf8_text", "h\xC3\xA9llo,w\xC3\xB6rld", {{"h\xC3\xA9llo", "w\xC3\xB6rld"}}},
        ParseCase{"nul_byte_is_text", "a\0b,c"sv, {{std::string("a\0b", 3), "c"}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct MalformedCase {
    const char* name;
    std::string_view text;
    const char* where;
};

void PrintTo(const MalformedCase& row, std::ostream* out) { *out << row.name; }

class MalformedCsv : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedCsv, FailsNamingTheLine) {
    auto rows = parse_csv(GetParam().text);
    ASSERT_FALSE(rows) << "parsed into " << rows->size() << " rows";
    EXPECT_NE(rows.error().find(GetParam().where), std::string::npos) << rows.error();
}

INSTANTIATE_TEST_SUITE_P(
    Failures, MalformedCsv,
    ::testing::Values(MalformedCase{"text_after_closing_quote", "\"a\"b,c", "line 1:"},
                      MalformedCase{"blank_after_closing_quote", "x\n\"a\" ,c", "line 2:"},
                      MalformedCase{"after_multiline_cell", "\"x\ny\"z", "line 2:"},
                      MalformedCase{"crlf_counts_once", "a\r\nb\r\n\"c\"d", "line 3:"},
                      MalformedCase{"cr_counts_as_line_end", "a\rb\r\"c\"d", "line 3:"},
                      MalformedCase{"unterminated_names_opening_line", "a\n\"x,\ny\n", "line 2:"},
                      MalformedCase{"lone_quote_at_end", "a,\"", "line 1:"}),
    [](const auto& info) { return std::string(info.param.name); });

class CsvFile : public ::testing::Test {
  protected:
    fs::path write(const std::string& name, std::string_view bytes) {
        const fs::path file = folder_ / name;
        testing::write_file(file, bytes);
        return file;
    }

    // Must be declared before folder_, which is initialised from it; members are built in
    // declaration order.
    testing::TempFolder temp_;
    const fs::path folder_ = temp_.path();
};

TEST_F(CsvFile, ReadsRowsWithBomKept) {
    auto rows =
        read_csv_file(write("batch.csv", "\xEF\xBB\xBFone,h\xC3\xA9llo\r\ntwo,\"a,b\"\r\n"));
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(*rows, (CsvRows{{"\xEF\xBB\xBFone", "h\xC3\xA9llo"}, {"two", "a,b"}}));
    // The é takes two bytes, so this cell holds six bytes but five code points.
    EXPECT_EQ(count_code_points((*rows)[0][1]), 5u);
}

TEST_F(CsvFile, MissingFileNamesPathAndReason) {
    const fs::path missing = folder_ / "nope.csv";
    auto rows = read_csv_file(missing);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), "cannot open " + missing.string() + ": No such file or directory");
}

TEST_F(CsvFile, FolderInsteadOfFileFails) {
    auto rows = read_csv_file(folder_);
    ASSERT_FALSE(rows);
    EXPECT_NE(rows.error().find(folder_.string()), std::string::npos) << rows.error();
}

TEST_F(CsvFile, InvalidUtf8NamesTheByte) {
    // Latin-1 "é" as the fourth byte, counted from 1.
    const fs::path file = write("latin1.csv", "a,h\xE9llo\n");
    auto rows = read_csv_file(file);
    ASSERT_FALSE(rows);
    // 0xE9 opens a three-byte sequence that the following l cannot continue; the byte named is the
    // start of the bad sequence, 4, not the l at 5.
    EXPECT_EQ(rows.error(), file.string() + " is not valid UTF-8 text (byte 4)");
}

TEST_F(CsvFile, MalformedFileNamesPathAndLine) {
    const fs::path file = write("bad.csv", "a,b\nc,\"d\"e\n");
    auto rows = read_csv_file(file);
    ASSERT_FALSE(rows);
    EXPECT_NE(rows.error().find(file.string()), std::string::npos) << rows.error();
    EXPECT_NE(rows.error().find("line 2"), std::string::npos) << rows.error();
}

TEST_F(CsvFile, HundredThousandRows) {
    std::string text;
    for (int i = 0; i < 100000; ++i) {
        // Of the three quotes that end the line, the first two are one literal quote and the third
        // closes the cell.
        text +=
            "file_" + std::to_string(i) + ",\"Line " + std::to_string(i) + ", said \"\"hi\"\"\"\n";
    }
    auto rows = read_csv_file(write("big.csv", text));
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 100000u);
    EXPECT_EQ(rows->back(), (CsvRow{"file_99999", "Line 99999, said \"hi\""}));
}

// Renaming reads its CSV on the UI thread: a FIFO, a device or a huge file
// must fail at once with a clear message instead of freezing the window or
// filling the memory.
TEST_F(CsvFile, OnlyRegularFilesUpToTheCapAreRead) {
    const fs::path fifo = folder_ / "x.csv";
    // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test
    // rather than fail it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path huge = write("huge.csv", "");
    fs::resize_file(huge, kCsvFileLimit + 1);  // sparse: nothing is written
    const fs::path at_cap = write("at_cap.csv", "");
    // Exactly the limit here and one byte more in huge.csv, which fixes the cap as inclusive.
    fs::resize_file(at_cap, kCsvFileLimit);

    struct Case {
        fs::path path;
        std::string error;
    };
    // /dev/zero never reaches an end and reports no size, so a size check alone would not stop it;
    // the kind of file has to be checked as well.
    for (const Case& c : {Case{fifo, "cannot read " + fifo.string() + ": it is not a regular file"},
                          Case{"/dev/zero", "cannot read /dev/zero: it is not a regular file"},
                          Case{huge, huge.string() + " is larger than 64 MiB"}}) {
        auto rows = read_csv_file(c.path);
        ASSERT_FALSE(rows) << c.path;
        EXPECT_EQ(rows.error(), c.error);
    }
    // At the cap the file is read; its NUL bytes are text, one row.
    auto rows = read_csv_file(at_cap);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(rows->size(), 1u);
}

#if !defined(__SANITIZE_ADDRESS__)
// A file of empty lines or tiny rows once cost some fifty times its size
// (a vector per row, a string per cell). Counted with the allocator's own
// figures, which AddressSanitizer replaces.
TEST(CsvMemory, RowsCostAFewBytesEach) {
    struct Case {
        const char* name;
        std::string text;
    };
    // Both texts are 1,000,000 bytes: one gives a million empty rows, the other 250,000 rows of
    // two cells at four bytes a row.
    for (const Case& c : {Case{"EmptyLines", std::string(1'000'000, '\n')},
                          Case{"TinyRows", [] {
                                   std::string t;
                                   for (int i = 0; i < 250'000; ++i) t += "a,b\n";
                                   return t;
                               }()}}) {
        SCOPED_TRACE(c.name);
        const std::size_t before = mallinfo2().uordblks;
        auto rows = parse_csv(c.text);
        // Read while rows is still alive, so the difference is what the result holds on to; the
        // text was allocated before the first reading and does not count.
        const std::size_t after = mallinfo2().uordblks;
        ASSERT_TRUE(rows) << rows.error();
        // The bound is 8,000,000 bytes for either text. A 24-byte vector object per row would
        // already take 24,000,000 for the empty lines.
        EXPECT_LE(after - before, 8 * c.text.size()) << rows->size() << " rows";
    }
}
#endif

}  // namespace
}  // namespace batchtool
