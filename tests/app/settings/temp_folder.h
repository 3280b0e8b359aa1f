/*
 * Ties a scratch directory to an object's lifetime; path() stays empty if creation failed.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace batchtool::testing {

// A fresh folder under the system's temporary folder, removed with its content.
class TempFolder final {
  public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "settings-test.XXXXXX");
        // mkdtemp replaces the X's in place, so it needs a writable string.
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    // A copy's destructor would delete the folder under the other.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        // Passing ec keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        // An absolute name replaces path_ entirely.
        return path_ / name;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace batchtool::testing
