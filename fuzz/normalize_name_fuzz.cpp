// Any bytes as a name: normalising leaves no blank and no "?", and a name that
// is valid UTF-8 normalises to valid UTF-8. Splitting into stem and extension
// gives the name back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/text.h"
#include "rename/batch_rename.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const std::string normal = batchtool::normalize_name(name);
    if (normal.find_first_of(" ?") != std::string::npos) std::abort();
    if (batchtool::is_valid_utf8(name) && !batchtool::is_valid_utf8(normal)) std::abort();
    const auto parts = batchtool::split_stem_extension(name);
    if (parts.stem + parts.extension != name) std::abort();
    return 0;
}
