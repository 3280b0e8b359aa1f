#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace batchtool {

// One row as callers build it (tests, small tables).
using CsvRow = std::vector<std::string>;

class CsvRows;

// A row of a CsvRows: a view of its cells, valid while the table lives.
class CsvRowView final {
  public:
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::string_view operator[](std::size_t cell) const;
    CsvRow to_row() const;

    friend bool operator==(const CsvRowView& a, const CsvRow& b);

  private:
    friend class CsvRows;
    CsvRowView(const CsvRows* table, std::size_t first, std::size_t count)
        : table_(table), first_(first), count_(count) {}

    const CsvRows* table_;
    std::size_t first_;  // index of the row's first cell in the table
    std::size_t count_;
};

// The rows of a CSV text, stored lean: the bytes of all cells in one string
// and one 32-bit end offset per cell and per row, instead of a vector and a
// string per row and per cell. A file of empty lines or tiny rows so costs a
// few bytes per row, not the hundred bytes of separate containers.
class CsvRows final {
  public:
    CsvRows() = default;
    CsvRows(std::initializer_list<CsvRow> rows);

    std::size_t size() const { return row_end_.size(); }
    bool empty() const { return row_end_.empty(); }
    CsvRowView operator[](std::size_t row) const;
    CsvRowView back() const { return (*this)[size() - 1]; }

    class const_iterator final {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = CsvRowView;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = CsvRowView;

        const_iterator() = default;
        CsvRowView operator*() const { return (*table_)[row_]; }
        const_iterator& operator++() {
            ++row_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++row_;
            return before;
        }
        bool operator==(const const_iterator& other) const { return row_ == other.row_; }

      private:
        friend class CsvRows;
        const_iterator(const CsvRows* table, std::size_t row) : table_(table), row_(row) {}
        const CsvRows* table_ = nullptr;
        std::size_t row_ = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // Building, for the parser: cell bytes are appended, then the cell and
    // the row are closed.
    void reserve(std::size_t text_bytes, std::size_t cells, std::size_t rows);
    void append_to_cell(std::string_view bytes) { text_.append(bytes); }
    void end_cell() { cell_end_.push_back(static_cast<std::uint32_t>(text_.size())); }
    void end_row() { row_end_.push_back(static_cast<std::uint32_t>(cell_end_.size())); }

    friend bool operator==(const CsvRows& a, const CsvRows& b) = default;

  private:
    friend class CsvRowView;
    std::string text_;
    std::vector<std::uint32_t> cell_end_;  // end of each cell's bytes in text_
    std::vector<std::uint32_t> row_end_;   // end of each row's cells in cell_end_
};

void PrintTo(const CsvRows& rows, std::ostream* out);
void PrintTo(const CsvRowView& row, std::ostream* out);

// Texts at or above this size are refused: the offsets are 32-bit.
inline constexpr std::size_t kCsvTextLimit = std::size_t{0xFFFFFFFF};

// Files larger than this are refused before they are read; a batch of that
// size would already be far beyond any real use.
inline constexpr std::size_t kCsvFileLimit = std::size_t{64} << 20;

// RFC 4180 style CSV: cells separated by ","; a cell enclosed in double quotes
// may hold commas, line breaks and doubled quotes; blanks around cells belong
// to them; a row ends at CR LF, LF or CR; an empty line is a row of no cells;
// there is no header; a byte-order mark is not removed and becomes part of the
// first cell. A file ending in a line end has no empty row after it, but each
// further line end adds one ("a,b\n\n" gives [a,b] and []).
// Text after the closing quote of a quoted cell ("a"b) and a quoted cell left
// open at the end of the text are failures naming the line. A quote inside an
// unquoted cell (a"b, or a quoted text after a leading blank) is kept as text, as spreadsheet
// programs and Python's csv module do.
Result<CsvRows> parse_csv(std::string_view text);

// Reads the whole file (UTF-8, which is the platform's text encoding) and
// parses it. Only a regular file of at most kCsvFileLimit bytes is read: a
// FIFO or a device fails at once instead of blocking or reading without end.
// A file that cannot be opened or read, or is not valid UTF-8, fails with a
// description naming the file.
Result<CsvRows> read_csv_file(const std::filesystem::path& path);

}  // namespace batchtool
