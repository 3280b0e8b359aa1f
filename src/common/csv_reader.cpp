#include "common/csv_reader.h"

#include <ostream>

#include "common/file_io.h"
#include "common/text.h"

namespace batchtool {
namespace {

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// Line ends inside `text`, counting CR LF once. A CR at the very end is
// counted; the caller never splits a CR LF pair across two calls.
std::size_t count_line_ends(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++count;
        } else if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) {
            ++count;
        }
    }
    return count;
}

// Byte offset of the first byte that does not start a valid UTF-8 sequence,
// or the size of the text when all of it is UTF-8.
std::size_t first_invalid_utf8_byte(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t start = pos;
        if (!decode_utf8(bytes, pos)) return start;
    }
    return bytes.size();
}

class Parser final {
  public:
    explicit Parser(std::string_view text) : text_(text) {}

    Result<CsvRows> run() {
        if (text_.size() >= kCsvTextLimit) return failure("the text is too large for a CSV table");
        reserve_exactly();
        bool at_row_start = true;
        while (pos_ < text_.size()) {
            if (at_row_start && is_line_end(text_[pos_])) {
                rows_.end_row();
                skip_line_end();
                continue;
            }
            at_row_start = false;
            if (text_[pos_] == '"') {
                if (auto read = read_quoted_cell(); !read) return failure(read.error());
            } else {
                read_plain_cell();
            }
            if (pos_ == text_.size()) {
                rows_.end_row();
                break;
            }
            if (text_[pos_] == ',') {
                ++pos_;
                // "a," at the very end still has an empty last cell.
                if (pos_ == text_.size()) {
                    rows_.end_cell();
                    rows_.end_row();
                }
                continue;
            }
            skip_line_end();
            rows_.end_row();
            at_row_start = true;
        }
        return std::move(rows_);
    }

  private:
    // Every cell ends at a comma, a line end or the end of the text, and
    // every row at a line end or the end: counting them bounds the table, so
    // it is allocated once instead of growing by doubling.
    void reserve_exactly() {
        std::size_t separators = 0;
        std::size_t line_ends = 0;
        for (const char c : text_) {
            separators += c == ',';
            line_ends += is_line_end(c);
        }
        rows_.reserve(text_.size(), separators + line_ends + 1, line_ends + 1);
    }

    void skip_line_end() {
        if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
        ++pos_;
        ++line_;
    }

    // Quotes inside an unquoted cell are kept as text, as most spreadsheet
    // programs and Python's csv module do.
    void read_plain_cell() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] != ',' && !is_line_end(text_[pos_])) ++pos_;
        rows_.append_to_cell(text_.substr(start, pos_ - start));
        rows_.end_cell();
    }

    Status read_quoted_cell() {
        const std::size_t opening_line = line_;
        ++pos_;
        for (;;) {
            const std::size_t quote = text_.find('"', pos_);
            if (quote == std::string_view::npos) {
                return failure("line " + std::to_string(opening_line) +
                               ": a quoted cell is not closed before the end of the file");
            }
            const std::string_view piece = text_.substr(pos_, quote - pos_);
            rows_.append_to_cell(piece);
            line_ += count_line_ends(piece);
            pos_ = quote + 1;
            if (pos_ < text_.size() && text_[pos_] == '"') {
                rows_.append_to_cell("\"");
                ++pos_;
                continue;
            }
            break;
        }
        if (pos_ < text_.size() && text_[pos_] != ',' && !is_line_end(text_[pos_])) {
            return failure("line " + std::to_string(line_) +
                           ": text follows the closing quote of a quoted cell");
        }
        rows_.end_cell();
        return {};
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    CsvRows rows_;
};

}  // namespace

CsvRows::CsvRows(std::initializer_list<CsvRow> rows) {
    for (const CsvRow& row : rows) {
        for (const std::string& cell : row) {
            append_to_cell(cell);
            end_cell();
        }
        end_row();
    }
}

void CsvRows::reserve(std::size_t text_bytes, std::size_t cells, std::size_t rows) {
    text_.reserve(text_bytes);
    cell_end_.reserve(cells);
    row_end_.reserve(rows);
}

CsvRowView CsvRows::operator[](std::size_t row) const {
    const std::size_t first = row == 0 ? 0 : row_end_[row - 1];
    return CsvRowView(this, first, row_end_[row] - first);
}

std::string_view CsvRowView::operator[](std::size_t cell) const {
    const std::size_t index = first_ + cell;
    const std::size_t start = index == 0 ? 0 : table_->cell_end_[index - 1];
    return std::string_view(table_->text_).substr(start, table_->cell_end_[index] - start);
}

CsvRow CsvRowView::to_row() const {
    CsvRow row;
    row.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) row.emplace_back((*this)[i]);
    return row;
}

bool operator==(const CsvRowView& a, const CsvRow& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

void PrintTo(const CsvRowView& row, std::ostream* out) {
    *out << "[";
    for (std::size_t i = 0; i < row.size(); ++i) *out << (i ? ", \"" : "\"") << row[i] << "\"";
    *out << "]";
}

void PrintTo(const CsvRows& rows, std::ostream* out) {
    *out << "{";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i) *out << ", ";
        PrintTo(rows[i], out);
    }
    *out << "}";
}

Result<CsvRows> parse_csv(std::string_view text) { return Parser(text).run(); }

Result<CsvRows> read_csv_file(const std::filesystem::path& path) {
    auto bytes = read_whole_file(path, kCsvFileLimit);
    if (!bytes) return failure(std::move(bytes).error());
    const std::string& text = *bytes;
    if (const std::size_t bad = first_invalid_utf8_byte(text); bad < text.size()) {
        return failure(path.string() + " is not valid UTF-8 text (byte " + std::to_string(bad + 1) +
                       ")");
    }
    auto rows = parse_csv(text);
    if (!rows) return failure(path.string() + ", " + rows.error());
    return rows;
}

}  // namespace batchtool
