/*
 * Carries POSIX file calls out through Win32 and the wide C runtime, mostly turning Win32 errors
 * into errno values. Folder-relative calls work on paths: the wide opendir() records a folder's
 * path, dirfd() hands out a number standing for it, and the *at calls turn that number back into
 * the path and append the name. A folder therefore has to pass through both calls, in that order,
 * before an *at call accepts it. One mutex guards the tables they share.
 */
#include "platform/windows/posix_compat.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Converts in two passes: the first only measures, the second fills the buffer. A failed
// conversion gives an empty string.
std::wstring wide(const char* utf8) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (length <= 0) return {};
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text.data(), length);
    // The input length of -1 makes the measured length include the terminator: "a.wav" measures 6
    // and is cut to 5 here.
    text.resize(static_cast<std::size_t>(length - 1));
    return text;
}

std::string utf8(const wchar_t* text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string bytes(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), length, nullptr, nullptr);
    bytes.resize(static_cast<std::size_t>(length - 1));
    return bytes;
}

// Callers see only errno, so Win32 codes that mean the same to them share a value; a file held
// open elsewhere reads as EACCES. A code not listed becomes EIO.
int errno_of(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return EEXIST;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return EACCES;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_DISK_FULL:
            return ENOSPC;
        case ERROR_INVALID_NAME:
            return EINVAL;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION:
            return ENOSYS;
        default:
            return EIO;
    }
}

int fail_with(DWORD error) {
    errno = errno_of(error);
    return -1;
}

// The folders opendir() opened, by the descriptor dirfd() gave them. Kept
// for the life of the process: a folder's descriptor outlives no closedir()
// in the program's use, and there are few.
struct Folders {
    std::mutex mutex;
    // Filled only by the wide opendir(), so dirfd() refuses a folder opened through the narrow
    // one.
    std::map<DIR*, std::wstring> opened;
    // Only ever appended to: a descriptor is an index into it, and removing an entry would make
    // later ones name other folders.
    std::vector<std::wstring> by_fd;
};

// Never deleted, so the tables still work for code that runs while static objects are being
// destroyed.
Folders& folders() {
    static auto* all = new Folders;
    return *all;
}

// The path of `name` in the folder `dir_fd` names.
bool in_folder(int dir_fd, const char* name, std::wstring& path) {
    auto& f = folders();
    const std::lock_guard lock(f.mutex);
    // Descriptors count from 1000, so 1002 is index 2. An ordinary small descriptor gives a
    // negative index and is refused.
    const int index = dir_fd - 1000;
    if (index < 0 || static_cast<std::size_t>(index) >= f.by_fd.size()) return false;
    path = f.by_fd[static_cast<std::size_t>(index)] + L"\\" + wide(name);
    return true;
}

}  // namespace

int open(const wchar_t* path, int flags, int mode) {
    // Tested before the runtime is called, because this flag's value is the header's own and not
    // one of _wopen()'s.
    if ((flags & O_DIRECTORY) != 0) {
        errno = EACCES;
        return -1;
    }
    return _wopen(path, flags, mode);
}

int stat(const wchar_t* path, struct stat* info) { return wstat(path, info); }

DIR* opendir(const wchar_t* path) {
    // MinGW's opendir() reads names through the C runtime's narrow calls,
    // which take UTF-8 in a process whose code page is UTF-8.
    DIR* dir = opendir(utf8(path).c_str());
    if (dir != nullptr) {
        auto& f = folders();
        const std::lock_guard lock(f.mutex);
        // Assigned rather than inserted: a closed folder's address may be given out again, and the
        // new path must then replace the old.
        f.opened[dir] = path;
    }
    return dir;
}

int fsync(int fd) { return _commit(fd); }

int fcntl(int fd, int command, int) {
    switch (command) {
        // O_NONBLOCK is 0 here, so there is no flag to report or change, and success is the whole
        // answer.
        case F_GETFL:
        case F_SETFL:
            return 0;
        case F_DUPFD_CLOEXEC:
            return _dup(fd);
        default:
            errno = EINVAL;
            return -1;
    }
}

ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    OVERLAPPED at{};
    const auto position = static_cast<unsigned long long>(offset);
    // The offset travels as two 32-bit halves: 4294967301 becomes Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(position & 0xffffffffU);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD got = 0;
    // ReadFile() counts in 32 bits, so a larger request is capped at 2147483647 bytes and comes
    // back as a short read.
    const DWORD wanted = count > 0x7fffffffU ? 0x7fffffffU : static_cast<DWORD>(count);
    if (!ReadFile(handle, buffer, wanted, &got, &at)) {
        const DWORD error = GetLastError();
        // With an explicit offset, reading at or past the end is an error to ReadFile(); POSIX
        // callers expect 0 bytes.
        if (error == ERROR_HANDLE_EOF) return 0;
        return fail_with(error);
    }
    return static_cast<ssize_t>(got);
}

// Windows keeps no permission bits beyond read-only, which a new file never has.
int fchmod(int, mode_t) { return 0; }

int futimens(int fd, const struct timespec times[2]) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    // 100 ns units since 1601.
    const auto file_time = [](const timespec& t) {
        // 11644473600 is the number of seconds from 1601 to 1970. One second and 500 ns after the
        // Unix epoch gives 11644473601 * 10000000 + 5 ticks; anything below 100 ns is dropped.
        const unsigned long long ticks =
            (static_cast<unsigned long long>(t.tv_sec) + 11644473600ULL) * 10000000ULL +
            static_cast<unsigned long long>(t.tv_nsec) / 100;
        return FILETIME{static_cast<DWORD>(ticks & 0xffffffffU), static_cast<DWORD>(ticks >> 32)};
    };
    const FILETIME accessed = file_time(times[0]);
    const FILETIME modified = file_time(times[1]);
    if (!SetFileTime(handle, nullptr, &accessed, &modified)) return fail_with(GetLastError());
    return 0;
}

int dirfd(DIR* dir) {
    auto& f = folders();
    const std::lock_guard lock(f.mutex);
    const auto found = f.opened.find(dir);
    if (found == f.opened.end()) {
        errno = EINVAL;
        return -1;
    }
    // Each call adds an entry, so asking twice for one folder gives two numbers, both valid.
    f.by_fd.push_back(found->second);
    return 1000 + static_cast<int>(f.by_fd.size() - 1);
}

int fstatat(int dir_fd, const char* name, struct stat* info, int) {
    std::wstring path;
    if (!in_folder(dir_fd, name, path)) {
        errno = EBADF;
        return -1;
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return fail_with(GetLastError());
    }
    *info = {};
    // A link (a reparse point) is neither a folder nor a regular file.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        info->st_mode = 0;
    } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // Reached only after the link test, since a link to a folder carries the directory
        // attribute too.
        info->st_mode = S_IFDIR;
    } else {
        info->st_mode = S_IFREG;
    }
    info->st_size = static_cast<off_t>(data.nFileSizeLow);
    return 0;
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int) {
    std::wstring from_path;
    std::wstring to_path;
    if (!in_folder(from_dir, from, from_path) || !in_folder(to_dir, to, to_path)) {
        errno = EBADF;
        return -1;
    }
    // CreateHardLinkW() takes the new name first, the reverse of linkat(). An existing target
    // fails, and reaches the caller as EEXIST.
    if (!CreateHardLinkW(to_path.c_str(), from_path.c_str(), nullptr)) {
        return fail_with(GetLastError());
    }
    return 0;
}

int unlinkat(int dir_fd, const char* name, int) {
    std::wstring path;
    if (!in_folder(dir_fd, name, path)) {
        errno = EBADF;
        return -1;
    }
    // DeleteFileW() removes files only; a folder is left in place and the call fails.
    if (!DeleteFileW(path.c_str())) return fail_with(GetLastError());
    return 0;
}

// Without MOVEFILE_REPLACE_EXISTING a move never replaces an existing entry.
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    std::wstring from_path;
    std::wstring to_path;
    if (!in_folder(from_dir, from, from_path) || !in_folder(to_dir, to, to_path)) {
        errno = EBADF;
        return -1;
    }
    const DWORD how = (flags & RENAME_NOREPLACE) != 0 ? 0 : MOVEFILE_REPLACE_EXISTING;
    // Copying is not allowed for in the flags, so a move to another volume fails with EXDEV.
    if (!MoveFileExW(from_path.c_str(), to_path.c_str(), how)) return fail_with(GetLastError());
    return 0;
}

// As on POSIX, an existing `to` is replaced.
int rename(const wchar_t* from, const wchar_t* to) {
    if (!MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING)) return fail_with(GetLastError());
    return 0;
}

int unlink(const wchar_t* path) { return _wunlink(path); }

// Writes the chosen name over the X's in the caller's own buffer, which must be writable, and
// returns that buffer.
char* mkdtemp(char* pattern) {
    const std::size_t length = std::strlen(pattern);
    // The length is checked first, as the subtraction would otherwise point before the string.
    if (length < 6 || std::strcmp(pattern + length - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The attempt number is mixed in so that retries within one clock tick still start from
        // different seeds.
        unsigned long long seed = GetTickCount64() ^ (GetCurrentProcessId() * 2654435761ULL) ^
                                  (static_cast<unsigned long long>(attempt) << 40);
        for (std::size_t i = length - 6; i < length; ++i) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            // The size counts the terminator, hence the 1 taken off: 36 letters remain.
            pattern[i] = letters[(seed >> 33) % (sizeof letters - 1)];
        }
        // Creating the folder is itself the test that the name is free, so two processes cannot
        // both get it.
        if (CreateDirectoryW(wide(pattern).c_str(), nullptr)) return pattern;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return nullptr;
    }
    errno = EEXIST;
    return nullptr;
}
