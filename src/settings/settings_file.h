#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "settings/api_key_settings.h"
#include "settings/config_file.h"

namespace batchtool {

// The settings file around the key's rules: a load hands its line 1 to them
// and its voice and model to the caller, a save writes the voice, the model
// and the line 1 the rules keep. A file read before the start-up's key load
// also decides whether the lists it names are still to be fetched once that
// load has ended. UI thread.
class SettingsFile final {
  public:
    SettingsFile(std::filesystem::path path, ApiKeySettings& key_settings);

    // nullopt: there is no settings file.
    Result<std::optional<ConfigContent>> load();
    Status save(std::string_view voice, std::string_view model) const;

    // Once the start-up's key load has ended: whether a settings file was
    // read and no write of the key field (the load's own, or one typed while
    // the store was asked) has fetched the lists since. The key's read may
    // bring a key where line 1 had none, so the lists wait for it rather than
    // report a missing key first. True at most once.
    bool lists_due(const ApiKeySettings::LoadOutcome& key_load);

  private:
    std::filesystem::path path_;
    ApiKeySettings& key_settings_;
    bool lists_wait_for_key_ = false;
};

}  // namespace batchtool
