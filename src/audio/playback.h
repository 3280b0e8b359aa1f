#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace batchtool {

class AudioSystem;

// Frames read from the file and written to the stream at a time.
inline constexpr long CHUNK_SIZE = 1024;

// What a playback tells whoever watches it. Every member is called on the
// playing thread; the defaults ignore it.
class PlaybackObserver {
  public:
    virtual ~PlaybackObserver() = default;

    struct Format {
        int sample_width = 0;  // bytes per sample: 1, 2, 3 or 4
        int channels = 0;
        int frame_rate = 0;
    };
    // The output stream was opened with this format.
    virtual void stream_opened(const Format&) {}
    // One chunk of the file's frames was handed to the stream.
    virtual void chunk_written(long /*frames*/) {}
};

// Plays a PCM WAV file on the default output device, from its first frame to
// its last, and returns once the sound has been heard to its end. The file is
// read one chunk at a time, never whole. A file that shrinks or is replaced
// while it plays ends the playback early or as a read failure. The failure's
// description is returned; the stream and file are closed on every path.
Status play_wav_file(const AudioSystem& audio, const std::filesystem::path& file_path,
                     PlaybackObserver* observer = nullptr);

}  // namespace batchtool
