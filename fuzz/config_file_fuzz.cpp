// Any bytes as the settings file: parsing never fails, and the key comes out
// trimmed and free of line ends, as do the voice and the model; line 1 as
// kept for writing back is the key before trimming.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/text.h"
#include "settings/config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto content = batchtool::parse_config_text(text);
    if (batchtool::trim(content.key) != content.key) std::abort();
    const auto no_line_end = [](std::string_view line) {
        return line.find_first_of("\r\n") == std::string_view::npos;
    };
    if (!no_line_end(content.key)) std::abort();
    if (!no_line_end(content.first_line)) std::abort();
    if (batchtool::trim(content.first_line) != content.key) std::abort();
    if (content.voice && !no_line_end(*content.voice)) std::abort();
    if (content.model && !no_line_end(*content.model)) std::abort();
    if (content.model && !content.voice) std::abort();
    return 0;
}
