#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "common/csv_reader.h"
#include "common/result.h"

namespace batchtool {

// Spaces, then "?", become "_"; then the full Unicode lower-case mapping.
std::string normalize_name(std::string_view name);

struct StemAndExtension {
    std::string stem;
    std::string extension;  // from the last "." on, or empty
};
// The extension starts at the last "." that has a character other than "."
// before it: a.b.wav -> a.b + .wav; .env and notes have no extension.
StemAndExtension split_stem_extension(std::string_view name);

// Normalised column `col_from` to normalised column `col_to` (both from 1);
// later rows win; a row with fewer than two cells fails.
Result<std::map<std::string, std::string>> build_rename_mapping(const CsvRows& rows, int col_from,
                                                                int col_to);

// Renames every entry of `directory` whose normalised stem is a source name to
// the target name followed by its own extension. Reads the whole CSV before
// touching anything, lists the folder once, and never replaces an entry.
Status batch_rename(const std::filesystem::path& directory, const std::filesystem::path& csv_file,
                    int col_from, int col_to);

}  // namespace batchtool
