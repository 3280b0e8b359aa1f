/*
 * Keeps the settings file and the key settings in step; load() arms a flag that lists_due() uses
 * up.
 */
#include "settings/settings_file.h"

#include <utility>

namespace batchtool {

SettingsFile::SettingsFile(std::filesystem::path path, ApiKeySettings& key_settings)
    : path_(std::move(path)), key_settings_(key_settings) {}

Result<std::optional<ConfigContent>> SettingsFile::load() {
    auto content = read_config_file(path_);
    // A read error or an absent file leaves the key settings and the flag untouched.
    if (content && *content) {
        key_settings_.read_from_settings(**content);
        lists_wait_for_key_ = true;
    }
    return content;
}

Status SettingsFile::save(std::string_view voice, std::string_view model) const {
    return write_config_file(path_, voice, model, key_settings_.first_line_to_save());
}

bool SettingsFile::lists_due(const ApiKeySettings::LoadOutcome& key_load) {
    // The exchange runs first, so a false answer spends the flag too.
    return std::exchange(lists_wait_for_key_, false) && !key_load.filled && !key_load.superseded;
}

}  // namespace batchtool
