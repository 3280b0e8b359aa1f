#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace batchtool {

// Where a recording goes: the converted result in the output folder and the
// raw take in its STS_Inputs sub-folder, under the same file name.
struct RecordingTarget {
    std::string voice_name;                 // trimmed
    std::filesystem::path output_folder;    // `output_path`, or Recordings/{voice}
    std::filesystem::path inputs_folder;    // output_folder/STS_Inputs
    std::filesystem::path output_filepath;  // the planned output path
    std::filesystem::path input_filepath;   // the recording input path
};

// Decides the paths without touching the disk. Fails when there is no voice
// ("Please select a voice type."), when the voice name, needed as a folder
// name, is not a plain file name, or when the output name cannot be one file
// of the folder (in the words text-to-speech uses for it).
struct TargetRefusal {
    enum class Reason { no_voice, voice_not_a_folder_name, output_name_not_a_file_name } reason;
    std::string message;
};
std::expected<RecordingTarget, TargetRefusal> plan_recording_target(
    std::string_view voice_type, std::string_view output_path, std::string_view output_filename,
    std::chrono::system_clock::time_point now);

// Creates the output folder with its missing parents, then STS_Inputs.
Status make_recording_folders(const RecordingTarget& target);

// The start-up's "Recordings" folder in the working folder, where takes go
// when no output path is chosen. An entry of that name of any kind (a file,
// a link, even a dangling one) is left alone; a failure is not reported.
void make_recordings_folder();

}  // namespace batchtool
