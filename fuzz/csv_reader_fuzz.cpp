// Any bytes: the parser returns rows or a failure, never crashes, and the
// cells of a successful parse never hold more bytes than the text had.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/csv_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto rows = batchtool::parse_csv(text);
    if (!rows) return 0;
    std::size_t cell_bytes = 0;
    for (const auto& row : *rows) {
        for (const auto& cell : row) cell_bytes += cell.size();
    }
    if (cell_bytes > size) std::abort();
    return 0;
}
