#include "common/csv_reader.h"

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
        bool at_row_start = true;
        while (pos_ < text_.size()) {
            if (at_row_start && is_line_end(text_[pos_])) {
                rows_.emplace_back();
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
                rows_.push_back(std::move(row_));
                break;
            }
            if (text_[pos_] == ',') {
                ++pos_;
                // "a," at the very end still has an empty last cell.
                if (pos_ == text_.size()) {
                    row_.emplace_back();
                    rows_.push_back(std::move(row_));
                }
                continue;
            }
            skip_line_end();
            rows_.push_back(std::move(row_));
            row_.clear();
            at_row_start = true;
        }
        return std::move(rows_);
    }

  private:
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
        row_.emplace_back(text_.substr(start, pos_ - start));
    }

    Status read_quoted_cell() {
        const std::size_t opening_line = line_;
        std::string cell;
        ++pos_;
        for (;;) {
            const std::size_t quote = text_.find('"', pos_);
            if (quote == std::string_view::npos) {
                return failure("line " + std::to_string(opening_line) +
                               ": a quoted cell is not closed before the end of the file");
            }
            const std::string_view piece = text_.substr(pos_, quote - pos_);
            cell.append(piece);
            line_ += count_line_ends(piece);
            pos_ = quote + 1;
            if (pos_ < text_.size() && text_[pos_] == '"') {
                cell.push_back('"');
                ++pos_;
                continue;
            }
            break;
        }
        if (pos_ < text_.size() && text_[pos_] != ',' && !is_line_end(text_[pos_])) {
            return failure("line " + std::to_string(line_) +
                           ": text follows the closing quote of a quoted cell");
        }
        row_.push_back(std::move(cell));
        return {};
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    CsvRow row_;
    CsvRows rows_;
};

}  // namespace

Result<CsvRows> parse_csv(std::string_view text) { return Parser(text).run(); }

Result<CsvRows> read_csv_file(const std::filesystem::path& path) {
    auto bytes = read_whole_file(path);
    if (!bytes) return failure(std::move(bytes).error());
    const std::string& text = *bytes;
    if (const std::size_t bad = first_invalid_utf8_byte(text); bad < text.size()) {
        return failure(path.string() + " is not valid UTF-8 text (byte " +
                       std::to_string(bad + 1) + ")");
    }
    auto rows = parse_csv(text);
    if (!rows) return failure(path.string() + ", " + rows.error());
    return rows;
}

}  // namespace batchtool
