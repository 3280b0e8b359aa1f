#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace batchtool {

using VoiceIds = std::map<std::string, std::string>;  // voice name -> voice ID

struct VoiceCatalogue {
    VoiceIds voices;                         // last element with a name wins
    std::vector<std::string> ordered_names;  // display order of the drop-down
};

// Parses the voice list reply: an object whose "voices" array holds objects
// with string members "name" and "voice_id".
Result<VoiceCatalogue> parse_voice_list(std::string_view json_text);

// Parses the model list reply: an array of objects with a string "model_id";
// reply order, duplicates kept.
Result<std::vector<std::string>> parse_model_list(std::string_view json_text);

// Names containing "male" in any case first, then the others; each group in
// ascending code-point order.
std::vector<std::string> order_voice_names(const VoiceIds& voices);

// The voice map shared between the UI thread, which replaces it whole after a
// fetch, and workers, which look names up: a reader sees the whole old or the
// whole new map.
class VoiceMap final {
  public:
    VoiceMap();
    void replace(VoiceIds voices);
    // The voice ID of `name`, or empty when the name is unknown.
    std::string lookup(const std::string& name) const;
    std::shared_ptr<const VoiceIds> snapshot() const;

  private:
    std::atomic<std::shared_ptr<const VoiceIds>> current_;
};

}  // namespace batchtool
