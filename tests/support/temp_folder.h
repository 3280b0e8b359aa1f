#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace batchtool::testing {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.
class TempFolder final {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return path_ / name;
    }

  private:
    std::filesystem::path path_;
};

inline constexpr const char* kFolderMark = "<folder>";

void write_file(const std::filesystem::path& path, std::string_view bytes);

// The bytes of a file; empty when it cannot be read.
std::string file_content(const std::filesystem::path& path);

// The names in `folder`, sorted, so that a stray temporary file shows up.
std::vector<std::string> entry_names(const std::filesystem::path& folder);

// Every entry below `root`, by its path relative to `root`: the bytes of each
// file, kFolderMark for each folder. Equal snapshots mean nothing was lost,
// added or changed.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

// Creates what a snapshot describes.
void populate(const std::filesystem::path& root, const std::map<std::string, std::string>& entries);

}  // namespace batchtool::testing
