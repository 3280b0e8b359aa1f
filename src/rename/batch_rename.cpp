#include "rename/batch_rename.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "common/text.h"
#include "rename/no_replace_rename.h"

namespace batchtool {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::string folder_failure(const std::filesystem::path& directory, int error) {
    return "cannot list the folder '" + directory.string() + "': " + std::strerror(error);
}

// Every entry but "." and "..", in the order the system gives them: the run
// works on this one snapshot, so entries renamed on the way are not met again.
Result<std::vector<std::string>> list_entries(DIR* dir, const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) return failure(folder_failure(directory, errno));
            return names;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
}

// A NUL byte would silently cut the name short in every system call.
bool is_usable_name(std::string_view name) {
    return is_plain_file_name(name) && name.find('\0') == std::string_view::npos;
}

}  // namespace

Status batch_rename(const std::filesystem::path& directory, const std::filesystem::path& csv_file,
                    int col_from, int col_to) {
    // The whole naming file is checked before the folder is looked at, so a
    // bad row anywhere leaves every entry as it was.
    auto rows = read_csv_file(csv_file);
    if (!rows) return failure(rows.error());
    auto mapping = build_rename_mapping(*rows, col_from, col_to);
    if (!mapping) return failure(mapping.error());

    DirHandle dir(opendir(directory.c_str()));
    if (!dir) return failure(folder_failure(directory, errno));
    auto names = list_entries(dir.get(), directory);
    if (!names) return failure(names.error());
    const int dir_fd = dirfd(dir.get());

    for (const std::string& name : *names) {
        // A name the system holds in another encoding cannot equal any cell
        // of the naming file, which is UTF-8.
        if (!is_valid_utf8(name)) continue;
        const auto [stem, extension] = split_stem_extension(name);
        const auto target = mapping->find(normalize_name(stem));
        if (target == mapping->end()) continue;
        const std::string new_name = target->second + extension;
        if (!is_usable_name(new_name)) {
            return failure("the new name '" + new_name + "' for '" + name +
                           "' is not a plain file name");
        }
        if (new_name == name) continue;
        if (auto renamed = rename_without_replacing(dir_fd, name, new_name); !renamed) {
            return renamed;
        }
    }
    return {};
}

}  // namespace batchtool
