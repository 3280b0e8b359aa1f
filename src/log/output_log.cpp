/*
 * Keeps the rows in order in a vector and the texts in a map by name, so rows that share a name
 * share the latest text. Each add drops at most one row.
 */
#include "log/output_log.h"

#include <string_view>

namespace batchtool {

OutputLog::Added OutputLog::add(const std::string& filename, const std::string& text,
                                bool sts_model) {
    const std::string& display_text = sts_model ? filename : text;
    Added added{filename + " - " + display_text, false};
    items_.push_back(filename);
    texts_[filename] = text;
    if (items_.size() > MAX_ROWS) {
        // The text goes by name: a newer row of the same name loses it too.
        texts_.erase(items_.front());
        // Comes after the text is erased, since that step still reads the name from the front row.
        items_.erase(items_.begin());
        added.dropped_first = true;
    }
    return added;
}

std::optional<std::string> OutputLog::text_for(const std::string& filename) const {
    const auto it = texts_.find(filename);
    if (it == texts_.end()) return std::nullopt;
    return it->second;
}

std::string log_row_filename(const std::string& row_text) {
    return row_text.substr(0, row_text.find(" - "));
}

std::string without_wav_ending(const std::string& filename) {
    constexpr std::string_view WAV = ".wav";
    // Case matters and one ending goes: "a.wav.wav" gives "a.wav".
    if (filename.ends_with(WAV)) return filename.substr(0, filename.size() - WAV.size());
    return filename;
}

}  // namespace batchtool
