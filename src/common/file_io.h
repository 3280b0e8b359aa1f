#pragma once

#include <sys/stat.h>

#include <cstddef>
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

// A size for messages: "16 MiB" for whole mebibytes, else "1000 bytes".
std::string size_text(std::size_t bytes);

// Opens a regular file for reading and fills `info` in. Anything else (a
// folder, a FIFO, a device) is refused without waiting on it; failures read
// like those of read_whole_file.
Result<UniqueFd> open_regular_file(const std::filesystem::path& path, struct stat& info);

// The whole content of a regular file of at most `max_bytes` bytes. Anything
// else (a FIFO, a device, a folder) fails at once: the file is opened without
// waiting for a writer and checked before a byte is read, so a FIFO cannot
// block and /dev/zero cannot be read without end. Failures read
// "cannot open <path>: <reason>", "cannot read <path>: <reason>" or
// "<path> is larger than <size_text(max_bytes)>".
Result<std::string> read_whole_file(const std::filesystem::path& path,
                                    std::size_t max_bytes = static_cast<std::size_t>(-1));

struct ReplaceOptions {
    // The new file takes over the permission bits (0777) of a regular file it
    // replaces, never its set-user-ID, set-group-ID or sticky bits; otherwise
    // it gets those of any new file (0666 less the umask).
    bool keep_permissions = false;
    // A target that is a symbolic link has its destination replaced, as a
    // plain open-and-write would, instead of the link itself.
    bool follow_symlink = false;
    // After the rename, the folder is synced, so that the new name survives a
    // power loss. A caller saving many files into one folder may leave it out
    // and call sync_folder() once after the last of them; the content of each
    // file is synced before its rename either way, so a file is never torn.
    bool sync_folder = true;
};

// Makes completed renames in `folder` survive a power loss. Best effort: some
// file systems cannot sync a folder.
void sync_folder(const std::filesystem::path& folder);

// A file made beside its target that becomes the target in one rename, so
// readers and concurrent writers only ever see a whole old file or a whole new
// one. Unless committed, it is removed again. Failures name the target, never
// the temporary file, which the user has no reason to know about. Every live
// temporary file is listed, so that a process ending without destructors can
// still remove them (close_temporary_files).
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

    // Syncs the content now, so that commit() has no sync left to do; it may
    // run on a thread of its own while the owner waits for it to end. A
    // failure is kept for commit() to return.
    void sync_content();

    // Syncs before the rename so that a crash cannot leave the target renamed
    // to a file whose data never reached the disk, and syncs the folder after
    // it so that a power loss keeps the new name.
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
    bool content_synced_ = false;
    int sync_error_ = 0;
};

// For the close sequence: removes every temporary file of a ReplacementFile
// that is still being written, and from then on refuses to make new ones
// (create() fails). The process then ends without waiting for the saves under
// way or running the destructors that would remove their files: a save that
// comes to its temporary file after the close makes none, so none is left
// behind. Returns how many were removed.
std::size_t close_temporary_files();
// Lets temporary files be made again after close_temporary_files(), for a
// process that goes on once the window that closed is gone (the program
// itself never does).
void reopen_temporary_files();

}  // namespace batchtool
