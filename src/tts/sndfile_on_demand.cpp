// libsndfile, loaded the first time a sound file is read or written rather
// than before main(): it brings the FLAC, Ogg, Vorbis, Opus, MPEG and LAME
// codec libraries with it, none of which the window needs to show.
//
// If the library cannot be loaded, opening a file fails (null) and
// sf_strerror() tells why; nothing else is called without an open file.
#include <sndfile.h>

#include "common/on_demand.h"

namespace {

struct Libsndfile {
    batchtool::OnDemandLibrary library{"libsndfile.so.1"};
    // Resolved with the library rather than at its first call: the capture
    // callback writes with it, and looking a symbol up takes the dynamic
    // linker's lock. A recording opens its file, and so this, before its
    // stream starts.
    decltype(&sf_write_short) write_short =
        library.resolve<decltype(&sf_write_short)>("sf_write_short");
};

const Libsndfile& loaded() {
    static const Libsndfile libsndfile;
    return libsndfile;
}

const batchtool::OnDemandLibrary& libsndfile() { return loaded().library; }

constexpr const char* NOT_LOADED = "libsndfile (libsndfile.so.1) could not be loaded";

}  // namespace

#define BATCHTOOL_SF_FORWARD(...) BATCHTOOL_FORWARD(libsndfile, __VA_ARGS__)

BATCHTOOL_SF_FORWARD(SNDFILE*, sf_open_fd, (int fd, int mode, SF_INFO* info, int close_desc),
                     (fd, mode, info, close_desc), nullptr)
BATCHTOOL_SF_FORWARD(SNDFILE*, sf_open_virtual,
                     (SF_VIRTUAL_IO * io, int mode, SF_INFO* info, void* user),
                     (io, mode, info, user), nullptr)
BATCHTOOL_SF_FORWARD(int, sf_close, (SNDFILE * file), (file), SF_ERR_SYSTEM)
BATCHTOOL_SF_FORWARD(int, sf_error, (SNDFILE * file), (file), SF_ERR_SYSTEM)
BATCHTOOL_SF_FORWARD(const char*, sf_strerror, (SNDFILE * file), (file), NOT_LOADED)
BATCHTOOL_SF_FORWARD(const char*, sf_error_number, (int number), (number), NOT_LOADED)
BATCHTOOL_SF_FORWARD(int, sf_command, (SNDFILE * file, int command, void* data, int size),
                     (file, command, data, size), 0)
BATCHTOOL_SF_FORWARD(int, sf_format_check, (const SF_INFO* info), (info), SF_FALSE)
BATCHTOOL_SF_FORWARD(sf_count_t, sf_read_raw, (SNDFILE * file, void* data, sf_count_t bytes),
                     (file, data, bytes), 0)
BATCHTOOL_SF_FORWARD(sf_count_t, sf_readf_short, (SNDFILE * file, short* data, sf_count_t frames),
                     (file, data, frames), 0)
BATCHTOOL_SF_FORWARD(sf_count_t, sf_readf_double,
                     (SNDFILE * file, double* data, sf_count_t frames), (file, data, frames), 0)
BATCHTOOL_SF_FORWARD(sf_count_t, sf_readf_float,
                     (SNDFILE * file, float* data, sf_count_t frames), (file, data, frames), 0)
BATCHTOOL_SF_FORWARD(sf_count_t, sf_writef_float,
                     (SNDFILE * file, const float* data, sf_count_t frames), (file, data, frames),
                     0)
BATCHTOOL_SF_FORWARD(sf_count_t, sf_writef_short,
                     (SNDFILE * file, const short* data, sf_count_t frames), (file, data, frames),
                     0)
BATCHTOOL_SF_FORWARD(sf_count_t, sf_writef_double,
                     (SNDFILE * file, const double* data, sf_count_t frames), (file, data, frames),
                     0)
extern "C" sf_count_t sf_write_short(SNDFILE* file, const short* data, sf_count_t items) {
    const auto real = loaded().write_short;
    return real != nullptr ? real(file, data, items) : 0;
}
