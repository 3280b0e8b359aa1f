#include "common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <utility>

namespace batchtool {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int error) { return std::generic_category().message(error); }

// The temporary files being written now. Guarded by one mutex; the close
// sequence takes it too, so that a file's creation or its commit's rename and
// the removal never overlap: each file the close could miss is either listed
// and removed, or never made.
struct LiveTemporaries {
    std::mutex mutex;
    std::set<fs::path> paths;
    bool closed = false;  // no new temporary file once the close has swept
};

LiveTemporaries& live_temporaries() {
    // Never destroyed: workers may still commit while the process ends.
    static auto* live = new LiveTemporaries;
    return *live;
}

void forget_temporary(const fs::path& path) {
    auto& live = live_temporaries();
    std::lock_guard lock(live.mutex);
    live.paths.erase(path);
}

}  // namespace

// A completed rename lives in the folder's own data.
void sync_folder(const fs::path& folder) {
    const fs::path name = folder.empty() ? fs::path(".") : folder;
    UniqueFd fd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

std::string size_text(std::size_t bytes) {
    constexpr std::size_t mebibyte = std::size_t{1} << 20;
    if (bytes % mebibyte == 0) return std::to_string(bytes / mebibyte) + " MiB";
    return std::to_string(bytes) + " bytes";
}

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

int UniqueFd::close() noexcept {
    if (fd_ < 0) return 0;
    return ::close(std::exchange(fd_, -1));
}

Result<UniqueFd> open_regular_file(const fs::path& path, struct stat& info) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return failure("cannot open " + path.string() + ": " + errno_text(errno));
    if (::fstat(fd.get(), &info) != 0) {
        return failure("cannot read " + path.string() + ": " + errno_text(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        return failure("cannot read " + path.string() + ": " + errno_text(EISDIR));
    }
    if (!S_ISREG(info.st_mode)) {
        return failure("cannot read " + path.string() + ": it is not a regular file");
    }
    return fd;
}

Result<std::string> read_whole_file(const fs::path& path, std::size_t max_bytes) {
    struct stat info{};
    auto opened = open_regular_file(path, info);
    if (!opened) return failure(opened.error());
    UniqueFd fd = std::move(*opened);
    const auto too_large = [&] {
        return failure(path.string() + " is larger than " + size_text(max_bytes));
    };
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return too_large();
    std::string bytes;
    try {
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    } catch (const std::exception&) {
        return failure("cannot read " + path.string() + ": not enough memory");
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure("cannot read " + path.string() + ": " + errno_text(errno));
        }
        // The file may grow while it is read.
        if (static_cast<std::size_t>(n) > max_bytes - bytes.size()) return too_large();
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

Result<ReplacementFile> ReplacementFile::create(const fs::path& target, ReplaceOptions options) {
    fs::path destination = target;
    if (options.follow_symlink) {
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(target, ec))) {
            destination = fs::weakly_canonical(target, ec);
            if (ec) return failure("cannot write " + target.string() + ": " + ec.message());
        }
    }

    // Cap the borrowed name so the temporary name stays within NAME_MAX even
    // when the target's own name is close to it. O_EXCL keeps two writers
    // from ever sharing a name.
    const std::string stem = destination.filename().string().substr(0, 200);
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tag[17];
        std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(random()));
        fs::path temporary = destination.parent_path() / ("." + stem + "." + tag + ".part");
        // Made and listed in one step under the lock: a close that swept
        // before it refuses it, one that sweeps after it removes it. The
        // process ends right after the close without waiting for the saves
        // still under way, so the file must never depend on its maker to be
        // removed. 0666 lets the umask decide the permissions, as for any new
        // file.
        int error = 0;
        UniqueFd fd;
        {
            auto& live = live_temporaries();
            std::lock_guard lock(live.mutex);
            if (live.closed) {
                return failure("cannot write " + target.string() + ": the program is closing");
            }
            fd = UniqueFd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (fd.valid()) {
                live.paths.insert(temporary);
            } else {
                error = errno;
            }
        }
        if (fd.valid()) {
            return ReplacementFile(std::move(fd), std::move(temporary), target,
                                   std::move(destination), options);
        }
        if (error != EEXIST) {
            return failure("cannot write " + target.string() + ": " + errno_text(error));
        }
    }
    return failure("cannot write " + target.string() + ": no free temporary file name");
}

ReplacementFile::ReplacementFile(UniqueFd fd, fs::path temporary, fs::path target,
                                 fs::path destination, ReplaceOptions options)
    : fd_(std::move(fd)),
      temporary_(std::move(temporary)),
      target_(std::move(target)),
      destination_(std::move(destination)),
      options_(options) {}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      temporary_(std::exchange(other.temporary_, {})),
      target_(std::move(other.target_)),
      destination_(std::move(other.destination_)),
      options_(other.options_),
      content_synced_(other.content_synced_),
      sync_error_(other.sync_error_) {}

ReplacementFile::~ReplacementFile() {
    fd_.close();
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        forget_temporary(temporary_);
    }
}

Status ReplacementFile::fail(std::string_view verb, int error) const {
    return failure(std::string(verb) + " " + target_.string() + ": " + errno_text(error));
}

Status ReplacementFile::append(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("cannot write", errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void ReplacementFile::sync_content() {
    if (::fsync(fd_.get()) != 0) sync_error_ = errno;
    content_synced_ = true;
}

Status ReplacementFile::commit() {
    if (options_.keep_permissions) {
        struct stat old{};
        if (::stat(destination_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
            // Best effort: a file we may replace but not chmod (someone
            // else's, in a shared folder) still gets saved.
            // Only the permission bits: a set-user-ID or set-group-ID bit must
            // never pass to content this program wrote.
            ::fchmod(fd_.get(), old.st_mode & 0777);
        }
    }
    if (!content_synced_) sync_content();
    if (sync_error_ != 0) return fail("cannot write", sync_error_);
    if (fd_.close() != 0) return fail("cannot write", errno);
    {
        auto& live = live_temporaries();
        std::lock_guard lock(live.mutex);
        if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
            return fail("cannot replace", errno);
        }
        live.paths.erase(temporary_);
    }
    temporary_.clear();
    if (options_.sync_folder) sync_folder(destination_.parent_path());
    return {};
}

std::size_t close_temporary_files() {
    auto& live = live_temporaries();
    std::lock_guard lock(live.mutex);
    live.closed = true;
    std::size_t removed = 0;
    for (const fs::path& path : live.paths) removed += ::unlink(path.c_str()) == 0;
    live.paths.clear();
    return removed;
}

void reopen_temporary_files() {
    auto& live = live_temporaries();
    std::lock_guard lock(live.mutex);
    live.closed = false;
}

}  // namespace batchtool
