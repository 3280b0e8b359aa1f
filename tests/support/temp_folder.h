#pragma once

#include <filesystem>
#include <map>
#include <string>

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

void write_file(const std::filesystem::path& path, const std::string& bytes);

// Every entry below `root`, by its path relative to `root`: the bytes of each
// file, kFolderMark for each folder. Equal snapshots mean nothing was lost,
// added or changed.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

// Creates what a snapshot describes.
void populate(const std::filesystem::path& root, const std::map<std::string, std::string>& entries);

}  // namespace batchtool::testing
