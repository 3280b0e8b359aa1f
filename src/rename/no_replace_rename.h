#pragma once

#include <string>

#include "common/result.h"

namespace batchtool {

// Renames the entry `from` of the open folder `dir_fd` to `to` in the same
// folder, failing rather than replacing an entry that already has that name.
Status rename_without_replacing(int dir_fd, const std::string& from, const std::string& to);

// The way used where the file system has no no-replace rename: a hard link
// under the new name, then removal of the old one. Only regular files can take
// it; anything else fails untouched.
Status rename_by_linking(int dir_fd, const std::string& from, const std::string& to);

}  // namespace batchtool
