// A typed text's generation without a window, through the owner that the
// program uses, against the HTTPS stand-in: its checks in their order, the
// key save, and what a generation that gets through tells and writes.
#include "tts/generation.h"

#include <chrono>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "batch_fixture.h"

namespace batchtool::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class GenerationTest : public BatchFixture {
  protected:
    GenerationTest() {
        window.set([](FakeTtsWindow::Fields& f) {
            f.key = " test-key\t";
            f.text = "Hello";
            f.output_filename = "take";
        });
    }

    // Starts one generation and waits for its end; what it told.
    Lines generate() {
        EXPECT_TRUE(generations().start_generation());
        EXPECT_TRUE(eventually([&] { return workers.running() == 0; }));
        return window.told();
    }
};

const std::string STS_WARNING =
    "warning: Warning: You have selected a language model containing 'sts'. Please select a TTS "
    "compatible language model before generating text-to-speech audio.";

struct CheckCase {
    const char* name;
    std::function<void(FakeTtsWindow::Fields&)> fault;
    Lines told;
    bool key_saved;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckOrderTest : public GenerationTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckOrderTest, TheFirstFailedCheckEndsTheGenerationBeforeAnythingIsSent) {
    const CheckCase& c = GetParam();
    window.set(c.fault);
    EXPECT_EQ(generate(), c.told);
    EXPECT_EQ(tts_requests(), 0u);
    EXPECT_EQ(window.saved_keys(), c.key_saved ? Lines{"test-key"} : Lines{});
    EXPECT_FALSE(fs::exists(out()));
}

INSTANTIATE_TEST_SUITE_P(
    Checks, CheckOrderTest,
    ::testing::Values(
        CheckCase{"AnStsModelBeforeTheKey",
                  [](FakeTtsWindow::Fields& f) {
                      f.model = "Eleven_STS_v2";
                      f.key.clear();
                  },
                  {STS_WARNING},
                  false},
        CheckCase{"ABlankKey",
                  [](FakeTtsWindow::Fields& f) {
                      f.key = " \t ";
                      f.text.clear();
                      f.model.clear();
                  },
                  {"Please enter your API key."},
                  false},
        CheckCase{"AnEmptyTextAfterTheKeyIsSaved",
                  [](FakeTtsWindow::Fields& f) {
                      f.text.clear();
                      f.voice = "Nobody";
                  },
                  {"Please enter some text."},
                  true},
        CheckCase{"AnUnknownVoice",
                  [](FakeTtsWindow::Fields& f) {
                      f.voice = "Nobody";
                      f.model.clear();
                  },
                  {"Invalid voice selection."},
                  true},
        CheckCase{"AnEmptyModel",
                  [](FakeTtsWindow::Fields& f) {
                      f.model.clear();
                      f.output_path.clear();
                  },
                  {"Invalid model selection."},
                  true},
        CheckCase{"AnEmptyOutputPath",
                  [](FakeTtsWindow::Fields& f) { f.output_path.clear(); },
                  {"Please select an output path."},
                  true},
        CheckCase{"ANameWithASlash",
                  [](FakeTtsWindow::Fields& f) { f.output_filename = "a/b"; },
                  {"The file name cannot contain \"/\"; choose the folder with \"Select Output "
                   "Path\"."},
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GenerationTest, ATextThatGetsThroughIsSentAsTypedSavedAndLogged) {
    window.set([](FakeTtsWindow::Fields& f) { f.text = " two\nlines "; });
    EXPECT_EQ(generate(),
              (Lines{"Audio file saved successfully!", "log: take.wav -  two\nlines "}));
    EXPECT_EQ(sent_texts(), Lines{" two\\nlines "});
    EXPECT_EQ(window.saved_keys(), Lines{"test-key"});
    EXPECT_EQ(file_content(out() / "take.wav").substr(0, 4), "RIFF");
}

TEST_F(GenerationTest, AnEmptyNameIsTheTimestampOfTheMomentAndAKeyNotSavedIsWarnedAbout) {
    std::tm moment{};
    moment.tm_year = 2024 - 1900;
    moment.tm_mon = 0;
    moment.tm_mday = 31;
    moment.tm_hour = 23;
    moment.tm_min = 59;
    moment.tm_sec = 59;
    moment.tm_isdst = -1;
    const auto at = std::chrono::system_clock::from_time_t(std::mktime(&moment));
    clock = [at] { return at; };
    window.set([](FakeTtsWindow::Fields& f) { f.output_filename.clear(); });
    window.fail_key_saves_with("the keyring is read-only");
    EXPECT_EQ(generate(),
              (Lines{"warning: Error: The API key could not be saved: the keyring is read-only",
                     "Audio file saved successfully!", "log: output_20240131_235959.wav - Hello"}));
    EXPECT_TRUE(fs::is_regular_file(out() / "output_20240131_235959.wav"));
}

}  // namespace
}  // namespace batchtool::testing
