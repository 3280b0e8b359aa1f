// Any bytes through the UTF-8 decoder: every step moves on, decoded values are
// scalar values, and the validity test and code point count agree with it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t pos = 0;
    std::size_t decoded = 0;
    bool all_valid = true;
    while (pos < text.size()) {
        const std::size_t before = pos;
        const auto cp = batchtool::decode_utf8(text, pos);
        if (pos <= before || pos > text.size() || pos - before > 4) std::abort();
        if (cp) {
            if (*cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) std::abort();
            ++decoded;
        } else {
            if (pos != before + 1) std::abort();
            all_valid = false;
        }
    }
    if (batchtool::is_valid_utf8(text) != all_valid) std::abort();
    if (all_valid && batchtool::count_code_points(text) != decoded) std::abort();
    return 0;
}
