/*
 * Renames an entry within one open folder without overwriting another, even one that appears at
 * the same moment: the kernel checks and renames in one step. Where that call is not supported, a
 * hard link followed by an unlink does the work.
 */
#include "rename/no_replace_rename.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace batchtool {
namespace {

std::string rename_failure(const std::string& from, const std::string& to, int error) {
    if (error == EEXIST) {
        return "cannot rename '" + from + "' to '" + to + "': an entry of that name exists";
    }
    return "cannot rename '" + from + "' to '" + to + "': " + std::strerror(error);
}

}  // namespace

Status rename_by_linking(int dir_fd, const std::string& from, const std::string& to) {
    struct stat info{};
    if (fstatat(dir_fd, from.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return failure(rename_failure(from, to, errno));
    }
    // Directories cannot be hard-linked. The status is that of the entry itself, so a symbolic
    // link is refused too, whatever it points to.
    if (!S_ISREG(info.st_mode)) {
        return failure("cannot rename '" + from + "' to '" + to +
                       "': the file system cannot rename it without the risk of replacing an "
                       "existing entry");
    }
    // linkat never replaces: an existing `to` makes it fail with EEXIST.
    if (linkat(dir_fd, from.c_str(), dir_fd, to.c_str(), 0) != 0) {
        return failure(rename_failure(from, to, errno));
    }
    // Until this succeeds both names lead to the same file, so a failure loses no data but leaves
    // the two names behind.
    if (unlinkat(dir_fd, from.c_str(), 0) != 0) {
        const int error = errno;
        return failure("renamed '" + from + "' to '" + to +
                       "' but could not remove the old name: " + std::strerror(error));
    }
    return {};
}

Status rename_without_replacing(int dir_fd, const std::string& from, const std::string& to) {
    if (renameat2(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // Copied at once, since later calls may change errno.
    const int error = errno;
    // Plain rename() would replace silently, so a file system without
    // RENAME_NOREPLACE gets the link-and-unlink way instead.
    if (error == EINVAL || error == ENOSYS) return rename_by_linking(dir_fd, from, to);
    return failure(rename_failure(from, to, error));
}

}  // namespace batchtool
