/*
 * Gives a test a scratch folder on disk and the means to compare a folder tree before and after.
 * snapshot() flattens a tree into a map keyed by relative path, and populate() builds files and
 * folders from such a map. Setup and write errors throw, while reading a file that cannot be
 * opened yields an empty string.
 */
#include "temp_folder.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace batchtool::testing {

TempFolder::TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "batchtool-test-XXXXXX").string();
    // mkdtemp writes the real name over the X's in place, so it needs a writable buffer, and
    // `pattern` is the path only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // The error_code overload reports a failed removal instead of throwing, which a destructor
    // must not do.
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string file_content(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> entry_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string relative = entry.path().lexically_relative(root).string();
        if (entry.is_directory()) {
            entries[relative] = kFolderMark;
        } else {
            entries[relative] = file_content(entry.path());
        }
    }
    return entries;
}

void populate(const std::filesystem::path& root,
              const std::map<std::string, std::string>& entries) {
    // Map order puts a folder before anything inside it.
    for (const auto& [relative, content] : entries) {
        if (content == kFolderMark) {
            std::filesystem::create_directories(root / relative);
        } else {
            // write_file() makes no parent folders, so a nested file needs an entry for its folder
            // too, as snapshot() gives.
            write_file(root / relative, content);
        }
    }
}

}  // namespace batchtool::testing
