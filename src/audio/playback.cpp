#include "audio/playback.h"

#include <fcntl.h>
#include <portaudio.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "audio/audio_system.h"
#include "audio/sound_file.h"
#include "audio/sound_host.h"
#include "audio/sound_stream.h"
#include "common/file_io.h"

namespace batchtool {
namespace {

namespace fs = std::filesystem;

// WAV samples are little-endian and are handed to PortAudio as read.
static_assert(std::endian::native == std::endian::little,
              "WAV samples are passed to the device without byte swapping");

// The open file: a descriptor of a regular file and libsndfile's reader on it.
struct WavFile {
    UniqueFd fd;
    SoundFile file;  // declared after fd, so it is closed first
    PlaybackObserver::Format format;
    PaSampleFormat sample_format = 0;
    int frame_bytes = 0;
};

// The integer samples played as they are, by libsndfile's subtype. The
// program never writes 32-bit ones; PortAudio plays them all the same.
struct PcmFormat {
    int subtype;
    int sample_width;  // bytes
    PaSampleFormat sample_format;
};
constexpr std::array<PcmFormat, 4> PCM_FORMATS = {{{SF_FORMAT_PCM_U8, 1, paUInt8},
                                                   {SF_FORMAT_PCM_16, 2, paInt16},
                                                   {SF_FORMAT_PCM_24, 3, paInt24},
                                                   {SF_FORMAT_PCM_32, 4, paInt32}}};

Result<WavFile> open_wav(const fs::path& path) {
    WavFile wav;
    // A FIFO or a device at the path is refused without waiting on it.
    struct stat st{};
    auto fd = open_regular_file(path, st);
    if (!fd) return failure(fd.error());
    wav.fd = std::move(*fd);
    const int flags = ::fcntl(wav.fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(wav.fd.get(), F_SETFL, flags & ~O_NONBLOCK);

    SF_INFO info{};
    wav.file = open_sound_descriptor(wav.fd.get(), SFM_READ, &info);
    if (!wav.file) {
        return failure(path.string() + " is not a WAV file: " + sf_strerror(nullptr));
    }
    const int major = info.format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64) {
        return failure(path.string() + " is not a WAV file");
    }
    const auto pcm =
        std::ranges::find(PCM_FORMATS, info.format & SF_FORMAT_SUBMASK, &PcmFormat::subtype);
    if (pcm == PCM_FORMATS.end()) {
        return failure(path.string() +
                       " is not a PCM WAV file (its samples are not "
                       "8-, 16-, 24- or 32-bit integers)");
    }
    wav.format.sample_width = pcm->sample_width;
    wav.sample_format = pcm->sample_format;
    if (info.channels <= 0 || info.samplerate <= 0) {
        return failure(path.string() + " has no channels or no frame rate");
    }
    wav.format.channels = info.channels;
    wav.format.frame_rate = info.samplerate;
    wav.frame_bytes = wav.format.sample_width * info.channels;
    return wav;
}

// How much sound the output stream holds ahead of the device, at least. With
// PortAudio's default (about 35 ms here) a loaded machine breaks the sound:
// PipeWire runs its whole graph in cycles of 256 frames for such a stream, and
// beside 30 busy processes whole cycles of the playback went missing from
// what the sink played, in one playback in fifty to a hundred. With a quarter
// of a second none went missing in 800, and a playing thread held up for a
// tenth of a second leaves no gap. The sound starts that much later, which
// nobody notices before a whole file.
constexpr double OUTPUT_LATENCY_SECONDS = 0.25;

// One output stream in the shared audio system. Opening and closing happen
// under the audio system's stream lock; starting, writing and stopping, which
// touch this stream alone, do not.
class OutputStream final {
  public:
    static Result<OutputStream> open(const AudioSystem& audio, const WavFile& wav) {
        if (!audio.wait_open())
            return failure("the audio system is not available: " + audio.error());
        OutputStream out;
        PaStream* stream = nullptr;
        PaError rc;
        {
            const auto lock = audio.lock_streams();
            PaStreamParameters output{};
            output.device = default_output_device();
            const PaDeviceInfo* device =
                output.device == paNoDevice ? nullptr : Pa_GetDeviceInfo(output.device);
            if (device == nullptr) {
                rc = paDeviceUnavailable;
            } else {
                output.channelCount = wav.format.channels;
                output.sampleFormat = wav.sample_format;
                output.suggestedLatency =
                    std::max(device->defaultHighOutputLatency, OUTPUT_LATENCY_SECONDS);
                rc = Pa_OpenStream(&stream, nullptr, &output, wav.format.frame_rate,
                                   paFramesPerBufferUnspecified, paNoFlag, nullptr, nullptr);
                if (rc != paNoError) stream = nullptr;
            }
        }
        out.stream_ = SoundStream(audio, stream);
        if (rc == paNoError) rc = Pa_StartStream(out.stream_.get());
        if (rc != paNoError) {
            return failure("cannot open the audio output (" + std::to_string(wav.format.channels) +
                           " channels, " + std::to_string(wav.format.frame_rate) + " Hz, " +
                           std::to_string(8 * wav.format.sample_width) +
                           "-bit): " + sound_error_text(rc));
        }
        const PaStreamInfo* info = Pa_GetStreamInfo(out.stream_.get());
        out.latency_ = info != nullptr ? info->outputLatency : 0.0;
        return out;
    }

    double output_latency() const { return latency_; }

    Status write(const void* frames, long count) {
        const PaError rc = Pa_WriteStream(stream_.get(), frames, static_cast<unsigned long>(count));
        // An underflow means the device ran dry for a moment: a glitch, not a
        // reason to give up on the rest of the sound.
        if (rc != paNoError && rc != paOutputUnderflowed) {
            return failure("cannot write to the audio output: " + sound_error_text(rc));
        }
        return {};
    }

    // Stops the stream after what was written has played, then closes it.
    // The stop waits for the sound to play out (unbounded, should the sound
    // server hang), so it is made without the stream lock: a recording that
    // starts or stops meanwhile does not wait for this sound.
    Status finish() {
        const PaError stopped = stream_.stop();
        const PaError closed = stream_.close();
        if (stopped != paNoError)
            return failure("cannot stop the audio output: " + sound_error_text(stopped));
        if (closed != paNoError)
            return failure("cannot close the audio output: " + sound_error_text(closed));
        return {};
    }

  private:
    OutputStream() = default;

    // A failure path leaves it to its owner: what was written is dropped
    // rather than waited for.
    SoundStream stream_;
    double latency_ = 0.0;
};

// Silence written behind the sound before the stream is stopped. Stopping an
// ALSA stream that goes on to a sound server returns at once, dropping what
// the stream and the server still hold; with this much silence behind the
// sound, what is dropped is silence. The reported latency covers the stream's
// own buffer; the margin covers the sound server's: under 10 ms with
// PulseAudio's ALSA plugin, about two of PipeWire's cycles with its own (55 ms
// at its usual 1024 frames, up to twice that at its largest).
constexpr double TAIL_MARGIN_SECONDS = 0.15;

long tail_frames(double output_latency, int frame_rate) {
    const double seconds = std::max(output_latency, 0.0) + TAIL_MARGIN_SECONDS;
    return static_cast<long>(std::ceil(seconds * frame_rate));
}

}  // namespace

Status play_wav_file(const AudioSystem& audio, const fs::path& file_path,
                     PlaybackObserver* observer) {
    PlaybackObserver ignore;
    PlaybackObserver& watch = observer != nullptr ? *observer : ignore;

    auto wav = open_wav(file_path);
    if (!wav) return failure(wav.error());
    auto stream = OutputStream::open(audio, *wav);
    if (!stream) return failure(stream.error());
    watch.stream_opened(wav->format);

    const std::size_t chunk_bytes = static_cast<std::size_t>(CHUNK_SIZE) * wav->frame_bytes;
    std::vector<char> chunk(chunk_bytes);
    bool wrote_any = false;
    for (;;) {
        const sf_count_t got =
            sf_read_raw(wav->file.get(), chunk.data(), static_cast<sf_count_t>(chunk_bytes));
        if (got < 0 || sf_error(wav->file.get()) != SF_ERR_NO_ERROR) {
            return failure("cannot read " + file_path.string() + ": " +
                           sf_strerror(wav->file.get()));
        }
        // A file cut short mid-frame ends with its last whole frame.
        const long frames = static_cast<long>(got / wav->frame_bytes);
        if (frames <= 0) break;
        if (auto written = stream->write(chunk.data(), frames); !written) return written;
        watch.chunk_written(frames);
        wrote_any = true;
    }

    if (wrote_any) {
        std::fill(chunk.begin(), chunk.end(), wav->format.sample_width == 1 ? char(0x80) : char(0));
        for (long left = tail_frames(stream->output_latency(), wav->format.frame_rate); left > 0;
             left -= CHUNK_SIZE) {
            if (auto written = stream->write(chunk.data(), std::min(left, CHUNK_SIZE)); !written)
                return written;
        }
    }
    return stream->finish();
}

}  // namespace batchtool
