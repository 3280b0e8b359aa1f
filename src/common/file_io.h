#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace batchtool {

// Owns a file descriptor and closes it once.
class UniqueFd final {
  public:
    explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept;
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { close(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

    // Returns close()'s result: some file systems only report a failed write
    // there. Closing an empty holder succeeds.
    int close() noexcept;

  private:
    int fd_;
};

// The whole content of a file. Failures read "cannot open <path>: <reason>"
// or "cannot read <path>: <reason>".
Result<std::string> read_whole_file(const std::filesystem::path& path);

struct ReplaceOptions {
    // The new file takes over the permission bits of a regular file it
    // replaces; otherwise it gets those of any new file (0666 less the umask).
    bool keep_permissions = false;
    // A target that is a symbolic link has its destination replaced, as a
    // plain open-and-write would, instead of the link itself.
    bool follow_symlink = false;
};

// A file made beside its target that becomes the target in one rename, so
// readers and concurrent writers only ever see a whole old file or a whole new
// one. Unless committed, it is removed again. Failures name the target, never
// the temporary file, which the user has no reason to know about.
class ReplacementFile final {
  public:
    static Result<ReplacementFile> create(const std::filesystem::path& target,
                                          ReplaceOptions options = {});

    ReplacementFile(ReplacementFile&& other) noexcept;
    ReplacementFile& operator=(ReplacementFile&&) = delete;
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ~ReplacementFile();

    // For writers that take a descriptor (libsndfile's sf_open_fd); they must
    // leave it open for commit().
    int fd() const { return fd_.get(); }
    const std::filesystem::path& temporary_path() const { return temporary_; }

    Status append(std::string_view bytes);

    // Syncs before the rename so that a crash cannot leave the target renamed
    // to a file whose data never reached the disk.
    Status commit();

  private:
    ReplacementFile(UniqueFd fd, std::filesystem::path temporary, std::filesystem::path target,
                    std::filesystem::path destination, ReplaceOptions options);

    Status fail(std::string_view verb, int error) const;

    UniqueFd fd_;
    std::filesystem::path temporary_;  // empty once committed
    std::filesystem::path target_;     // as the caller named it, for messages
    std::filesystem::path destination_;
    ReplaceOptions options_;
};

}  // namespace batchtool
