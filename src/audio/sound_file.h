#pragma once

#include <filesystem>
#include <memory>

typedef struct sf_private_tag SNDFILE;
struct SF_INFO;

namespace batchtool {

struct SoundFileCloser {
    void operator()(SNDFILE* file) const noexcept;
};

// An open libsndfile handle, closed (sf_close) when it goes. Every open of a
// sound file is held by one from the moment it returns, so no path, an error
// path least of all, closes one by hand or forgets to.
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

// Closes `file` now, where the result matters: closing a file being written
// completes its header, and a delayed write error of the file system shows
// up only there. Returns sf_close()'s result: 0, a libsndfile error code
// (sf_error_number()), or -1 when closing the descriptor failed (errno says
// why). An empty `file` gives 0.
int close_sound_file(SoundFile& file);

// sf_open() of the file at `path`.
SoundFile open_sound_file(const std::filesystem::path& path, int mode, SF_INFO* info);

// sf_open_fd() that takes `fd` over whatever happens: it is closed with the
// file, or at once when opening fails. The caller never closes it.
// libsndfile closes the descriptor it is given when opening fails, even when
// told not to, so a caller's own close would be a second one, which can close
// a descriptor another thread has just been given.
SoundFile adopt_sound_descriptor(int fd, int mode, SF_INFO* info);

// sf_open_fd() that leaves `fd` to the caller whatever happens: libsndfile
// adopts a duplicate of it.
SoundFile open_sound_descriptor(int fd, int mode, SF_INFO* info);

}  // namespace batchtool
