#include "settings/config_file.h"

#include <system_error>
#include <vector>

#include "common/file_io.h"
#include "common/text.h"

namespace batchtool {
namespace {

// nullopt when there is no entry of that name. A dangling symbolic link is an
// entry, so it is reported as unreadable rather than silently taken as absent.
Result<std::optional<std::string>> read_text_file(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        return failure("cannot read " + path.string() + ": " + ec.message());
    }
    if (!std::filesystem::exists(status)) return std::nullopt;

    auto content = read_whole_file(path, kSettingsFileLimit);
    if (!content) return failure(std::move(content).error());
    if (!is_valid_utf8(*content)) return failure(path.string() + " is not valid UTF-8 text");
    return std::move(*content);
}

}  // namespace

ConfigContent parse_config_text(std::string_view text) {
    const std::string_view first_line = text.substr(0, text.find_first_of("\r\n"));
    text = trim_end(text);
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (lines.size() < 3) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start =
            end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }

    ConfigContent content;
    content.key = std::string(trim(lines[0]));
    content.first_line = std::string(first_line);
    if (lines.size() > 1) content.voice = std::string(lines[1]);
    if (lines.size() > 2) content.model = std::string(lines[2]);
    return content;
}

Result<std::optional<ConfigContent>> read_config_file(const std::filesystem::path& path) {
    auto text = read_text_file(path);
    if (!text) return failure(std::move(text).error());
    if (!*text) return std::nullopt;
    return parse_config_text(**text);
}

Status write_config_file(const std::filesystem::path& path, std::string_view voice,
                         std::string_view model, std::string_view first_line) {
    std::string text(first_line);
    text += "\n";
    text.append(voice).append("\n").append(model).append("\n");

    // Writing through a symbolic link, as plain open-and-write would, rather
    // than replacing the link with a file; and a user's chmod of the settings
    // file survives the save.
    auto file = ReplacementFile::create(path, {.keep_permissions = true, .follow_symlink = true});
    if (!file) return failure(std::move(file).error());
    if (auto written = file->append(text); !written) return written;
    return file->commit();
}

Result<std::optional<std::string>> read_key_file(const std::filesystem::path& path) {
    auto text = read_text_file(path);
    if (!text) return failure(std::move(text).error());
    if (!*text) return std::nullopt;
    return std::string(trim(**text));
}

}  // namespace batchtool
