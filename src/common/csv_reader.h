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
// there is no header. Text before a quote inside an unquoted cell, or after
// the closing quote of a quoted cell, and a quote left open at the end are
// failures.
Result<CsvRows> parse_csv(std::string_view text);

// Reads the whole file (UTF-8, which is the platform's text encoding) and
// parses it. A file that cannot be opened or read, or is not valid UTF-8, fails
// with a description naming the file.
Result<CsvRows> read_csv_file(const std::filesystem::path& path);

}  // namespace batchtool
