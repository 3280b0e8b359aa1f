#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <string>

#include "rename/batch_rename.h"

namespace batchtool {

std::string normalize_name(std::string_view name) {
    std::string replaced(name);
    std::ranges::replace(replaced, ' ', '_');
    std::ranges::replace(replaced, '?', '_');
    // ICU's full mapping, not a per-character table: U+0130 becomes two code
    // points and a capital sigma ending a word becomes the final form.
    std::string lowered;
    icu::UnicodeString::fromUTF8(replaced).toLower(icu::Locale::getRoot()).toUTF8String(lowered);
    return lowered;
}

StemAndExtension split_stem_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {std::string(name), {}};
    // Only dots before the last one: a hidden name such as ".env" or "..x" is
    // all stem.
    const auto before = name.substr(0, dot);
    if (before.find_first_not_of('.') == std::string_view::npos) return {std::string(name), {}};
    return {std::string(before), std::string(name.substr(dot))};
}

Result<std::map<std::string, std::string>> build_rename_mapping(const CsvRows& rows, int col_from,
                                                                int col_to) {
    if (col_from < 1 || col_to < 1) {
        return failure("the columns " + std::to_string(col_from) + " and " +
                       std::to_string(col_to) + " are not column numbers");
    }
    const auto from = static_cast<std::size_t>(col_from - 1);
    const auto to = static_cast<std::size_t>(col_to - 1);
    const auto needed = std::max<std::size_t>({2, from + 1, to + 1});
    std::map<std::string, std::string> mapping;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const CsvRowView row = rows[i];
        if (row.size() < needed) {
            const std::string count = needed == 2 ? "two" : std::to_string(needed);
            return failure("row " + std::to_string(i + 1) + " of the naming CSV has fewer than " +
                           count + " cells");
        }
        mapping.insert_or_assign(normalize_name(row[from]), normalize_name(row[to]));
    }
    return mapping;
}

}  // namespace batchtool
