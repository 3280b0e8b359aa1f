/*
 * Puts each libsndfile handle into an owning pointer as it is returned; the open that spares the
 * caller's descriptor duplicates it and passes the copy to the adopting one.
 */
#include "audio/sound_file.h"

#include <fcntl.h>
#include <sndfile.h>

namespace batchtool {

void SoundFileCloser::operator()(SNDFILE* file) const noexcept { sf_close(file); }

int close_sound_file(SoundFile& file) {
    if (!file) return 0;
    // release() empties `file` first, so its deleter cannot close the handle again.
    return sf_close(file.release());
}

SoundFile open_sound_file(const std::filesystem::path& path, int mode, SF_INFO* info) {
    return SoundFile(sf_open(path.c_str(), mode, info));
}

SoundFile adopt_sound_descriptor(int fd, int mode, SF_INFO* info) {
    return SoundFile(sf_open_fd(fd, mode, info, SF_TRUE));
}

SoundFile open_sound_descriptor(int fd, int mode, SF_INFO* info) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    return adopt_sound_descriptor(copy, mode, info);
}

}  // namespace batchtool
