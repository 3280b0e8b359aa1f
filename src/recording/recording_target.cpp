/*
 * Turns a voice, an optional folder and an optional file name into the paths of one take, then
 * makes the folders those paths need. Planning returns a refusal as a value, so folders need be
 * made only for an accepted target. Relative paths, the default "Recordings" among them, start
 * from the working folder.
 */
#include "recording/recording_target.h"

#include <system_error>

#include "common/text.h"
#include "common/timestamp.h"

namespace batchtool {

namespace fs = std::filesystem;

std::expected<RecordingTarget, TargetRefusal> plan_recording_target(
    std::string_view voice_type, std::string_view output_path, std::string_view output_filename,
    std::chrono::system_clock::time_point now) {
    RecordingTarget target;
    target.voice_name = std::string(trim(voice_type));
    if (target.voice_name.empty()) {
        return std::unexpected(
            TargetRefusal{TargetRefusal::Reason::no_voice, "Please select a voice type."});
    }
    if (!output_path.empty()) {
        target.output_folder = fs::path(std::string(output_path));
    } else {
        // Checked only here: with a chosen output path the voice name never becomes part of a
        // path.
        if (!is_plain_file_name(target.voice_name)) {
            return std::unexpected(TargetRefusal{
                TargetRefusal::Reason::voice_not_a_folder_name,
                "The voice name '" + target.voice_name +
                    "' cannot be used as a folder name. Choose a voice, or an output path."});
        }
        target.output_folder = fs::path("Recordings") / target.voice_name;
    }
    target.inputs_folder = target.output_folder / "STS_Inputs";
    const std::string_view name = trim(output_filename);
    // Refused before a folder is made or a sound taken: the take would be
    // recorded and paid for, and only its result found to have nowhere to go
    // (or to go outside the folder).
    if (!name.empty()) {
        if (auto problem = output_name_problem(name)) {
            return std::unexpected(TargetRefusal{TargetRefusal::Reason::output_name_not_a_file_name,
                                                 std::move(*problem)});
        }
    }
    const std::string file_name =
        name.empty() ? "output_" + timestamp_text(now) + ".wav" : std::string(name) + ".wav";
    target.output_filepath = target.output_folder / file_name;
    // Sharing the file name pairs the two: Recordings/Anna/take_1.wav has its raw take in
    // Recordings/Anna/STS_Inputs/take_1.wav.
    target.input_filepath = target.inputs_folder / target.output_filepath.filename();
    return target;
}

Status make_recording_folders(const RecordingTarget& target) {
    for (const fs::path& folder : {target.output_folder, target.inputs_folder}) {
        std::error_code ec;
        // Follows links, so a link to a folder will do. An error here also reads as false, and the
        // creation below then reports what is wrong.
        if (fs::is_directory(folder, ec)) continue;
        fs::create_directories(folder, ec);
        if (ec) return failure("cannot create the folder " + folder.string() + ": " + ec.message());
    }
    return {};
}

void make_recordings_folder() {
    std::error_code ec;
    // symlink_status() looks at the link itself; a plain exists() would take a dangling link for a
    // free name.
    if (!fs::exists(fs::symlink_status("Recordings", ec))) fs::create_directory("Recordings", ec);
}

}  // namespace batchtool
