#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace batchtool {

using CsvRow = std::vector<std::string>;
using CsvRows = std::vector<CsvRow>;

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
// parses it. A file that cannot be opened or read, or is not valid UTF-8, fails
// with a description naming the file.
Result<CsvRows> read_csv_file(const std::filesystem::path& path);

}  // namespace batchtool
