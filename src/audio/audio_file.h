#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_io.h"
#include "common/result.h"

namespace batchtool {

struct DecodedAudio {
    std::vector<double> samples;  // interleaved
    int sample_rate = 0;
    int channels = 0;
};

// Bounds on what a decode may cost, whatever a file's header claims. Files
// with more channels are refused; in-memory decoding stops at
// kMostDecodedSamples; a WAV rewrite stops before its data would pass the
// 4 GiB that a WAV file's 32-bit sizes can describe.
inline constexpr int kMostChannels = 64;
inline constexpr std::size_t kMostDecodedSamples = std::size_t{1} << 27;  // 1 GiB of doubles
inline constexpr std::uint64_t kWavDataLimit = 0xFFFFFFFFull - 4096;      // room for the header

// Decodes a whole file image in any format libsndfile recognises. Memory grows
// with what is actually decoded, never with the header's frame count, and
// running out of it is a failure like any other.
Result<DecodedAudio> decode_audio(std::string_view bytes);

// Writes `audio` as a 16-bit PCM WAV file at its own rate and channel count.
Status write_pcm16_wav(const std::filesystem::path& path, const DecodedAudio& audio);

// Decodes the file at `path` and writes it back as 16-bit PCM WAV, through a
// file beside it that replaces it in one rename. A rewrite whose sample data
// would pass `wav_data_limit` bytes stops and leaves the file as it was.
Status rewrite_as_pcm16_wav(const std::filesystem::path& path,
                            std::uint64_t wav_data_limit = kWavDataLimit);

struct SaveFailure {
    enum class Kind {
        output_folder,  // the output folder could not be created
        file,           // the file could not be written, decoded or rewritten
    };
    Kind kind;
    std::string description;
};

// Saves a reply as `{output_directory}/{filename}.wav`: creates missing folders,
// then puts either the 16-bit PCM WAV rewrite of the reply or, when the reply
// cannot be decoded, the reply's bytes as received in place of the target, in
// one rename each way, so two saves of one name never interleave and a crash
// never leaves a torn file. Returns the target path. With FolderSync::by_caller
// the folder is not synced after the rename: a caller saving many files
// syncs it once after the last (see ReplaceOptions::sync_folder).
enum class FolderSync { each_file, by_caller };
std::expected<std::filesystem::path, SaveFailure> save_audio_file(
    std::string_view audio_data, const std::filesystem::path& output_directory,
    std::string_view filename, FolderSync folder_sync = FolderSync::each_file);

// save_audio_file() up to the rename: the WAV rewrite is written beside the
// target, and becomes it at file.commit(). An undecodable reply is put in
// place as received at once, and is a failure as there.
struct WrittenAudioFile {
    ReplacementFile file;
    std::filesystem::path target;
};
std::expected<WrittenAudioFile, SaveFailure> write_audio_file(
    std::string_view audio_data, const std::filesystem::path& output_directory,
    std::string_view filename, FolderSync folder_sync = FolderSync::each_file);

// Decodes a reply and puts its 16-bit PCM WAV rewrite at `target` in one
// rename. When the reply cannot be decoded or the rewrite cannot be written,
// nothing is put there and a file already at `target` stays as it was.
Status save_as_pcm16_wav(std::string_view audio_data, const std::filesystem::path& target);

}  // namespace batchtool
