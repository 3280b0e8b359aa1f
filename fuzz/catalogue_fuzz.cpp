// Any bytes as a voice list or model list reply: a catalogue or a failure,
// and a voice catalogue's display order names exactly the voices of its map.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto voices = batchtool::parse_voice_list(text)) {
        if (voices->ordered_names.size() != voices->voices.size()) std::abort();
        for (const auto& name : voices->ordered_names) {
            if (!voices->voices.contains(name)) std::abort();
        }
    }
    (void)batchtool::parse_model_list(text);
    return 0;
}
