/*
 * Turns the service's JSON replies into a voice catalogue and a list of model IDs, and holds the
 * voice map shared between threads. Both parsers check the outer shape, then read strings from
 * each element through one helper; the first bad element fails the whole reply. The shared map is
 * never edited in place: a new immutable one is swapped in through an atomic pointer.
 */
#include "service/catalogue.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/text.h"

namespace batchtool {
namespace {

using nlohmann::json;

Result<json> parse_json(std::string_view text, std::string_view what) {
    // With exceptions off, a syntax error yields a discarded value, which has to be tested before
    // use.
    json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return failure("the " + std::string(what) + " reply is not JSON");
    return value;
}

// A string member of an element of a reply array; `what` names the element in
// the description so a bad reply can be told apart from a bad connection.
Result<std::string> string_member(const json& element, const char* member, std::string_view what,
                                  std::size_t index) {
    // Counted from one for the reader: index 0 reads "element 1 of the voice list reply".
    const std::string element_name =
        "element " + std::to_string(index + 1) + " of the " + std::string(what) + " reply";
    if (!element.is_object()) return failure(element_name + " is not an object");
    const auto found = element.find(member);
    if (found == element.end()) {
        return failure(element_name + " has no \"" + member + "\"");
    }
    if (!found->is_string()) {
        return failure("\"" + std::string(member) + "\" of " + element_name + " is not a string");
    }
    return found->get<std::string>();
}

bool is_male_group(const std::string& name) {
    return ascii_lower(name).find("male") != std::string::npos;
}

}  // namespace

Result<VoiceCatalogue> parse_voice_list(std::string_view json_text) {
    constexpr std::string_view what = "voice list";
    auto reply = parse_json(json_text, what);
    if (!reply) return failure(reply.error());
    if (!reply->is_object()) return failure("the voice list reply is not a JSON object");
    const auto voices = reply->find("voices");
    if (voices == reply->end()) return failure("the voice list reply has no \"voices\"");
    if (!voices->is_array()) return failure("\"voices\" in the voice list reply is not an array");

    VoiceCatalogue catalogue;
    // An empty array is accepted and gives an empty catalogue.
    for (std::size_t i = 0; i < voices->size(); ++i) {
        const json& element = (*voices)[i];
        auto name = string_member(element, "name", what, i);
        if (!name) return failure(name.error());
        auto id = string_member(element, "voice_id", what, i);
        if (!id) return failure(id.error());
        catalogue.voices.insert_or_assign(std::move(*name), std::move(*id));
    }
    // Ordered only once the map is complete, so a repeated name is listed once.
    catalogue.ordered_names = order_voice_names(catalogue.voices);
    return catalogue;
}

Result<std::vector<std::string>> parse_model_list(std::string_view json_text) {
    constexpr std::string_view what = "model list";
    auto reply = parse_json(json_text, what);
    if (!reply) return failure(reply.error());
    if (!reply->is_array()) return failure("the model list reply is not a JSON array");

    std::vector<std::string> models;
    models.reserve(reply->size());
    for (std::size_t i = 0; i < reply->size(); ++i) {
        auto id = string_member((*reply)[i], "model_id", what, i);
        if (!id) return failure(id.error());
        models.push_back(std::move(*id));
    }
    return models;
}

std::vector<std::string> order_voice_names(const VoiceIds& voices) {
    // The map already holds its names in code-point order (std::string
    // compares its chars as unsigned, which for UTF-8 is code-point order);
    // a stable partition keeps that order within each group.
    std::vector<std::string> names;
    names.reserve(voices.size());
    for (const auto& [name, id] : voices) names.push_back(name);
    // "Anna", "Bob (male)", "Cara", "Dan (MALE)" becomes "Bob (male)", "Dan (MALE)", "Anna",
    // "Cara".
    std::stable_partition(names.begin(), names.end(), is_male_group);
    return names;
}

// Starts with an empty map, not a null pointer, so a lookup before the first replace can
// dereference it.
VoiceMap::VoiceMap() : current_(std::make_shared<const VoiceIds>()) {}

void VoiceMap::replace(VoiceIds voices) {
    // The new map is fully built before the store; readers still holding the old one keep it
    // alive.
    current_.store(std::make_shared<const VoiceIds>(std::move(voices)));
}

std::string VoiceMap::lookup(const std::string& name) const {
    // Loaded once, so find and end belong to the same map, and held here so a concurrent replace
    // cannot free it during the search.
    const auto map = current_.load();
    const auto found = map->find(name);
    return found == map->end() ? std::string() : found->second;
}

// For several lookups that must agree: separate lookup calls may fall on either side of a replace.
std::shared_ptr<const VoiceIds> VoiceMap::snapshot() const { return current_.load(); }

}  // namespace batchtool
