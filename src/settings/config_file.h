#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace batchtool {

inline constexpr std::string_view CONFIG_FILENAME = "config.txt";
inline constexpr std::string_view API_KEY_FILE = "api_key.txt";

// What the settings file holds: line 1 trimmed (a key when not empty), and
// lines 2 and 3 when the file has them.
struct ConfigContent {
    std::string key;
    // Line 1 exactly as the file has it, without its line end: what the close
    // writes back while a key found there has not reached the credential store.
    std::string first_line;
    std::optional<std::string> voice;
    std::optional<std::string> model;
};

// LF, CR LF and CR end lines; white space at the end of the whole text is
// dropped first; lines after the third are ignored.
ConfigContent parse_config_text(std::string_view text);

// nullopt when there is no entry of that name; a failure when it exists but
// cannot be read, is not a regular file, is larger than kSettingsFileLimit or
// is not UTF-8.
Result<std::optional<ConfigContent>> read_config_file(const std::filesystem::path& path);

// Writes `first_line` (empty unless a key read from line 1 must be kept), the
// voice and the model, each ended by "\n". The text goes to a file beside
// `path` that is then renamed over it, so a crash or a full disk never leaves
// a torn settings file.
Status write_config_file(const std::filesystem::path& path, std::string_view voice,
                         std::string_view model, std::string_view first_line = {});

// Settings and key files are a few lines; anything larger is not one of them.
inline constexpr std::size_t kSettingsFileLimit = std::size_t{1} << 20;

// The whole key file trimmed; nullopt when there is no entry of that name.
Result<std::optional<std::string>> read_key_file(const std::filesystem::path& path);

}  // namespace batchtool
