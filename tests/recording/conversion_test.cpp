// Speech-to-speech conversion against the HTTPS stand-in, with real speech
// sent and the reply really played through the test sound server.
#include "recording/conversion.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "audio/audio_system.h"
#include "audio/playback.h"
#include "common/executor.h"
#include "common/timestamp.h"
#include "service/catalogue.h"
#include "service/voice_service.h"
#include "support/audio_fixtures.h"
#include "support/stand_in_service.h"
#include "support/temp_folder.h"
#include "support/test_audio_system.h"

namespace batchtool::testing {
namespace {

namespace fs = std::filesystem;

const std::string KEY = "test-key";
const std::string STS_PATH = "/v1/speech-to-speech/";

// The window as a conversion sees it: fields the test sets, and every report
// noted in the order it came, the playback among them. It also holds what the
// conversions work with, so that a test can start them over it.
class FakeHost final : public ConversionFields, public ConversionSink {
  public:
    FakeHost(const StandInService& stand_in, const AudioSystem& audio)
        : FakeHost(stand_in.config(), audio) {}
    FakeHost(ServiceConfig config, const AudioSystem& audio)
        : service_(std::move(config)), audio_(audio) {}

    std::string key_text() const override { return key; }
    std::string voice_text() const override { return voice; }
    std::string model_text() const override { return model; }
    std::string output_filename_text() const override { return output_filename; }
    // A fixed instant instead of the real clock. It is static so that a test can work out the
    // expected timestamp text from the same moment without a host.
    static std::chrono::system_clock::time_point now() {
        return std::chrono::system_clock::from_time_t(1'700'000'000);
    }

    void show_result(const std::string& text) override { note("result: " + text); }
    void show_error(const std::string& title, const std::string& text) override {
        note("error " + title + ": " + text);
    }
    // Blocks until the playback is over, so "play end" comes before any report the conversion
    // makes after this call returns. A playback failure is noted as an event, which makes the
    // comparison of the event list fail and show the reason.
    void play_audio(const std::string& file_path) override {
        note("play start: " + fs::path(file_path).filename().string());
        const Status played = play_wav_file(audio_, file_path);
        note(played ? "play end" : "play failed: " + played.error());
    }
    void update_log(const std::string& filename, const std::string& text) override {
        note("log: " + filename + " | " + text);
    }

    // The conversions' owner over this window, starting its work on `workers`.
    Conversions::Parts parts(const Executor& workers) {
        // The host is passed twice, once as the fields to read and once as the sink to tell. It
        // must therefore outlive the Conversions built from these parts.
        return {service_, voices_, *this, [] { return now(); }, *this, workers};
    }

    // Asks with KEY, not with the `key` field, so a test may change the field without affecting
    // the list. The ASSERT leaves only this helper; a caller in a test body carries on with the
    // failure recorded.
    void fetch_voices() {
        auto catalogue = service_.fetch_voices(KEY);
        ASSERT_TRUE(catalogue) << catalogue.error();
        voices_.replace(std::move(catalogue->voices));
    }

    void forget_voices() { voices_.replace({}); }
    // Takes the voice list from another host, for a host whose own service cannot be asked for
    // one.
    void use_voices_of(const FakeHost& other) { voices_.replace(*other.voices_.snapshot()); }

    // Returns a copy made under the lock, so a test can go through it while a worker may still be
    // noting events.
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // These defaults pass the checks made before sending. The output filename starts empty, which
    // makes the log text a timestamp unless a test types a name.
    std::string key = KEY, voice = "Rachel", model = "sts-standard-v1", output_filename;

  private:
    // Reports may come from a worker thread while the test thread reads them, so each append holds
    // the lock.
    void note(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }

    VoiceService service_;
    const AudioSystem& audio_;
    VoiceMap voices_;
    // Mutable because events() is const and still has to lock.
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// A conversion run on the calling thread, as a regeneration runs it.
void send_audio(FakeHost& host, const std::string& input_filepath,
                const std::string& output_filepath, bool regenerate = false) {
    // The parts need an executor even though run() does its work on the calling thread.
    Executor workers(nullptr);
    // The temporary lives to the end of the full expression, so the conversion has finished before
    // its owner goes.
    Conversions(host.parts(workers)).run(input_filepath, output_filepath, regenerate);
}

class ConversionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(audio->wait_open()) << audio->error();
        fs::create_directories(inputs());
        // Works on a copy, because some tests remove or replace the recording and the generated
        // speech file must not change under them.
        fs::copy_file(make_speech_file("Convert me please", AudioFormat::wav_pcm16, 16000),
                      recording());
        host.fetch_voices();
        service.clear_requests();
    }

    fs::path inputs() const { return folder / "Narrator" / "STS_Inputs"; }
    // Has the same file name as output() but lies one folder deeper, so sending the recording and
    // saving the reply cannot touch the same file.
    fs::path recording() const { return inputs() / "take 1.wav"; }
    fs::path output() const { return folder / "Narrator" / "take 1.wav"; }

    // Runs a conversion with standard output captured; returns what it printed.
    std::string convert(const std::string& output_filepath, bool regenerate = false) {
        ::testing::internal::CaptureStdout();
        // The conversion prints on this same thread, so all its lines are written before the
        // capture is read on the next line.
        send_audio(host, recording().string(), output_filepath, regenerate);
        return ::testing::internal::GetCapturedStdout();
    }

    AudioSystem* audio = &test_audio_system();
    TempFolder folder;
    StandInService service;
    // Declared after `audio` and `service` because it is built from both, and members are
    // initialised in declaration order. It is also destroyed before them.
    FakeHost host{service, *audio};
};

TEST_F(ConversionTest, SendsTheRecordingThenSavesPlaysReportsAndLogsInThatOrder) {
    host.output_filename = "take 1";
    const std::string printed = convert(output().string());

    // The request: one speech-to-speech POST with the three parts in order.
    ASSERT_EQ(service.requests().size(), 1u);
    const RecordedRequest r = service.requests().front();
    EXPECT_EQ(r.method, "POST");
    // The host holds the name "Rachel", but the path must carry the id that the voice list gives
    // for it.
    EXPECT_EQ(r.path, STS_PATH + "voice-rachel-01");
    EXPECT_EQ(sent_key(r), KEY);
    ASSERT_EQ(r.parts.size(), 3u);
    // Each entry is name, file name, content type, content. The two plain form fields have neither
    // a file name nor a type; only the audio part has them.
    const std::vector<RecordedPart> expected = {
        {"model_id", "", "", "sts-standard-v1"},
        {"voice_settings", "", "", std::string(STS_VOICE_SETTINGS)},
        {"audio", "take 1.wav", "audio/wav", file_content(recording())},
    };
    // The ASSERT on the size above makes these three indexes valid. The content is compared inside
    // EXPECT_TRUE so that a mismatch does not print a whole WAV file.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.parts[i].name, expected[i].name) << i;
        EXPECT_EQ(r.parts[i].filename, expected[i].filename) << i;
        EXPECT_EQ(r.parts[i].content_type, expected[i].content_type) << i;
        EXPECT_TRUE(r.parts[i].content == expected[i].content) << i;
    }

    // The four diagnostic lines, the key masked.
    const std::string url = service.base_url() + STS_PATH + "voice-rachel-01";
    // The voice settings are a JSON text held as a string within the form data, hence the quotes
    // escaped once more. The audio part is shown by name, path and type instead of by its bytes.
    EXPECT_EQ(printed,
              "Sending request to voice service API\n"
              "URL: " +
                  url +
                  "\n"
                  "Headers: {\"" +
                  key_header_name() +
                  "\": \"********\"}\n"
                  "Form Data: {\"model_id\": \"sts-standard-v1\", \"voice_settings\": "
                  "\"{\\\"stability\\\": 0.5, \\\"similarity_boost\\\": 1.0, \\\"style\\\": "
                  "0.0, \\\"use_speaker_boost\\\": false}\", \"audio\": (\"take 1.wav\", \"" +
                  recording().string() + "\", \"audio/wav\")}\n");

    // A 16-bit PCM WAV, played before the success text, logged after it.
    const auto info = read_audio_info(output());
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->major_format, SF_FORMAT_WAV);
    EXPECT_EQ(info->subtype, SF_FORMAT_PCM_16);
    // Comparing the complete list also rules out extra reports. In the log entry, "take 1.wav" is
    // the output's file name and "take 1" is the text typed by the user.
    EXPECT_EQ(host.events(), (std::vector<std::string>{
                                 "play start: take 1.wav",
                                 "play end",
                                 "result: Audio file take 1.wav saved successfully!",
                                 "log: take 1.wav | take 1",
                             }));
    // A conversion must leave its input in place.
    EXPECT_TRUE(fs::exists(recording()));
}

TEST_F(ConversionTest, ABusyServiceIsWaitedForAndTheWholeRecordingIsSentAgain) {
    std::vector<long long> slept;
    ServiceConfig config = service.config();
    // Replaces the real wait, so the test takes no time over it and can check the lengths asked
    // for. The lambda refers to `slept`, which is declared before the host that ends up holding
    // it.
    config.busy_retry.sleep = [&](std::chrono::milliseconds wait) {
        slept.push_back(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
    };
    // The fixture's host already has its service, so a changed retry setting needs a host of its
    // own.
    FakeHost busy_host(std::move(config), *audio);
    busy_host.fetch_voices();
    busy_host.output_filename = "take 1";
    service.clear_requests();
    // Two replies of HTTP 429 asking for 3 seconds, then normal service: that makes three requests
    // with two waits between them, {3, 3}.
    service.set_busy_replies(2, 429, 3);

    ::testing::internal::CaptureStdout();
    send_audio(busy_host, recording().string(), output().string());
    ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(slept, (std::vector<long long>{3, 3}));
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const RecordedRequest& r : requests) {
        ASSERT_EQ(r.parts.size(), 3u);
        // Checked for each attempt, since a retry that did not go back to the start of the
        // recording would send an empty or shortened part.
        EXPECT_TRUE(r.parts[2].content == file_content(recording()));
    }
    const std::string wait_text =
        "result: The voice service asked to wait (HTTP 429): sending the recording again in 3 s.";
    EXPECT_EQ(busy_host.events(), (std::vector<std::string>{
                                      wait_text,
                                      wait_text,
                                      "play start: take 1.wav",
                                      "play end",
                                      "result: Audio file take 1.wav saved successfully!",
                                      "log: take 1.wav | take 1",
                                  }));
}

TEST_F(ConversionTest, TheKeyIsNeverPrinted) {
    const std::string key = "sk-very-secret-0123456789";
    service.set_api_key(key);
    host.key = key;
    const std::string printed = convert(output().string());
    // Shows that this key was really used; otherwise its absence from the output would prove
    // nothing.
    EXPECT_EQ(sent_key(service.requests().front()), key);
    EXPECT_EQ(printed.find(key), std::string::npos) << printed;
    // Looks for the beginning alone as well, to catch a key printed in part.
    EXPECT_EQ(printed.find("sk-"), std::string::npos) << printed;
    // The mask is eight asterisks for a key of 25 characters, so its length tells nothing about
    // the key's. KEY has eight characters itself and could not show this.
    EXPECT_NE(printed.find("Headers: {\"" + key_header_name() + "\": \"********\"}"),
              std::string::npos)
        << printed;
}

TEST_F(ConversionTest, ARegenerationReportsSoAndAddsNoLogEntry) {
    // A regeneration replaces an existing file. The last check compares against this text to see
    // that the replacement took place.
    write_file(output(), "the earlier take");
    convert(output().string(), true);
    EXPECT_EQ(host.events(), (std::vector<std::string>{
                                 "play start: take 1.wav",
                                 "play end",
                                 "result: Audio file take 1.wav regenerated successfully!",
                             }));
    EXPECT_NE(file_content(output()), "the earlier take");
}

// A take handed over: sent on a worker from the descriptor opened at the
// hand-over, into the output path it was handed over with, never one made
// from the recording's name.
TEST_F(ConversionTest, AHandedOverTakeIsSentFromItsDescriptorIntoItsOwnOutputPath) {
    // Named differently from the recording, so an output path derived from "take 1.wav" would show
    // up as a file at output().
    const fs::path planned = folder / "Narrator" / "planned.wav";
    host.output_filename = "planned";
    auto opened = open_recording(recording());
    ASSERT_TRUE(opened) << opened.error();
    // Read before the file is replaced, to have the original bytes for the comparison at the end.
    const std::string sent = file_content(recording());
    // Once handed over, the name may hold another take.
    fs::remove(recording());
    // The old file was removed first, so this creates a new one under the same name. Writing into
    // the old file would have changed what the open descriptor reads.
    write_file(recording(), "another take");
    {
        Executor workers(nullptr);
        // Declared after the executor and so destroyed before it; join() has already waited for
        // the work by then.
        Conversions conversions(host.parts(workers));
        ::testing::internal::CaptureStdout();
        // Gives the descriptor up to the conversion. The capture of standard output is already on,
        // since the worker may print at once.
        ASSERT_TRUE(conversions.start(recording().string(), std::move(opened), planned.string()));
        // The reply, the events and the printed lines are complete only after this wait.
        workers.join();
        ::testing::internal::GetCapturedStdout();
    }
    EXPECT_TRUE(fs::exists(planned));
    EXPECT_FALSE(fs::exists(output()));
    ASSERT_EQ(service.requests().size(), 1u);
    ASSERT_EQ(service.requests().front().parts.size(), 3u);
    EXPECT_TRUE(service.requests().front().parts[2].content == sent);
    EXPECT_EQ(host.events().back(), "log: planned.wav | planned");
}

// ---- One outcome per conversion, through its owner ---------------------------

struct OutcomeCase {
    const char* name;
    // Runs between opening the recording and starting the conversion, so it can either upset the
    // service or put a failure in place of the opened recording.
    std::function<void(StandInService&, Result<UniqueFd>& recording)> spoil;
    // Only the start of the event is compared, because some errors go on with details that the
    // case does not fix.
    const char* outcome_start;
    // GoogleTest finds this by argument-dependent lookup. Without it a failing case would be
    // described by the raw bytes of the struct.
    friend void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }
};

class ConversionOutcomeTest : public ConversionTest,
                              public ::testing::WithParamInterface<OutcomeCase> {};

// Whatever happens, the window is told the end of a handed-over take once:
// the error box or the success on the result line, never both nor two.
TEST_P(ConversionOutcomeTest, TheOutcomeReachesTheSinkOnce) {
    const OutcomeCase& c = GetParam();
    host.output_filename = "take 1";
    Result<UniqueFd> opened = open_recording(recording());
    ASSERT_TRUE(opened) << opened.error();
    c.spoil(service, opened);
    {
        Executor workers(nullptr);
        Conversions conversions(host.parts(workers));
        ::testing::internal::CaptureStdout();
        // Expected to be accepted in each case, "NotOpened" included: a recording that could not
        // be opened is reported through the sink, not by a refusal to start.
        ASSERT_TRUE(conversions.start(recording().string(), std::move(opened), output().string()));
        workers.join();
        ::testing::internal::GetCapturedStdout();
    }
    std::vector<std::string> outcomes;
    for (const std::string& event : host.events()) {
        // Waiting texts also use the result line, so "result: " alone would count them as
        // outcomes. The longer prefix picks out the success text.
        if (event.starts_with("error ") || event.starts_with("result: Audio file")) {
            outcomes.push_back(event);
        }
    }
    ASSERT_EQ(outcomes.size(), 1u) << ::testing::PrintToString(host.events());
    EXPECT_TRUE(outcomes[0].starts_with(c.outcome_start)) << outcomes[0];
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits. "ReplyIsNotAudio" differs from "Refused" in its stage: the request succeeds and the
// saving fails.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ConversionOutcomeTest,
    ::testing::Values(OutcomeCase{"Saved", [](StandInService&, Result<UniqueFd>&) {},
                                  "result: Audio file take 1.wav saved successfully!"},
                      OutcomeCase{
                          "NotOpened",
                          [](StandInService&, Result<UniqueFd>& r) { r = failure("it was gone"); },
                          "error Error: Failed to convert audio: it was gone"},
                      OutcomeCase{"Refused",
                                  [](StandInService& s, Result<UniqueFd>&) {
                                      s.set_misbehaviour(Misbehaviour::unauthorized);
                                  },
                                  "error Error: Failed to convert audio: "},
                      OutcomeCase{"ReplyIsNotAudio",
                                  [](StandInService& s, Result<UniqueFd>&) {
                                      s.set_audio_reply("{\"detail\": \"quota exceeded\"}");
                                  },
                                  "error Error: Failed to save the converted audio: "}),
    [](const auto& info) { return std::string(info.param.name); });

struct LogTextCase {
    const char* name;
    const char* typed;
    // True when the typed text counts as no name and the log should show the fixed clock's time
    // instead.
    bool timestamp;
    friend void PrintTo(const LogTextCase& c, std::ostream* os) { *os << c.name; }
};

class ConversionLogTextTest : public ConversionTest,
                              public ::testing::WithParamInterface<LogTextCase> {};

TEST_P(ConversionLogTextTest, TheLogTextIsTheNameAsTypedOrTheTimestamp) {
    host.output_filename = GetParam().typed;
    convert(output().string());
    const std::string text =
        GetParam().timestamp ? timestamp_text(FakeHost::now()) : std::string(GetParam().typed);
    // The file name part comes from the output path and stays "take 1.wav" whatever was typed. The
    // log entry is the last event of a successful conversion.
    EXPECT_EQ(host.events().back(), "log: take 1.wav | " + text);
}

// Blanks are looked at only to decide whether a name was typed. "  take 1 \t" is logged with its
// blanks, while three spaces are treated like an empty field.
INSTANTIATE_TEST_SUITE_P(Texts, ConversionLogTextTest,
                         ::testing::Values(LogTextCase{"BlanksAroundKept", "  take 1 \t", false},
                                           LogTextCase{"OnlyBlanks", "   ", true},
                                           LogTextCase{"Empty", "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Checks before anything is sent -------------------------------------------

struct CheckCase {
    const char* name;
    std::function<void(FakeHost&)> spoil;
    // The whole message, compared exactly, unlike the prefixes used for the outcomes and failures.
    const char* message;
    friend void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }
};

class ConversionCheckTest : public ConversionTest,
                            public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ConversionCheckTest, StopsBeforeAnythingIsPrintedOrSent) {
    // An earlier file at the output path lets the test show that a stopped conversion does not
    // touch it.
    write_file(output(), "the earlier take");
    GetParam().spoil(host);
    const std::string printed = convert(output().string());
    EXPECT_EQ(host.events(),
              std::vector<std::string>{std::string("error Error: ") + GetParam().message});
    // The diagnostic lines must not appear either, so the checks have to come before the printing
    // as well as before the sending.
    EXPECT_EQ(printed, "");
    EXPECT_EQ(service.requests().size(), 0u);
    EXPECT_EQ(file_content(output()), "the earlier take");
}

// The voice is looked up exactly as typed, so "Rachel " is unknown. With both fields wrong only
// the voice is reported, which fixes the order of the two checks and shows that the first failure
// ends the run.
INSTANTIATE_TEST_SUITE_P(
    Checks, ConversionCheckTest,
    ::testing::Values(CheckCase{"NoVoiceListYet", [](FakeHost& h) { h.forget_voices(); },
                                "Invalid voice type selected."},
                      CheckCase{"VoiceWithTrailingBlank", [](FakeHost& h) { h.voice = "Rachel "; },
                                "Invalid voice type selected."},
                      CheckCase{"UnknownVoiceAndEmptyModel",
                                [](FakeHost& h) {
                                    h.voice = "Nobody";
                                    h.model = "";
                                },
                                "Invalid voice type selected."},
                      CheckCase{"EmptyModel", [](FakeHost& h) { h.model = ""; },
                                "Invalid language model selected."}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Failures: an error box, and nothing written, played or logged -------------

struct FailureCase {
    const char* name;
    std::function<void(StandInService&, FakeHost&, const fs::path& recording)> spoil;
    const char* message_start;
    // Whether a request must have reached the service. It is false where the recording cannot be
    // read, since that has to be found before sending.
    bool sent;
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class ConversionFailureTest : public ConversionTest,
                              public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConversionFailureTest, LeavesTheEarlierFileAsItWas) {
    const FailureCase& c = GetParam();
    write_file(output(), "the earlier take");
    c.spoil(service, host, recording());
    convert(output().string());

    const auto events = host.events();
    // A single event means the error box was shown with no playback, success text or log entry
    // beside it.
    ASSERT_EQ(events.size(), 1u) << ::testing::PrintToString(events);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(events[0].rfind(std::string("error Error: ") + c.message_start, 0), 0u) << events[0];
    // libcurl sends a request once more when a kept connection turns out to
    // be closed before any reply, so a dropped connection may count twice.
    if (c.sent) {
        EXPECT_GE(service.count("POST", STS_PATH), 1u);
    } else {
        EXPECT_EQ(service.count("POST", STS_PATH), 0u);
    }
    EXPECT_EQ(file_content(output()), "the earlier take");
    // The folder must hold just what was there before, so a partly written or temporary file left
    // beside the output would fail here.
    EXPECT_EQ(entry_names(output().parent_path()),
              (std::vector<std::string>{"STS_Inputs", "take 1.wav"}));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ConversionFailureTest,
    ::testing::Values(FailureCase{"Refused",
                                  [](StandInService& s, FakeHost&, const fs::path&) {
                                      s.set_misbehaviour(Misbehaviour::unauthorized);
                                  },
                                  "Failed to convert audio: ", true},
                      FailureCase{"ServerError",
                                  [](StandInService& s, FakeHost&, const fs::path&) {
                                      s.set_misbehaviour(Misbehaviour::server_error);
                                  },
                                  "Failed to convert audio: ", true},
                      FailureCase{"DroppedConnection",
                                  [](StandInService& s, FakeHost&, const fs::path&) {
                                      s.set_misbehaviour(Misbehaviour::drop_connection);
                                  },
                                  "Failed to convert audio: ", true},
                      FailureCase{"ReplyIsNotAudio",
                                  [](StandInService& s, FakeHost&, const fs::path&) {
                                      // A successful reply whose body is JSON gets past the
                                      // sending and fails when it is to be saved as audio, hence
                                      // the other message.
                                      s.set_audio_reply("{\"detail\": \"quota exceeded\"}");
                                  },
                                  "Failed to save the converted audio: ", true},
                      FailureCase{
                          "RecordingGone",
                          [](StandInService&, FakeHost&, const fs::path& r) { fs::remove(r); },
                          "Failed to convert audio: cannot read the recording ", false},
                      FailureCase{"RecordingIsAFolder",
                                  [](StandInService&, FakeHost&, const fs::path& r) {
                                      // Puts a folder under the recording's name. Linux lets a
                                      // folder be opened for reading and fails only at the read,
                                      // so success in opening is not enough.
                                      fs::remove(r);
                                      fs::create_directory(r);
                                  },
                                  "Failed to convert audio: cannot read the recording ", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConversionTest, AnEmptyKeyIsStillSentAsAnEmptyHeaderValue) {
    // The request's head exactly as sent: the stand-in's HTTP library would
    // not show a header line with an empty value.
    RawHeadCatcher catcher;
    FakeHost host(catcher.config(), *audio);
    // The voices come from the fixture's host, reached through `this`, because fetching them here
    // would send a request to the catcher and add a second head.
    host.use_voices_of(this->host);
    host.key = "";
    ::testing::internal::CaptureStdout();
    send_audio(host, recording().string(), output().string(), false);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const auto heads = catcher.heads();
    ASSERT_EQ(heads.size(), 1u);
    // The colon is part of what is matched, so a longer header name with the same beginning does
    // not count.
    const std::string name = key_header_name() + ":";
    std::vector<std::string> key_lines;
    for (const std::string& line : heads[0]) {
        // The length is tested first because std::equal reads as many characters from the line as
        // the name has. Letter case is ignored, as it is in HTTP header names.
        if (line.size() >= name.size() &&
            std::equal(name.begin(), name.end(), line.begin(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
            key_lines.push_back(line);
        }
    }
    ASSERT_EQ(key_lines.size(), 1u) << "the key header is sent once";
    // Starts just after the colon and accepts blanks alone: "name: " passes, "name: x" does not.
    EXPECT_EQ(key_lines[0].find_first_not_of(" \t", name.size()), std::string::npos)
        << "sent with a value: " << key_lines[0];
    const auto events = host.events();
    ASSERT_EQ(events.size(), 1u);
    // The conversion ends in an error here, but only after the request was sent, so an empty key
    // is not stopped by the earlier checks.
    EXPECT_EQ(events[0].rfind("error Error: Failed to convert audio: ", 0), 0u) << events[0];
    // An empty key is printed as an empty string and not as asterisks, so the output shows that
    // none was set.
    EXPECT_NE(printed.find("Headers: {\"" + key_header_name() + "\": \"\"}"), std::string::npos)
        << printed;
}

}  // namespace
}  // namespace batchtool::testing
