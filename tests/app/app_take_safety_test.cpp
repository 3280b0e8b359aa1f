// What becomes of a take when something goes wrong around it, through the real
// window: a retake under the same name while the ended take is still being
// sent, a take whose file cannot be written, a reply that cannot be played.
// The microphone is the test sound server's pipe source, the service the
// HTTPS stand-in.
#include <sys/resource.h>

#include <QPushButton>
#include <QTest>
#include <csignal>
#include <optional>

#include "gui_support/app_fixture.h"
#include "gui_support/take_fixture.h"
#include "support/audio_fixtures.h"
#include "support/mic_feeder.h"
#include "support/take_replay.h"
#include "support/temp_folder.h"

namespace batchtool::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using TakeSafetyTest = TakeTest;

// ---- A retake under the same name ---------------------------------------------

// A fixed "Output Filename" and a service slow to accept the connection: the
// next take starts, under the same name, before the ended take's upload has
// begun. The service must still get the ended take, byte for byte.
TEST_F(TakeSafetyTest, ARetakeUnderTheSameNameNeverReplacesTheTakeBeingSent) {
    AppOptions options = default_options();
    options.service.connect_timeout = 120s;  // the held handshake is the slow set-up
    App& a = ready_app(std::move(options));
    a.output_filename.set(QStringLiteral("fixed"));
    const fs::path take_file = work / "Recordings/Rachel/STS_Inputs/fixed.wav";

    service->hold_handshakes(true);
    press_listen();
    mic->say_silence(0.2);
    mic->say(speech_samples("The first take"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return button() == START; }, kTakeLimit))
        << "the first take did not end on its own";
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->handshakes_waiting() == 1; }, kTakeLimit))
        << "the ended take's conversion never connected";
    ASSERT_TRUE(closed());
    const std::string first = file_bytes(take_file);
    ASSERT_GT(first.size(), 44u + 100 * 640);

    // The same name again, while the first take's request waits to be sent.
    press_listen();
    ASSERT_EQ(button(), STOP);
    mic->say(speech_samples("And then a second take, spoken under the very same name"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::string now = file_bytes(take_file);
            return now.size() > 44 + 10 * 640 && now != first;
        },
        kTakeLimit))
        << "the second take never wrote its file";
    press_listen();  // stopped by hand, before its own silence could send it
    ASSERT_TRUE(closed());

    service->hold_handshakes(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log_rows().isEmpty(); }, kTakeLimit))
        << "the first take's conversion did not finish: " << result().toStdString();
    EXPECT_EQ(log_rows(), QStringList{QStringLiteral("fixed.wav - fixed.wav")});
    const auto requests = sts_requests();
    EXPECT_EQ(requests.size(), 1u);
    for (const RecordedRequest& request : requests) {
        const RecordedPart* audio = part(request, "audio");
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->filename, "fixed.wav");
        EXPECT_EQ(audio->content.size(), first.size());
        EXPECT_TRUE(audio->content == first)
            << "the service got another take than the one that ended";
    }
    EXPECT_NE(file_bytes(take_file), first) << "the second take is the one kept at the path";
}

// What is wrong with a WAV file's sizes, empty when nothing is: its RIFF size
// and its data chunk's size must both account for the bytes that are there.
std::string wav_size_problem(const std::string& bytes) {
    const auto le32 = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return "no RIFF WAVE header in " + std::to_string(bytes.size()) + " bytes";
    if (le32(4) != bytes.size() - 8) return "the RIFF size disagrees with the file's";
    for (std::size_t at = 12; at + 8 <= bytes.size(); at += 8 + le32(at + 4)) {
        if (bytes.compare(at, 4, "data") != 0) continue;
        if (le32(at + 4) != bytes.size() - (at + 8)) {
            return "the data chunk counts " + std::to_string(le32(at + 4)) + " bytes of " +
                   std::to_string(bytes.size() - (at + 8));
        }
        return {};
    }
    return "no data chunk";
}

// A fixed "Output Filename", and a new take started the moment the silence
// has ended the first one, while the first take's hand-over is still due
// (the button already reads "Start Listening"): the service gets the first
// take whole, then the second, each as it was spoken.
TEST_F(TakeSafetyTest, ARetakeBeforeTheEndedTakeIsHandedOverSendsBothTakesWhole) {
    App& a = ready_app(default_options());
    a.output_filename.set(QStringLiteral("fixed"));
    const fs::path take_file = work / "Recordings/Rachel/STS_Inputs/fixed.wav";
    const auto first_speech = speech_samples("The first take");
    const auto second_speech = speech_samples("And a second one, under the very same name");

    // What the microphone had been fed when the second take started: the
    // first take lies wholly before it, the second wholly after.
    std::vector<std::int16_t> fed_before_retake;
    // Pressed in time only while the ended take waits for its hand-over; a
    // machine so busy that the window ran past it tests nothing, and the
    // first take is made again.
    for (int attempt = 0; attempt < 5 && fed_before_retake.empty(); ++attempt) {
        ASSERT_TRUE(settled());
        service->clear_requests();
        mic->forget_fed();
        press_listen();
        ASSERT_EQ(button(), STOP);
        mic->say_silence(0.2);
        mic->say(first_speech);
        ASSERT_TRUE(QTest::qWaitFor([&] { return button() == START; }, kTakeLimit))
            << "the first take did not end on its own";
        if (a.takes_held() != 1 || a.workers_running() != 0) continue;
        press_listen();
        fed_before_retake = mic->fed();
    }
    ASSERT_FALSE(fed_before_retake.empty()) << "no press came before the hand-over";
    ASSERT_EQ(button(), STOP);
    mic->say_silence(0.3);
    mic->say(second_speech);

    ASSERT_TRUE(QTest::qWaitFor([&] { return sts_requests().size() == 2; }, kTakeLimit))
        << sts_requests().size() << " takes sent";
    ASSERT_TRUE(settled());
    const auto requests = sts_requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::vector<std::int16_t> fed = mic->fed();
    const std::vector<std::int16_t> fed_since_retake(
        fed.begin() + static_cast<std::ptrdiff_t>(fed_before_retake.size()), fed.end());
    std::vector<std::vector<std::int16_t>> sent;
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "the first take" : "the second take");
        const RecordedPart* audio = part(requests[i], "audio");
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->filename, "fixed.wav");
        EXPECT_EQ(wav_size_problem(audio->content), "");
        const fs::path file = work / ("sent-" + std::to_string(i) + ".wav");
        write_file(file, audio->content);
        auto take = read_take(file);
        ASSERT_TRUE(take) << take.error();
        sent.push_back(std::move(*take));
    }
    // The first take, judged against what was fed before the retake: all of
    // its speech and the 100 frames that ended it.
    EXPECT_EQ(take_problem(fed_before_retake, work / "sent-0.wav", TakeEnd::silence), "");
    // The detector heard the first take before the second, so a replay with a
    // fresh one may judge a frame of it otherwise: the second take is what
    // was kept at the path, and its sound came after the retake.
    EXPECT_TRUE(part(requests[1], "audio")->content == file_bytes(take_file))
        << "the second take was not sent as it was kept";
    const auto second_heard = replay_take(fed_since_retake, sent[1]);
    EXPECT_TRUE(second_heard) << second_heard.error();
    EXPECT_GT(sent[1].size(), 100 * 320u) << "the second take holds no speech";
}

// ---- A take that cannot be kept ---------------------------------------------------

// A disk that is full, as far as this process's writes go: no regular file
// may grow past `bytes`. Writes past it fail with EFBIG instead of raising
// SIGXFSZ, which would end the test program.
class FileSizeLimit final {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_signal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit previous_{};
    void (*previous_signal_)(int) = SIG_DFL;
};

enum class Fault { disk_full, folder_removed };
enum class End { by_itself, by_hand, by_silence };

struct UnsavableCase {
    const char* name;
    Fault fault;
    End end;
    const char* cause;  // part of the box's text
};

class UnsavableTake : public TakeSafetyTest, public ::testing::WithParamInterface<UnsavableCase> {};

TEST_P(UnsavableTake, ShowsAnErrorNamingTheFileAndItsCauseAndSendsNothing) {
    const UnsavableCase& c = GetParam();
    App& a = ready_app(default_options());
    a.output_filename.set(QStringLiteral("lost"));
    const fs::path take = "Recordings/Rachel/STS_Inputs/lost.wav";
    // Made before any limit: espeak-ng and sox inherit it.
    const auto speech = speech_samples("These are words that no disk will keep for anyone");

    press_listen();
    ASSERT_EQ(button(), STOP);
    std::optional<FileSizeLimit> full;
    if (c.fault == Fault::disk_full) full.emplace(44 + 20 * 640);
    mic->say_silence(0.2);
    mic->say(speech);
    if (c.fault == Fault::folder_removed) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                std::error_code ec;
                return fs::file_size(work / take, ec) > 44 + 10 * 640;
            },
            kTakeLimit))
            << "the take's file did not grow";
        fs::remove_all(work / take.parent_path());
    }
    if (c.end == End::by_hand) press_listen();

    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompter->boxes().empty(); }, kTakeLimit))
        << "nobody was told";
    full.reset();
    EXPECT_EQ(button(), START);
    EXPECT_FALSE(listening(a));
    ASSERT_TRUE(closed());
    ASSERT_TRUE(settled()) << "the take was neither handed over nor dropped";
    const auto boxes = prompter->boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, QStringLiteral("error"));
    EXPECT_EQ(boxes[0].title, QStringLiteral("Error"));
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("The recording could not be saved: ")))
        << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.contains(QString::fromStdString(take.string())))
        << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.contains(QString::fromUtf8(c.cause))) << boxes[0].text.toStdString();
    EXPECT_EQ(sts_requests().size(), 0u);
    EXPECT_TRUE(log_rows().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnsavableTake,
    ::testing::Values(
        // The take ends at the first write that fails; speech would go on into nothing.
        UnsavableCase{"DiskFull", Fault::disk_full, End::by_itself, "File too large"},
        UnsavableCase{"FolderRemovedThenStoppedByHand", Fault::folder_removed, End::by_hand,
                      "removed"},
        UnsavableCase{"FolderRemovedThenEndedBySilence", Fault::folder_removed, End::by_silence,
                      "removed"}),
    [](const ::testing::TestParamInfo<UnsavableCase>& info) { return info.param.name; });

}  // namespace
}  // namespace batchtool::testing
