// Where a take and its conversion go, decided from the voice, the output path
// and the output file name.
#include "recording/recording_target.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/text.h"
#include "common/timestamp.h"
#include "support/temp_folder.h"

namespace batchtool {
namespace {

namespace fs = std::filesystem;

// One fixed moment goes into both the planning call and the expected text, so a name built from
// the time can be compared exactly whenever the test runs.
const auto NOW = std::chrono::system_clock::from_time_t(1700000000);

// Expected paths are compared as strings, so a row pins the spelling of a path, not merely the
// file it leads to: a relative "out" has to stay relative.
struct PathCase {
    std::string name;
    std::string voice, output_path, output_filename;
    std::string output_filepath, input_filepath;  // "{ts}" stands for the timestamp text
};

// Replaces the first "{ts}" and returns text without one unchanged, so rows with a plain name pass
// through the same call. The 4 is the length of the mark itself; a second mark in one path would
// stay as it is.
std::string with_timestamp(std::string text) {
    const auto at = text.find("{ts}");
    if (at != std::string::npos) text.replace(at, 4, timestamp_text(NOW));
    return text;
}

class TargetPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(TargetPaths, PlannedOutputAndRecordingInput) {
    const PathCase& c = GetParam();
    const auto target = plan_recording_target(c.voice, c.output_path, c.output_filename, NOW);
    // Fatal, because the lines below read through the result, which holds no target after a
    // refusal.
    ASSERT_TRUE(target) << target.error().message;
    EXPECT_EQ(target->output_filepath.string(), with_timestamp(c.output_filepath));
    EXPECT_EQ(target->input_filepath.string(), with_timestamp(c.input_filepath));
}

// The last row uses a voice with a slash, which could not be a folder name. It is accepted because
// a given output path replaces the voice folder, so the voice plays no part in either path. The
// row names become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Paths, TargetPaths,
    ::testing::Values(PathCase{"NoOutputPathUsesTheVoiceFolderInRecordings", "Narrator", "", "take",
                               "Recordings/Narrator/take.wav",
                               "Recordings/Narrator/STS_Inputs/take.wav"},
                      PathCase{"BlanksAroundVoiceAndNameAreTrimmed", "  Narrator\t", "",
                               "  my take  ", "Recordings/Narrator/my take.wav",
                               "Recordings/Narrator/STS_Inputs/my take.wav"},
                      PathCase{"NoNameGivesATimestampedName", "Narrator", "", "   ",
                               "Recordings/Narrator/output_{ts}.wav",
                               "Recordings/Narrator/STS_Inputs/output_{ts}.wav"},
                      PathCase{"OutputPathIsTakenAsTyped", "Narrator", "/srv/out put", "take",
                               "/srv/out put/take.wav", "/srv/out put/STS_Inputs/take.wav"},
                      PathCase{"AnyVoiceNameWhenTheOutputPathIsSet", "a/b", "out", "x", "out/x.wav",
                               "out/STS_Inputs/x.wav"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

struct RefusalCase {
    std::string name;
    std::string voice;
    TargetRefusal::Reason reason;
    // Last and with a default, so that rows about the voice can leave it out; "take" is an
    // acceptable name, which leaves the voice as the one cause of the refusal.
    std::string output_filename = "take";
};

class TargetRefusals : public ::testing::TestWithParam<RefusalCase> {};

// The voice is checked first, then the name; the first refusal is the one told.
TEST_P(TargetRefusals, AVoiceOrANameThatCannotBeUsed) {
    const RefusalCase& c = GetParam();
    // The output path stays empty so that the voice has to serve as a folder name; with a path
    // set, the voice is not held to that rule.
    const auto target = plan_recording_target(c.voice, "", c.output_filename, NOW);
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error().reason, c.reason);
    // The expected reason picks the check on the wording: a fixed sentence, a text that quotes the
    // voice, or the exact text of another function.
    switch (c.reason) {
        case TargetRefusal::Reason::no_voice:
            EXPECT_EQ(target.error().message, "Please select a voice type.");
            break;
        case TargetRefusal::Reason::voice_not_a_folder_name:
            EXPECT_NE(target.error().message.find(c.voice), std::string::npos)
                << target.error().message;
            break;
        // The name is trimmed before the comparison, so " .. " is judged as "..". If
        // output_name_problem found nothing wrong, the expected text would become "accepted" and
        // the mismatch would show that the two rules disagree.
        case TargetRefusal::Reason::output_name_not_a_file_name:
            // The words text-to-speech refuses the same name with.
            EXPECT_EQ(target.error().message,
                      output_name_problem(trim(c.output_filename)).value_or("accepted"));
            break;
    }
}

// The last two rows are wrong in both voice and name, and expect the voice's reason; they fail if
// the order of the checks is swapped.
INSTANTIATE_TEST_SUITE_P(
    Refusals, TargetRefusals,
    ::testing::Values(
        RefusalCase{"Empty", "", TargetRefusal::Reason::no_voice},
        RefusalCase{"OnlyBlanks", " \t ", TargetRefusal::Reason::no_voice},
        RefusalCase{"Slash", "../etc", TargetRefusal::Reason::voice_not_a_folder_name},
        RefusalCase{"Backslash", "a\\b", TargetRefusal::Reason::voice_not_a_folder_name},
        RefusalCase{"DotDot", "..", TargetRefusal::Reason::voice_not_a_folder_name},
        RefusalCase{"Dot", ".", TargetRefusal::Reason::voice_not_a_folder_name},
        RefusalCase{"NameIntoASubFolder", "Narrator",
                    TargetRefusal::Reason::output_name_not_a_file_name, "sub/take6"},
        RefusalCase{"NameThatIsDotDot", "Narrator",
                    TargetRefusal::Reason::output_name_not_a_file_name, " .. "},
        RefusalCase{"NoVoiceBeforeABadName", "", TargetRefusal::Reason::no_voice, "../x"},
        RefusalCase{"BadVoiceFolderBeforeABadName", "../etc",
                    TargetRefusal::Reason::voice_not_a_folder_name, "../x"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// Neither "a" nor "b" exists beforehand, and finding the innermost folder proves that its parents
// were made too. The second call stands for a later take into the same place, which must not fail
// because the folders are there.
TEST(RecordingFolders, CreatedWithTheirParents) {
    testing::TempFolder folder;
    const auto target = plan_recording_target("V", (folder.path() / "a" / "b").string(), "t", NOW);
    ASSERT_TRUE(target);
    ASSERT_TRUE(make_recording_folders(*target));
    EXPECT_TRUE(fs::is_directory(folder.path() / "a" / "b" / "STS_Inputs"));
    EXPECT_TRUE(make_recording_folders(*target)) << "existing folders are fine";
}

// A regular file sits where the output folder should be, so no folder can be made at that path or
// below it. Planning still succeeds; the obstacle shows when the folders are made.
TEST(RecordingFolders, AFileInTheWayIsAFailureNamingTheFolder) {
    testing::TempFolder folder;
    // The stream is a temporary, closed at the end of this statement, so the file is in place
    // before the folders are attempted.
    std::ofstream(folder.path() / "out") << "x";
    const auto target = plan_recording_target("V", (folder.path() / "out").string(), "t", NOW);
    ASSERT_TRUE(target);
    const Status made = make_recording_folders(*target);
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().find((folder.path() / "out").string()), std::string::npos)
        << made.error();
}

}  // namespace
}  // namespace batchtool
