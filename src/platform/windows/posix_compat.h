#pragma once

// The POSIX calls the program's libraries make, for Windows: MinGW-w64's C
// runtime has open/read/write/close, fstat and opendir, and this adds what it
// lacks, so that the same sources build for both platforms. Included into
// every C++ source of the Windows build (CMake's -include); never by name.
//
// Paths: std::filesystem::path holds UTF-16 on Windows, so the calls that
// take a path also take `const wchar_t*` and reach Windows' wide calls; names
// relative to a folder descriptor (the *at calls) are UTF-8.

#include <dirent.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <ctime>

// Descriptors are not inherited by child processes, and every file is binary:
// the C runtime's text mode would turn each "\n" written into "\r\n".
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)
// Windows has no FIFOs to wait on.
#define O_NONBLOCK 0
// A folder cannot be opened as a descriptor on Windows: open() with this
// fails (ENOTDIR-free: EACCES), which the folder sync takes as "cannot".
#define O_DIRECTORY 0x40000000

#define F_GETFL 3
#define F_SETFL 4
#define F_DUPFD_CLOEXEC 1030

#define AT_SYMLINK_NOFOLLOW 0x100
#define RENAME_NOREPLACE 1

int open(const wchar_t* path, int flags, int mode = 0);
int stat(const wchar_t* path, struct stat* info);
DIR* opendir(const wchar_t* path);

int fsync(int fd);
int fcntl(int fd, int command, int argument = 0);
ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset);
int fchmod(int fd, mode_t mode);
int futimens(int fd, const struct timespec times[2]);

// A folder opened with opendir(): its descriptor names it for the *at calls
// below until the process ends.
int dirfd(DIR* dir);
int fstatat(int dir_fd, const char* name, struct stat* info, int flags);
int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags);
int unlinkat(int dir_fd, const char* name, int flags);
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);

int rename(const wchar_t* from, const wchar_t* to);
int unlink(const wchar_t* path);

// Makes a new folder from `pattern`, whose last six characters are XXXXXX.
char* mkdtemp(char* pattern);

// libsndfile's own call for a file by a wide name (its sndfile.h declares it
// on Windows), behind the name the program calls.
typedef struct sf_private_tag SNDFILE;
typedef struct SF_INFO SF_INFO;
extern "C" SNDFILE* sf_wchar_open(const wchar_t* wpath, int mode, SF_INFO* sfinfo);
inline SNDFILE* sf_open(const wchar_t* path, int mode, SF_INFO* info) {
    return sf_wchar_open(path, mode, info);
}
