#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace batchtool::testing {

enum class AudioFormat { wav_pcm16, wav_float, mp3, ogg_vorbis, flac };

// Speech spoken by espeak-ng and converted by sox (lame for MP3), cached per
// arguments in a temporary folder for the life of the process. `seconds` 0
// keeps the spoken length; a positive value pads or trims to that length.
// A tool that fails throws std::runtime_error, which GoogleTest reports as a
// failure of the test that asked.
std::string make_speech(std::string_view text, AudioFormat format, int sample_rate = 22050,
                        int channels = 1, double seconds = 0);
std::filesystem::path make_speech_file(std::string_view text, AudioFormat format,
                                       int sample_rate = 22050, int channels = 1,
                                       double seconds = 0);

struct AudioInfo {
    int major_format;  // SF_FORMAT_TYPEMASK part
    int subtype;       // SF_FORMAT_SUBMASK part
    int sample_rate;
    int channels;
    long long frames;  // counted by decoding, not taken from the header
};

// Opened with libsndfile.
Result<AudioInfo> read_audio_info(const std::filesystem::path& file);

// Runs a program found on PATH with these arguments (no shell) and waits for it.
Status run_program(const std::vector<std::string>& argv);

Result<std::string> read_file(const std::filesystem::path& file);

}  // namespace batchtool::testing
