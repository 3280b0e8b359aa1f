/*
 * Reads and writes a settings text whose first three lines are key, voice and model, and reads a
 * key from a file of its own. Both readers use read_text_file, which tells an absent file from a
 * failed read. write_config_file leaves the key line empty, fills a temporary file and renames it
 * over the target, so that a reader finds either the old content or the complete new one.
 */
#include "app/settings/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>
#include <vector>

#include "common/text.h"

namespace batchtool {
namespace {

// Owns one descriptor and closes it at scope end. Copying is deleted because two owners would
// close the same number twice.
class FileDescriptor final {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { close(); }

    int get() const { return fd_; }
    void reset(int fd) {
        close();
        fd_ = fd;
    }
    bool valid() const { return fd_ >= 0; }

    // Reports the error of close(), which on some file systems is where a
    // failed write shows up.
    int close() {
        if (fd_ < 0) return 0;
        const int rc = ::close(fd_);
        // Cleared even when close() failed: Linux has released the number by then, and a second
        // close could hit a file another thread has just opened.
        fd_ = -1;
        return rc;
    }

  private:
    int fd_;
};

std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

std::string errno_text(int error) { return std::strerror(error); }

// nullopt when there is no entry of that name. A dangling symbolic link is an
// entry, so it is reported as unreadable rather than silently taken as absent.
Result<std::optional<std::string>> read_text_file(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    // A missing file may set ec as well; that case goes on to the nullopt below.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        return failure("Cannot read " + quoted(path) + ": " + ec.message());
    }
    if (!std::filesystem::exists(status)) return std::nullopt;

    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return failure("Cannot read " + quoted(path) + ": " + errno_text(errno));

    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure("Cannot read " + quoted(path) + ": " + errno_text(errno));
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    // Checked on the whole content, since a multi-byte character may straddle two reads.
    if (!is_valid_utf8(content)) {
        return failure("Cannot read " + quoted(path) + ": not valid UTF-8 text");
    }
    return content;
}

// write() may take fewer bytes than asked, so the loop goes on with the rest. On false, errno
// still holds the cause.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A name no other writer uses; O_EXCL makes sure of it, and the kernel applies
// the umask as it would to the settings file itself.
Result<std::filesystem::path> create_temporary(const std::filesystem::path& target,
                                               FileDescriptor& fd) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 random{std::random_device{}()};
    // The temporary file sits beside the target because rename() cannot cross file systems. A bare
    // file name has no parent path and means the current folder.
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = target.filename().string() + ".tmp." + std::to_string(::getpid()) +
                                 "." + std::to_string(counter++) + "." +
                                 std::to_string(random() % 1000000);
        const auto candidate = folder / name;
        const int raw = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (raw >= 0) {
            fd.reset(raw);
            return candidate;
        }
        // Only a name already taken is worth another try; other errors end the search at once.
        if (errno != EEXIST) {
            return failure("Cannot write " + quoted(target) + ": " + errno_text(errno));
        }
    }
    return failure("Cannot write " + quoted(target) + ": no free temporary file name");
}

}  // namespace

ConfigContent parse_config_text(std::string_view text) {
    // Only the end is trimmed: the empty first line from write_config_file has to stay, or the
    // voice would be read as the key.
    text = trim_end(text);
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // Even empty text yields one line, so lines[0] below exists. Text after the third line is
    // ignored.
    while (lines.size() < 3) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        // "\r\n" is one line break: in "k\r\nv" end is 1 and the next line starts at 3. A lone
        // "\r" or "\n" advances by one.
        start =
            end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }

    ConfigContent content;
    content.key = std::string(trim(lines[0]));
    if (lines.size() > 1) content.voice = std::string(lines[1]);
    if (lines.size() > 2) content.model = std::string(lines[2]);
    return content;
}

Result<std::optional<ConfigContent>> read_config_file(const std::filesystem::path& path) {
    auto text = read_text_file(path);
    if (!text) return failure(std::move(text).error());
    // The Result carries failure, the optional inside it absence, hence the two tests.
    if (!*text) return std::nullopt;
    return parse_config_text(**text);
}

Status write_config_file(const std::filesystem::path& path, std::string_view voice,
                         std::string_view model) {
    std::string text = "\n";
    text.append(voice).append("\n").append(model).append("\n");

    // Writing through a symbolic link, as plain open-and-write would, rather
    // than replacing the link with a file.
    std::filesystem::path target = path;
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
        target = std::filesystem::weakly_canonical(path, ec);
        if (ec) return failure("Cannot write " + quoted(path) + ": " + ec.message());
    }

    FileDescriptor fd;
    auto created = create_temporary(target, fd);
    if (!created) return failure(std::move(created).error());
    const std::filesystem::path temporary = *created;

    // The error comes in by value, read from errno before close() and unlink() can change it.
    // After a failed close() the close here does nothing.
    const auto give_up = [&](int error) -> Status {
        fd.close();
        ::unlink(temporary.c_str());
        return failure("Cannot write " + quoted(path) + ": " + errno_text(error));
    };

    struct stat old {};
    // The new file takes over the mode of the regular file it replaces; with none there, the mode
    // from create_temporary stands.
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        ::fchmod(fd.get(), old.st_mode & 07777);
    }
    if (!write_all(fd.get(), text)) return give_up(errno);
    // Synced before the rename; otherwise a crash could leave the target's name on incomplete
    // data.
    if (::fsync(fd.get()) != 0) return give_up(errno);
    if (fd.close() != 0) return give_up(errno);
    if (::rename(temporary.c_str(), target.c_str()) != 0) return give_up(errno);
    return {};
}

// The whole trimmed content is the key. An empty file gives an empty key, not nullopt.
Result<std::optional<std::string>> read_key_file(const std::filesystem::path& path) {
    auto text = read_text_file(path);
    if (!text) return failure(std::move(text).error());
    if (!*text) return std::nullopt;
    return std::string(trim(**text));
}

}  // namespace batchtool
