// Any bytes: the parser returns rows or a failure, never crashes, and the
// cells of a successful parse never hold more bytes than the text had.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/csv_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto rows = batchtool::parse_csv(text);
    if (!rows) return 0;
    std::size_t cell_bytes = 0;
    for (const auto row : *rows) {
        for (std::size_t i = 0; i < row.size(); ++i) cell_bytes += row[i].size();
    }
    if (cell_bytes > size) std::abort();
    // A text without quotes is split, not changed: its cells joined with the
    // separators give the text back.
    if (text.find('"') == std::string_view::npos && text.find('\r') == std::string_view::npos) {
        std::string joined;
        for (const auto row : *rows) {
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (i) joined += ',';
                joined += row[i];
            }
            joined += '\n';
        }
        std::string expected(text);
        if (!expected.empty() && expected.back() != '\n') expected += '\n';
        if (joined != expected) std::abort();
    }
    return 0;
}
