#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace batchtool {

struct DecodedAudio {
    std::vector<double> samples;  // interleaved
    int sample_rate = 0;
    int channels = 0;
};

// Decodes a whole file image in any format libsndfile recognises.
Result<DecodedAudio> decode_audio(std::string_view bytes);

// Writes `audio` as a 16-bit PCM WAV file at its own rate and channel count.
Status write_pcm16_wav(const std::filesystem::path& path, const DecodedAudio& audio);

// Decodes the file at `path` and writes it back as 16-bit PCM WAV, through a
// file beside it that replaces it in one rename.
Status rewrite_as_pcm16_wav(const std::filesystem::path& path);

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
// never leaves a torn file. Returns the target path.
std::expected<std::filesystem::path, SaveFailure> save_audio_file(
    std::string_view audio_data, const std::filesystem::path& output_directory,
    std::string_view filename);

}  // namespace batchtool

namespace batchtool {

// Decodes a reply and puts its 16-bit PCM WAV rewrite at `target` in one
// rename. When the reply cannot be decoded or the rewrite cannot be written,
// nothing is put there and a file already at `target` stays as it was.
Status save_as_pcm16_wav(std::string_view audio_data, const std::filesystem::path& target);

}  // namespace batchtool
