#include "audio/audio_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

#include "audio/sound_file.h"
#include "common/file_io.h"

namespace batchtool {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int err) { return std::generic_category().message(err); }

// A read-only view of a file image for libsndfile's virtual I/O, so replies are
// decoded straight from memory without a round trip through the disk.
struct MemoryImage {
    std::string_view bytes;
    sf_count_t position = 0;
};

sf_count_t image_length(void* user) {
    return static_cast<sf_count_t>(static_cast<MemoryImage*>(user)->bytes.size());
}

sf_count_t image_seek(sf_count_t offset, int whence, void* user) {
    auto* image = static_cast<MemoryImage*>(user);
    sf_count_t base = 0;
    switch (whence) {
        case SEEK_SET:
            base = 0;
            break;
        case SEEK_CUR:
            base = image->position;
            break;
        case SEEK_END:
            base = static_cast<sf_count_t>(image->bytes.size());
            break;
        default:
            return -1;
    }
    if (base + offset < 0) return -1;
    image->position = base + offset;
    return image->position;
}

sf_count_t image_read(void* destination, sf_count_t count, void* user) {
    auto* image = static_cast<MemoryImage*>(user);
    const auto size = static_cast<sf_count_t>(image->bytes.size());
    if (count <= 0 || image->position >= size) return 0;
    const sf_count_t n = std::min(count, size - image->position);
    std::memcpy(destination, image->bytes.data() + image->position, static_cast<std::size_t>(n));
    image->position += n;
    return n;
}

sf_count_t image_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t image_tell(void* user) { return static_cast<MemoryImage*>(user)->position; }

constexpr sf_count_t kChunkFrames = 16384;

sf_count_t write_frames(SNDFILE* file, const double* frames, sf_count_t count) {
    return sf_writef_double(file, frames, count);
}

sf_count_t write_frames(SNDFILE* file, const float* frames, sf_count_t count) {
    return sf_writef_float(file, frames, count);
}

sf_count_t write_frames(SNDFILE* file, const short* frames, sf_count_t count) {
    return sf_writef_short(file, frames, count);
}

// A 16-bit PCM WAV being written through a descriptor that stays open for the
// caller to sync and close.
class Pcm16Writer final {
  public:
    static Result<Pcm16Writer> open(int fd, int sample_rate, int channels) {
        if (sample_rate <= 0 || channels <= 0) {
            return failure("cannot write a WAV file without a sample rate and channel count");
        }
        SF_INFO info{};
        info.samplerate = sample_rate;
        info.channels = channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        if (!sf_format_check(&info)) {
            return failure("libsndfile cannot write a 16-bit WAV file with " +
                           std::to_string(channels) + " channels at " +
                           std::to_string(sample_rate) + " Hz");
        }
        SoundFile file = open_sound_descriptor(fd, SFM_WRITE, &info);
        if (!file) return failure(std::string("cannot write WAV: ") + sf_strerror(nullptr));
        // Without clipping, samples just beyond full scale (common after lossy
        // decoding) would wrap round to the opposite extreme and click loudly.
        sf_command(file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
        return Pcm16Writer(std::move(file));
    }

    // Any sample type that write_frames() takes: shorts are written as they
    // are, floating point clipped to 16 bits.
    template <typename Sample>
    Status write(const Sample* frames, sf_count_t count) {
        if (count > 0 && write_frames(file_.get(), frames, count) != count) {
            return failure(std::string("cannot write WAV: ") + sf_strerror(file_.get()));
        }
        return {};
    }

    // Closing completes the header; its result is the last chance to see a failure.
    Status finish() {
        if (const int err = close_sound_file(file_); err != SF_ERR_NO_ERROR) {
            return failure(std::string("cannot write WAV: ") + sf_error_number(err));
        }
        return {};
    }

  private:
    explicit Pcm16Writer(SoundFile file) : file_(std::move(file)) {}

    SoundFile file_;
};

Status write_pcm16_wav_to(int fd, const DecodedAudio& audio) {
    auto writer = Pcm16Writer::open(fd, audio.sample_rate, audio.channels);
    if (!writer) return failure(writer.error());
    if (audio.samples.size() % static_cast<std::size_t>(audio.channels) != 0) {
        return failure("the samples do not make whole frames");
    }
    const auto frames = static_cast<sf_count_t>(audio.samples.size()) / audio.channels;
    if (auto written = writer->write(audio.samples.data(), frames); !written) return written;
    return writer->finish();
}

struct AudioReader {
    SoundFile file;
    SF_INFO info{};
};

// Takes over what libsndfile's open gave for `info`.
Result<AudioReader> adopt_reader(SoundFile file, const SF_INFO& info) {
    AudioReader reader{std::move(file), info};
    if (!reader.file)
        return failure(std::string("cannot decode the audio: ") + sf_strerror(nullptr));
    if (reader.info.channels <= 0 || reader.info.samplerate <= 0) {
        return failure("cannot decode the audio: it has no channels or no sample rate");
    }
    if (reader.info.channels > kMostChannels) {
        return failure("cannot decode the audio: it claims " +
                       std::to_string(reader.info.channels) + " channels, more than the " +
                       std::to_string(kMostChannels) + " accepted");
    }
    return reader;
}

// `image` must outlive the reader.
Result<AudioReader> open_image(MemoryImage& image) {
    static SF_VIRTUAL_IO io{image_length, image_seek, image_read, image_write, image_tell};
    SF_INFO info{};
    SoundFile file(sf_open_virtual(&io, SFM_READ, &info, &image));
    return adopt_reader(std::move(file), info);
}

// `fd` stays open, and must outlive the reader.
Result<AudioReader> open_descriptor(int fd) {
    SF_INFO info{};
    SoundFile file = open_sound_descriptor(fd, SFM_READ, &info);
    return adopt_reader(std::move(file), info);
}

// Integer PCM of 16 bits or less: every sample is a 16-bit integer already
// (libsndfile widens 8-bit samples by a shift), and its trip through floating
// point and back is exact, so reading and writing integers gives the same
// bytes without converting every sample twice.
bool is_narrow_integer_pcm(const SF_INFO& info) {
    switch (info.format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
            return true;
        default:
            return false;
    }
}

sf_count_t read_frames(SNDFILE* file, float* frames, sf_count_t count) {
    return sf_readf_float(file, frames, count);
}

sf_count_t read_frames(SNDFILE* file, short* frames, sf_count_t count) {
    return sf_readf_short(file, frames, count);
}

// Decodes in fixed chunks straight into the writer, so a long reply never
// needs all its samples in memory at once. The frame count in a compressed
// file's header is only an estimate (MP3 especially), so reading goes on until
// the decoder has nothing more to give.
template <class Sample>
Status copy_frames(AudioReader& reader, Pcm16Writer& writer, std::uint64_t data_limit) {
    const auto frame_bytes = static_cast<std::uint64_t>(reader.info.channels) * 2;
    std::uint64_t data_bytes = 0;
    std::vector<Sample> chunk(static_cast<std::size_t>(kChunkFrames) *
                              static_cast<std::size_t>(reader.info.channels));
    for (;;) {
        const sf_count_t got = read_frames(reader.file.get(), chunk.data(), kChunkFrames);
        if (got <= 0) break;
        // A small compressed file can expand without end (silence, many
        // channels); past the WAV size fields the header would lie.
        data_bytes += static_cast<std::uint64_t>(got) * frame_bytes;
        if (data_bytes > data_limit) {
            return failure(
                "the audio is too long for a WAV file: as 16-bit PCM it needs more than " +
                std::to_string(data_limit >> 20) + " MiB");
        }
        if (auto written = writer.write(chunk.data(), got); !written) return written;
    }
    return writer.finish();
}

Status convert_to_pcm16(AudioReader& reader, int fd, std::uint64_t data_limit) {
    auto writer = Pcm16Writer::open(fd, reader.info.samplerate, reader.info.channels);
    if (!writer) return failure(writer.error());
    if (is_narrow_integer_pcm(reader.info)) return copy_frames<short>(reader, *writer, data_limit);
    return copy_frames<float>(reader, *writer, data_limit);
}

// The rewrite, written beside `target` but not yet in its place.
Result<ReplacementFile> write_wav_beside(const fs::path& target, AudioReader& reader,
                                         std::uint64_t data_limit, ReplaceOptions options) {
    auto temp = ReplacementFile::create(target, options);
    if (!temp) return failure(temp.error());
    if (auto written = convert_to_pcm16(reader, temp->fd(), data_limit); !written) {
        return failure(target.string() + ": " + written.error());
    }
    return temp;
}

Status replace_with_wav(const fs::path& target, AudioReader& reader,
                        std::uint64_t data_limit = kWavDataLimit, ReplaceOptions options = {}) {
    auto temp = write_wav_beside(target, reader, data_limit, options);
    if (!temp) return failure(temp.error());
    return temp->commit();
}

Status replace_with_bytes(const fs::path& target, std::string_view bytes, ReplaceOptions options) {
    auto temp = ReplacementFile::create(target, options);
    if (!temp) return failure(temp.error());
    if (auto written = temp->append(bytes); !written) return written;
    return temp->commit();
}

}  // namespace

Result<DecodedAudio> decode_audio(std::string_view bytes) {
    MemoryImage image{bytes};
    auto reader = open_image(image);
    if (!reader) return failure(reader.error());

    DecodedAudio audio;
    audio.sample_rate = reader->info.samplerate;
    audio.channels = reader->info.channels;
    const auto chunk_samples =
        static_cast<std::size_t>(kChunkFrames) * static_cast<std::size_t>(audio.channels);
    // The header's frame count is only a claim (see convert_to_pcm16), and a
    // hostile one: the samples grow with what decodes, nothing is reserved.
    std::size_t filled = 0;
    try {
        for (;;) {
            if (filled >= kMostDecodedSamples) {
                return failure("cannot decode the audio: it holds more than " +
                               std::to_string(kMostDecodedSamples) + " samples");
            }
            audio.samples.resize(filled + chunk_samples);
            const sf_count_t got =
                sf_readf_double(reader->file.get(), audio.samples.data() + filled, kChunkFrames);
            if (got <= 0) break;
            filled += static_cast<std::size_t>(got) * static_cast<std::size_t>(audio.channels);
        }
    } catch (const std::bad_alloc&) {
        return failure("cannot decode the audio: not enough memory");
    }
    audio.samples.resize(filled);
    return audio;
}

Status write_pcm16_wav(const fs::path& path, const DecodedAudio& audio) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid()) return failure("cannot create " + path.string() + ": " + errno_text(errno));
    auto written = write_pcm16_wav_to(fd.get(), audio);
    if (fd.close() != 0 && written) {
        return failure("cannot write " + path.string() + ": " + errno_text(errno));
    }
    if (!written) return failure(path.string() + ": " + written.error());
    return {};
}

Status rewrite_as_pcm16_wav(const fs::path& path, std::uint64_t wav_data_limit) {
    // Decoded from the file a chunk at a time, never held whole: for a long
    // file, fresh memory for all of it costs more than the conversion itself.
    struct stat info{};
    auto fd = open_regular_file(path, info);
    if (!fd) return failure(fd.error());
    auto reader = open_descriptor(fd->get());
    if (!reader) return failure(path.string() + ": " + reader.error());
    return replace_with_wav(path, *reader, wav_data_limit);
}

std::expected<WrittenAudioFile, SaveFailure> write_audio_file(std::string_view audio_data,
                                                              const fs::path& output_directory,
                                                              std::string_view filename,
                                                              FolderSync folder_sync) {
    using Kind = SaveFailure::Kind;
    const ReplaceOptions options{.sync_folder = folder_sync == FolderSync::each_file};
    if (output_directory.empty()) {
        return std::unexpected(SaveFailure{Kind::output_folder, "no output folder is set"});
    }
    std::error_code ec;
    fs::create_directories(output_directory, ec);
    if (ec) {
        return std::unexpected(SaveFailure{
            Kind::output_folder,
            "cannot create the folder " + output_directory.string() + ": " + ec.message()});
    }

    fs::path target = output_directory / (std::string(filename) + ".wav");
    MemoryImage image{audio_data};
    auto reader = open_image(image);
    if (reader) {
        auto written = write_wav_beside(target, *reader, kWavDataLimit, options);
        if (!written) return std::unexpected(SaveFailure{Kind::file, written.error()});
        return WrittenAudioFile{std::move(*written), std::move(target)};
    }
    // An undecodable reply is still kept as received, so the user can see
    // what the service sent (often a text or JSON error body).
    if (auto kept = replace_with_bytes(target, audio_data, options); !kept) {
        return std::unexpected(SaveFailure{Kind::file, reader.error() + "; " + kept.error()});
    }
    return std::unexpected(SaveFailure{Kind::file, reader.error()});
}

std::expected<fs::path, SaveFailure> save_audio_file(std::string_view audio_data,
                                                     const fs::path& output_directory,
                                                     std::string_view filename,
                                                     FolderSync folder_sync) {
    auto written = write_audio_file(audio_data, output_directory, filename, folder_sync);
    if (!written) return std::unexpected(written.error());
    if (auto committed = written->file.commit(); !committed) {
        return std::unexpected(SaveFailure{SaveFailure::Kind::file, committed.error()});
    }
    return std::move(written->target);
}

Status save_as_pcm16_wav(std::string_view audio_data, const std::filesystem::path& target) {
    MemoryImage image{audio_data};
    auto reader = open_image(image);
    if (!reader) return failure(reader.error());
    return replace_with_wav(target, *reader);
}

}  // namespace batchtool
