// Single text-to-speech generation through the real window, against the HTTPS
// stand-in, and the output log that it fills.
#include <sndfile.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <ctime>
#include <fstream>
#include <future>

#include "gui_support/app_fixture.h"
#include "settings/key_store.h"
#include "support/audio_fixtures.h"

namespace batchtool::testing {
namespace {

namespace fs = std::filesystem;

const QString SAVED = QStringLiteral("Audio file saved successfully!");
const std::string TTS_PATH = "/v1/text-to-speech/";

// The moment whose local time is 2024-01-31 23:59:59, whatever the time zone.
std::chrono::system_clock::time_point end_of_january() {
    // The fields are read as local time: years count from 1900 and months from 0, so 124, 0 and 31
    // mean 31 January 2024. Formatting the result back as local time gives the same digits in each
    // zone, which is what lets a test expect the fixed name output_20240131_235959.wav.
    std::tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 31;
    local.tm_hour = 23;
    local.tm_min = 59;
    local.tm_sec = 59;
    // A negative value makes mktime work out itself whether daylight saving applies. The zero left
    // by the initialiser would claim standard time, and the hour would shift in a zone that has
    // summer time in January.
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

// A failed read becomes text of its own, so a comparison with the expected content fails and
// prints the reason instead of ending the test at the read.
std::string file_content(const fs::path& file) {
    auto content = read_file(file);
    return content ? *content : std::string("<unreadable: ") + content.error() + ">";
}

// A credential store that starts empty and notes every save, handing it on to
// the desktop's store when it has one. The desktop store's entry is shared by
// every program of the session, so a test never reads a key from it at start.
class NotingKeyStore final : public KeyStore {
  public:
    explicit NotingKeyStore(std::unique_ptr<KeyStore> desktop = nullptr)
        : desktop_(std::move(desktop)) {}
    Result<std::string> load() override { return std::string(); }
    // The key is noted before it is handed on, so saved() counts attempts, including those the
    // desktop's store turns down. The lock covers the list alone and is released before the
    // desktop's save, which may take long; saved() never waits for that.
    Status save(std::string_view key) override {
        {
            std::lock_guard lock(mutex_);
            saved_.emplace_back(key);
        }
        return desktop_ ? desktop_->save(key) : Status{};
    }
    std::vector<std::string> saved() const {
        std::lock_guard lock(mutex_);
        return saved_;
    }

  private:
    std::unique_ptr<KeyStore> desktop_;
    // Mutable because saved() is const and still has to lock. That method returns a copy, so the
    // caller can compare the list after the lock is gone.
    mutable std::mutex mutex_;
    std::vector<std::string> saved_;
};

// A credential store that refuses every save.
class RefusingKeyStore final : public KeyStore {
  public:
    // Loading succeeds with an empty key, so the refusal below is the sole failure that a test
    // using this store can meet.
    Result<std::string> load() override { return std::string(); }
    Status save(std::string_view) override {
        return std::unexpected(std::string("the keyring is read-only"));
    }
};

// Drives one generation from filled fields to log row. options() supplies the fixed clock and the
// noting store, ready_app() starts the window and fills the fields, and generate() clicks and
// waits. The other helpers use `app` or `service`, so those that touch the window need start_app()
// or ready_app() to have run first.
class GenerationTest : public AppTest {
  protected:
    // The store is taken from the member at the time of the call. A test that wants another
    // NotingKeyStore has to assign it before calling this, or the window keeps the earlier one.
    AppOptions options() {
        AppOptions o = default_options();
        o.clock = [] { return end_of_january(); };
        o.key_store = key_store;
        return o;
    }

    // Shared with the window through the options, so the test can still ask for the saved keys
    // while the application holds the same object.
    std::shared_ptr<NotingKeyStore> key_store = std::make_shared<NotingKeyStore>();

    // A window with the lists fetched, a voice, a TTS model, an output folder
    // and a text, ready for "Generate Audio".
    App& ready_app(AppOptions o) {
        // The key comes first because the voice and model choices depend on the lists it fetches.
        // The requests are cleared last, so later counts hold just what the test itself causes.
        // The check is an EXPECT because a fatal assertion needs a function that returns void.
        App& a = start_app(std::move(o));
        a.api_key.set(QStringLiteral("test-key"));
        EXPECT_TRUE(lists_fetched());
        a.voice_type.set(QStringLiteral("Rachel"));
        a.language_model.set(QStringLiteral("tts-standard-v1"));
        a.output_path.set(QString::fromStdString(out().string()));
        a.output_filename.set(QStringLiteral("take"));
        set_text("Hello there");
        service->clear_requests();
        return a;
    }
    App& ready_app() { return ready_app(options()); }

    // Just a path: nothing here creates the folder. Tests that need earlier files make it
    // themselves, and others check that a refused generation has not made it.
    fs::path out() const { return work / "out"; }

    void set_text(const QString& text) { app->text_entry_box->setPlainText(text); }

    // Presses "Generate Audio" and waits for the worker's last message. A
    // success is followed by its log row, which is waited for too.
    QString generate() {
        // An old message would end the wait below at once and be returned as this run's result, so
        // the line is emptied before the click. The row count is taken before it too, as the row
        // could otherwise be counted already.
        app->result_label->clear();
        const int rows = app->log_listbox->count();
        QTest::mouseClick(app->generate_button, Qt::LeftButton);
        EXPECT_TRUE(wait_until([&] { return !result().isEmpty(); }));
        if (result() == SAVED) {
            // Waits for growth, so it suits a log below its limit of 100 rows; with a full log the
            // count would stay at 100 and the wait would run out.
            EXPECT_TRUE(wait_until([&] { return log_rows().size() > rows; }));
        }
        return result();
    }

    // The constant ends in a slash and the voice id follows it in the real path, for instance
    // voice-rachel-01, so generations are counted whatever the voice.
    std::size_t tts_requests() const { return service->count("POST", TTS_PATH); }

    // Opens a store of its own, so the key comes back from the desktop's service and not from the
    // object that noted the save. An error is returned as text and so can't pass for the key.
    std::string desktop_key() const {
        const auto key = make_secret_service_key_store()->load();
        return key ? *key : "<store failed: " + key.error() + ">";
    }

    // Adds log entries from this thread, as workers do, and waits for them.
    void log_entries(int first, int last, const std::string& prefix = "f") {
        const int rows = app->log_listbox->count();
        for (int i = first; i <= last; ++i)
            app->update_log(prefix + std::to_string(i) + ".wav", "t" + std::to_string(i));
        // The log stops at 100 rows: from 3 rows, entries 4 to 80 give 80, while one more entry on
        // 100 rows gives 101, cut to 100. In that second case the count is right before the row
        // arrives, so the wait also looks at the last row's text. That text has the form used for
        // models without "sts" in their name.
        const int expected = std::min(100, rows + (last - first + 1));
        ASSERT_TRUE(wait_until([&] {
            return app->log_listbox->count() == expected &&
                   log_rows().back() == QString::fromStdString(prefix + std::to_string(last) +
                                                               ".wav - t" + std::to_string(last));
        }));
    }
};

// ---- Checks before anything is sent -----------------------------------------

TEST_F(GenerationTest, AnStsModelIsRefusedBeforeTheKeyIsLookedAt) {
    // No key is entered, so a key check that ran first would leave its message on the result line.
    // The capitals in the model name show that the search for "sts" ignores case. generate()
    // doesn't fit here, because it waits for a result line that this refusal leaves empty.
    App& a = start_app(options());
    a.language_model.set(QStringLiteral("Eleven_STS_v2"));
    set_text("Hello");
    QTest::mouseClick(a.generate_button, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return !prompter->boxes().empty(); }));
    const auto box = prompter->boxes().front();
    EXPECT_EQ(box.kind, QStringLiteral("warning"));
    EXPECT_EQ(box.title, QStringLiteral("Warning"));
    EXPECT_EQ(box.text, QStringLiteral("You have selected a language model containing 'sts'. "
                                       "Please select a TTS compatible language model before "
                                       "generating text-to-speech audio."));
    EXPECT_TRUE(result().isEmpty());
    EXPECT_EQ(service->requests().size(), 0u);
}

// Each case breaks some inputs; the first broken one in the check order names
// the message, and everything after the key check has saved the key.
enum Fault : unsigned {
    // Each value is a bit of its own, so a case can join several: unknown_voice | empty_model is 8
    // + 32 = 40, and testing 40 against empty_text (2) gives 0.
    blank_key = 1,
    empty_text = 2,
    no_voice_fetch = 4,
    unknown_voice = 8,
    // The name is found in the fetched list but its id is empty; the message is the same as for an
    // unknown name.
    voice_without_id = 16,
    empty_model = 32,
    empty_output_path = 64,
};

struct CheckCase {
    const char* name;
    // May hold faults that belong to later checks. They must not show in the message, and that is
    // how a case pins the order.
    unsigned faults;
    const char* message;
    bool key_saved;
};

class CheckOrderTest : public GenerationTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckOrderTest, TheFirstFailedCheckEndsTheGenerationBeforeAnythingIsSent) {
    const CheckCase& c = GetParam();
    // One case also goes through to the desktop's store and reads it back.
    const bool through_desktop = std::string_view(c.name) == "EmptyText";
    // Replaced before options() is called below, so the window and the later check use the same
    // store. The choice hangs on the case's name: renaming "EmptyText" would switch the desktop
    // round trip off without failing the test.
    if (through_desktop)
        key_store = std::make_shared<NotingKeyStore>(make_secret_service_key_store());
    if (c.faults & voice_without_id) service->set_voices({{"Rachel", ""}});
    App& a = start_app(options());
    // Fails the voice list alone and leaves the model list to arrive. It has to be in place before
    // the key is set, because setting the key starts the fetches.
    if (c.faults & no_voice_fetch)
        service->set_misbehaviour(Misbehaviour::server_error, "/v1/voices");
    // The blank and the tab around the key are there to be trimmed: the store is expected to
    // receive "test-key" without them.
    a.api_key.set(QStringLiteral(" test-key\t"));
    // The fetches must be over before the misbehaviour is lifted, or a late voice request would
    // get a good reply and the case would lose its fault. A failed fetch counts as finished here.
    ASSERT_TRUE(lists_fetched());
    service->set_misbehaviour(Misbehaviour::none);
    a.voice_type.set((c.faults & unknown_voice) ? QStringLiteral("Nobody")
                                                : QStringLiteral("Rachel"));
    a.language_model.set((c.faults & empty_model) ? QString() : QStringLiteral("tts-standard-v1"));
    a.output_path.set((c.faults & empty_output_path) ? QString()
                                                     : QString::fromStdString(out().string()));
    set_text((c.faults & empty_text) ? QString() : QStringLiteral("Hello"));
    // Blanked only after a good key has fetched the lists, so the voice is known and the key is
    // what stops the run. The change may start the lists anew, hence the second wait before the
    // requests are cleared.
    if (c.faults & blank_key) a.api_key.set(QStringLiteral(" \t "));
    ASSERT_TRUE(lists_fetched());
    service->clear_requests();

    EXPECT_EQ(generate(), QString::fromUtf8(c.message));
    EXPECT_EQ(tts_requests(), 0u);
    // Compares the whole list, so a second save would fail as well. In the blank key case a good
    // key was typed earlier and the list must still be empty: typing a key saves nothing, pressing
    // the button does.
    EXPECT_EQ(key_store->saved(),
              c.key_saved ? std::vector<std::string>{"test-key"} : std::vector<std::string>{});
    if (through_desktop) {
        EXPECT_EQ(desktop_key(), "test-key");
    }
    EXPECT_EQ(a.log_listbox->count(), 0);
    // The output folder is not created by a generation that a check has ended, even where the path
    // itself was valid.
    EXPECT_FALSE(fs::exists(out()));
    EXPECT_TRUE(prompter->boxes().empty());
}

// "UnknownVoice" also has an empty model and an empty output path; only the voice message may
// appear, so the voice is checked before both. Taken together, the cases fix the order key, text,
// voice, model, output path. The names become part of the test names, so GoogleTest accepts only
// letters, digits and underscores in them.
INSTANTIATE_TEST_SUITE_P(
    Checks, CheckOrderTest,
    ::testing::Values(
        CheckCase{"BlankKey", blank_key | empty_text | empty_model, "Please enter your API key.",
                  false},
        CheckCase{"EmptyText", empty_text | unknown_voice | empty_model, "Please enter some text.",
                  true},
        CheckCase{"NoVoiceFetchYet", no_voice_fetch | empty_model, "Invalid voice selection.",
                  true},
        CheckCase{"UnknownVoice", unknown_voice | empty_model | empty_output_path,
                  "Invalid voice selection.", true},
        CheckCase{"VoiceWithoutId", voice_without_id, "Invalid voice selection.", true},
        CheckCase{"EmptyModel", empty_model | empty_output_path, "Invalid model selection.", true},
        CheckCase{"EmptyOutputPath", empty_output_path, "Please select an output path.", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GenerationTest, AKeyThatCannotBeSavedIsWarnedAboutAndTheGenerationGoesOn) {
    AppOptions o = options();
    // Set in the options and not in the fixture's member, whose type is NotingKeyStore and can't
    // hold this class.
    o.key_store = std::make_shared<RefusingKeyStore>();
    ready_app(std::move(o));
    EXPECT_EQ(generate(), SAVED);
    // Only warnings are collected and counted, so the test demands exactly one of them and says
    // nothing about boxes of other kinds.
    std::vector<TestPrompter::Box> warnings;
    for (const auto& box : prompter->boxes())
        if (box.kind == QStringLiteral("warning")) warnings.push_back(box);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].text.contains(QStringLiteral("the keyring is read-only")))
        << warnings[0].text.toStdString();
    EXPECT_TRUE(fs::is_regular_file(out() / "take.wav"));
}

// ---- What is sent and where it goes -------------------------------------------

struct BodyCase {
    const char* name;
    const char* text;
    // The whole body, compared byte for byte: the order of the fields, the blanks after colons and
    // commas and the quoted numbers all count.
    const char* body;
};

class RequestBodyTest : public GenerationTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(RequestBodyTest, TheTextIsSentExactlyAsTyped) {
    App& a = ready_app();
    // Blanks around the key are dropped before it is sent, while blanks in the text are kept; the
    // test holds both sides. The new key may fetch the lists again, so those requests are waited
    // for and cleared to leave the generation as the only one.
    a.api_key.set(QStringLiteral("  test-key \n"));
    ASSERT_TRUE(lists_fetched());
    service->clear_requests();
    set_text(QString::fromUtf8(GetParam().text));
    EXPECT_EQ(generate(), SAVED);
    const auto requests = service->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/text-to-speech/voice-rachel-01");
    EXPECT_EQ(sent_key(requests[0]), "test-key");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(requests[0].body, GetParam().body);
    // The log keeps the typed UTF-8 text, not the escaped form that went into the request.
    EXPECT_EQ(a.log.text_for("take.wav"), std::optional<std::string>(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RequestBodyTest,
    ::testing::Values(
        BodyCase{"BlanksAndLineBreaksOnly", "  \n\t \n",
                 R"({"text": "  \n\t \n", "model_id": "tts-standard-v1", "format": "wav", )"
                 R"("sample_rate": "44100", "bit_depth": "16"})"},
        BodyCase{
            "NonAscii", "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80 \"q\"",
            R"({"text": "h\u00e9llo \u20ac \ud83d\ude00 \"q\"", "model_id": )"
            R"("tts-standard-v1", "format": "wav", "sample_rate": "44100", "bit_depth": "16"})"}),
    [](const auto& info) { return std::string(info.param.name); });

struct NameCase {
    const char* name;
    const char* typed;
    const char* file;
};

class FileNameTest : public GenerationTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(FileNameTest, TheFileIsNamedAsTypedWithWavAppended) {
    App& a = ready_app();
    a.output_filename.set(QString::fromUtf8(GetParam().typed));
    EXPECT_EQ(generate(), SAVED);
    const std::string file = GetParam().file;
    EXPECT_TRUE(fs::is_regular_file(out() / file));
    // The folder is listed in full, so a temporary file left beside the result would fail the test
    // too.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out()))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{file});
    EXPECT_EQ(log_rows(), QStringList{QString::fromStdString(file + " - Hello there")});
    EXPECT_EQ(a.log.items(), std::vector<std::string>{file});
}

// An empty name falls back to one built from the clock, here 2024-01-31 23:59:59. A leading blank
// survives, so the name is not trimmed as the key is.
INSTANTIATE_TEST_SUITE_P(Names, FileNameTest,
                         ::testing::Values(NameCase{"Empty", "", "output_20240131_235959.wav"},
                                           NameCase{"WithABlank", "take 1", "take 1.wav"},
                                           NameCase{"LeadingBlank", " take", " take.wav"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FormatCase {
    const char* name;
    AudioFormat format;
    int rate;
    int channels;
};

class ReplyFormatTest : public GenerationTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(ReplyFormatTest, EveryReplyEndsAsSixteenBitPcmAtItsOwnRateAndChannels) {
    const FormatCase& c = GetParam();
    // The reply is made in the case's own format and rate, whatever the request asks for, so a
    // file at the requested 44100 would fail the cases with other rates.
    service->set_audio_reply(make_speech("hello there", c.format, c.rate, c.channels));
    ready_app();
    EXPECT_EQ(generate(), SAVED);
    const auto info = read_audio_info(out() / "take.wav");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->major_format, SF_FORMAT_WAV);
    EXPECT_EQ(info->subtype, SF_FORMAT_PCM_16);
    EXPECT_EQ(info->sample_rate, c.rate);
    EXPECT_EQ(info->channels, c.channels);
    // Asks for more than a tenth of a second of sound, for example over 2400 frames at 24000, so a
    // file with a right header and no audio does not pass. An exact length is not demanded.
    EXPECT_GT(info->frames, c.rate / 10);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ReplyFormatTest,
    ::testing::Values(FormatCase{"Wav16", AudioFormat::wav_pcm16, 44100, 1},
                      FormatCase{"WavFloat", AudioFormat::wav_float, 24000, 1},
                      FormatCase{"Mp3", AudioFormat::mp3, 22050, 1},
                      FormatCase{"OggVorbis", AudioFormat::ogg_vorbis, 44100, 1},
                      FormatCase{"Flac", AudioFormat::flac, 16000, 1},
                      FormatCase{"StereoWav22050", AudioFormat::wav_pcm16, 22050, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Failures and existing files -----------------------------------------------

TEST_F(GenerationTest, AnUndecodableReplyIsKeptAsReceivedAndNotLogged) {
    // Holds a line break and control bytes, so any rewriting of the reply as text would show in
    // the comparison. The escape \x02 ends before the "n" because that is no hexadecimal digit; a
    // letter from a to f there would become part of it.
    const std::string garbage = "{\"detail\": \"quota exceeded\"}\n\x01\x02not audio";
    service->set_audio_reply(garbage);
    App& a = ready_app();
    const QString message = generate();
    const QString prefix = QStringLiteral("Error saving audio file: ");
    EXPECT_TRUE(message.startsWith(prefix)) << message.toStdString();
    // More than three characters must follow the prefix, so a message without a reason fails.
    EXPECT_GT(message.size(), prefix.size() + 3);
    EXPECT_TRUE(file_content(out() / "take.wav") == garbage);

    // A later good reply under another name is the only row of the log: the
    // failed save added none.
    service->set_audio_reply(make_speech("fine", AudioFormat::wav_pcm16));
    a.output_filename.set(QStringLiteral("next"));
    EXPECT_EQ(generate(), SAVED);
    EXPECT_EQ(log_rows(), QStringList{QStringLiteral("next.wav - Hello there")});
}

TEST_F(GenerationTest, AFailedRequestLeavesAnExistingFileUntouched) {
    App& a = ready_app();
    fs::create_directories(out());
    // The stream is a temporary that closes at the end of the statement, so the old content is on
    // disk before the request starts.
    std::ofstream(out() / "take.wav") << "earlier take";
    service->set_misbehaviour(Misbehaviour::server_error, TTS_PATH);
    const QString message = generate();
    EXPECT_TRUE(message.startsWith(QStringLiteral("Error generating audio: ")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("500"))) << message.toStdString();
    // One request only: a 500 is reported at once and not tried again, unlike the busy reply in
    // the next test.
    EXPECT_EQ(tts_requests(), 1u);
    EXPECT_EQ(file_content(out() / "take.wav"), "earlier take");
    // Still one entry in the folder, so the failed request has left no partial or temporary file
    // either.
    EXPECT_EQ(std::distance(fs::directory_iterator(out()), fs::directory_iterator()), 1);
    EXPECT_EQ(a.log_listbox->count(), 0);
}

TEST_F(GenerationTest, ABusyServiceIsWaitedForAndTheResultLineSaysForHowLong) {
    // The wait holds until the window has shown why it waits.
    std::promise<void> shown;
    // Shared because the sleep hook is stored as a copyable callable and may be called more than
    // once; a plain future can only be moved and read once.
    const std::shared_future<void> waited = shown.get_future().share();
    // Lets the worker go if the test is left before it does so itself; otherwise the worker would
    // stay in the wait while the fixture is torn down. Declared after the promise, it is destroyed
    // before it. `done` prevents a second set_value(), which would throw.
    struct Release {
        std::promise<void>& shown;
        bool done = false;
        ~Release() {
            if (!done) shown.set_value();
        }
    } release{shown};
    AppOptions o = options();
    // Ignores the duration it is given and waits for the test instead, so the five seconds never
    // pass in real time and the message stays up until it has been seen.
    o.service.busy_retry.sleep = [waited](std::chrono::milliseconds) { waited.wait(); };
    App& a = ready_app(std::move(o));
    service->set_busy_replies(1, 429, 5);

    QTest::mouseClick(a.generate_button, Qt::LeftButton);
    EXPECT_TRUE(wait_until([&] {
        return result() ==
               QStringLiteral("The voice service asked to wait (HTTP 429): trying again in 5 s.");
    })) << result().toStdString();
    // Checked while the worker is still held in its wait, when no reply with audio has come.
    EXPECT_FALSE(fs::exists(out() / "take.wav"));
    release.done = true;
    shown.set_value();
    EXPECT_TRUE(wait_until([&] { return result() == SAVED; })) << result().toStdString();
    // The refused request and its repetition.
    EXPECT_EQ(tts_requests(), 2u);
    EXPECT_TRUE(wait_until([&] { return a.log_listbox->count() == 1; }));
}

// A name that cannot be one file of the output folder is refused before the
// paid request, and never reaches another file: a NUL would cut the path at
// "report" and save over it.
struct RefusedNameCase {
    const char* name;
    // A std::string, as a plain C string would end at the NUL that one case carries.
    std::string typed;
    const char* message;  // empty: the name is fine and the file is saved
};

class OutputNameTest : public GenerationTest,
                       public ::testing::WithParamInterface<RefusedNameCase> {};

TEST_P(OutputNameTest, ANameThatIsNotOneFileIsRefusedBeforeSending) {
    const RefusedNameCase& c = GetParam();
    App& a = ready_app();
    // The folder starts with two entries: a file that a name cut at the NUL would hit, and a
    // subfolder that a name with a slash would lead into. The checks below expect both unchanged
    // and nothing beside them.
    fs::create_directories(out() / "sub");
    std::ofstream(out() / "report") << "earlier report";
    // The length is passed explicitly so that the characters after a NUL reach the field.
    a.output_filename.set(QString::fromUtf8(c.typed.data(), static_cast<int>(c.typed.size())));

    const QString message = generate();

    if (std::string_view(c.message).empty()) {
        EXPECT_EQ(message, SAVED);
        EXPECT_TRUE(fs::is_regular_file(out() / (c.typed + ".wav")));
        return;
    }
    EXPECT_EQ(message, QString::fromUtf8(c.message));
    EXPECT_EQ(tts_requests(), 0u);
    EXPECT_EQ(file_content(out() / "report"), "earlier report");
    EXPECT_TRUE(fs::is_empty(out() / "sub"));
    EXPECT_EQ(std::distance(fs::directory_iterator(out()), fs::directory_iterator()), 2);
    EXPECT_EQ(a.log_listbox->count(), 0);
}

// The NUL case counts 8 bytes: six for "report", the NUL and the "x". The limit includes the
// extension: 252 + 4 = 256 bytes is one too many, 251 + 4 = 255 just fits. "..report.." shows that
// dots are refused only when they are the whole name.
INSTANTIATE_TEST_SUITE_P(
    Names, OutputNameTest,
    ::testing::Values(
        RefusedNameCase{"Nul", std::string("report\0x", 8),
                        "The file name cannot contain a NUL character."},
        RefusedNameCase{"Slash", "sub/dir",
                        "The file name cannot contain \"/\"; choose the folder with \"Select "
                        "Output Path\"."},
        RefusedNameCase{"Backslash", "sub\\dir",
                        "The file name cannot contain \"\\\"; choose the folder with \"Select "
                        "Output Path\"."},
        RefusedNameCase{"Dot", ".", "The file name cannot be \".\" or \"..\"."},
        RefusedNameCase{"DotDot", "..", "The file name cannot be \".\" or \"..\"."},
        RefusedNameCase{"DotsInsideAName", "..report..", ""},
        RefusedNameCase{"TooLongWithWav", std::string(252, 'a'),
                        "The file name is too long: with \".wav\" it may have at most 255 bytes."},
        RefusedNameCase{"LongestThatFits", std::string(251, 'a'), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Only a 2xx reply with a body is audio: anything else fails the request and
// leaves the earlier file as it was.
struct NotAudioCase {
    const char* name;
    Misbehaviour misbehaviour;
    // Part of the message after the common prefix; it tells which of the replies was recognised.
    const char* says;
};

class NotAudioReplyTest : public GenerationTest,
                          public ::testing::WithParamInterface<NotAudioCase> {};

TEST_P(NotAudioReplyTest, IsAFailedRequestThatLeavesTheFileUntouched) {
    const NotAudioCase& c = GetParam();
    App& a = ready_app();
    fs::create_directories(out());
    std::ofstream(out() / "take.wav") << "earlier take";
    service->set_misbehaviour(c.misbehaviour, TTS_PATH);

    const QString message = generate();

    EXPECT_TRUE(message.startsWith(QStringLiteral("Error generating audio: ")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QString::fromUtf8(c.says))) << message.toStdString();
    EXPECT_EQ(file_content(out() / "take.wav"), "earlier take");
    EXPECT_EQ(std::distance(fs::directory_iterator(out()), fs::directory_iterator()), 1);
    EXPECT_EQ(a.log_listbox->count(), 0);
}

// The first two are told by their status, and the redirect is reported and not followed to a
// result. The last is told by its missing content.
INSTANTIATE_TEST_SUITE_P(
    Replies, NotAudioReplyTest,
    ::testing::Values(NotAudioCase{"NoContent", Misbehaviour::no_content, "HTTP 204"},
                      NotAudioCase{"Redirect", Misbehaviour::redirect, "HTTP 302"},
                      NotAudioCase{"EmptyBody", Misbehaviour::empty_body, "empty"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GenerationTest, AnEchoedKeyIsNotShownOnTheResultLine) {
    ready_app();
    service->set_misbehaviour(Misbehaviour::echo_key, TTS_PATH);

    const QString message = generate();

    EXPECT_TRUE(message.startsWith(QStringLiteral("Error generating audio: HTTP 401: ")))
        << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("test-key"))) << message.toStdString();
    // The quotes of the service's message remain with an ellipsis between them, so the key was
    // replaced and the rest of the message kept. The length check below bounds what a reply can
    // put on the line.
    EXPECT_TRUE(message.contains(QStringLiteral("'\u2026'"))) << message.toStdString();
    EXPECT_LE(message.size(), 240);
}

TEST_F(GenerationTest, AnExistingFileIsReplacedWithoutAQuestion) {
    ready_app();
    fs::create_directories(out());
    std::ofstream(out() / "take.wav") << "earlier take";
    EXPECT_EQ(generate(), SAVED);
    // The earlier content is plain text and can't be read as audio, so a successful read proves
    // the replacement.
    const auto info = read_audio_info(out() / "take.wav");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->subtype, SF_FORMAT_PCM_16);
    EXPECT_TRUE(prompter->boxes().empty());
}

TEST_F(GenerationTest, AMissingOutputFolderIsCreatedWithItsParents) {
    App& a = ready_app();
    a.output_path.set(QString::fromStdString((work / "a" / "b" / "c").string()));
    EXPECT_EQ(generate(), SAVED);
    EXPECT_TRUE(fs::is_regular_file(work / "a" / "b" / "c" / "take.wav"));
}

TEST_F(GenerationTest, AnOutputFolderThatCannotBeCreatedEndsWithoutAFileOrARow) {
    App& a = ready_app();
    // A regular file stands where a parent folder is needed, so creating the folder fails whatever
    // rights the user has; taking away write permission would not stop a privileged user.
    std::ofstream(work / "plain-file") << "not a folder";
    a.output_path.set(QString::fromStdString((work / "plain-file" / "out").string()));
    const QString message = generate();
    EXPECT_TRUE(message.startsWith(QStringLiteral("Error saving audio file: ")))
        << message.toStdString();
    // The request has gone out by the time the folder fails, which is why the message speaks of
    // saving and not of generating.
    EXPECT_EQ(tts_requests(), 1u);
    EXPECT_EQ(file_content(work / "plain-file"), "not a folder");
    EXPECT_EQ(a.log_listbox->count(), 0);
}

TEST_F(GenerationTest, TheFieldsAreReadOnceWhenTheWorkerStarts) {
    App& a = ready_app();
    service->set_gated(true);
    a.result_label->clear();
    QTest::mouseClick(a.generate_button, Qt::LeftButton);
    // Once the request waits at the service the worker has read the fields. Only then are they
    // changed, so an effect of the change could come only from a second reading.
    ASSERT_TRUE(wait_until([&] { return service->waiting() == 1; }));
    set_text("Changed text");
    a.output_filename.set(QStringLiteral("changed"));
    a.output_path.set(QString::fromStdString((work / "elsewhere").string()));
    service->release_one();
    // The row follows the result line, so when it is there the result can be read without another
    // wait.
    ASSERT_TRUE(wait_until([&] { return a.log_listbox->count() == 1; }));
    EXPECT_EQ(result(), SAVED);
    EXPECT_TRUE(fs::is_regular_file(out() / "take.wav"));
    EXPECT_FALSE(fs::exists(work / "elsewhere"));
    EXPECT_EQ(log_rows().front(), QStringLiteral("take.wav - Hello there"));
    service->set_gated(false);
}

// ---- Output log ------------------------------------------------------------------

TEST_F(GenerationTest, TheLogKeepsTheNewestHundredRows) {
    App& a = start_app(options());
    log_entries(1, 100);
    EXPECT_EQ(a.log_listbox->count(), 100);
    EXPECT_EQ(log_rows().front(), QStringLiteral("f1.wav - t1"));
    EXPECT_EQ(a.log.text_for("f1.wav"), std::optional<std::string>("t1"));

    // The 101st entry pushes out the oldest row and its stored text together; the count stays at
    // 100.
    log_entries(101, 101);
    EXPECT_EQ(a.log_listbox->count(), 100);
    EXPECT_EQ(log_rows().front(), QStringLiteral("f2.wav - t2"));
    EXPECT_EQ(log_rows().back(), QStringLiteral("f101.wav - t101"));
    EXPECT_EQ(a.log.text_for("f1.wav"), std::nullopt);
    ASSERT_EQ(a.log.items().size(), 100u);
    // The list box and the log are two separate lists, so each row is compared with the name at
    // the same place to show that both dropped the same entry.
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(log_rows()[i].startsWith(QString::fromStdString(a.log.items()[i] + " - ")))
            << i;
    }
}

TEST_F(GenerationTest, ANameLoggedTwiceKeepsOneTextThatLeavesWithTheOlderRow) {
    App& a = start_app(options());
    a.update_log("same.wav", "older text");
    ASSERT_TRUE(wait_until([&] { return a.log_listbox->count() == 1; }));
    // Adds 98 rows between the two that share a name: 1 + 98 + 1 = 100, so the log is exactly full
    // and nothing has left yet.
    log_entries(2, 99);
    a.update_log("same.wav", "newer text");
    ASSERT_TRUE(wait_until([&] { return a.log_listbox->count() == 100; }));
    EXPECT_EQ(log_rows().front(), QStringLiteral("same.wav - older text"));
    EXPECT_EQ(log_rows().back(), QStringLiteral("same.wav - newer text"));
    EXPECT_EQ(a.log.text_for("same.wav"), std::optional<std::string>("newer text"));

    log_entries(100, 100);  // drops the older row, and the shared text with it
    EXPECT_EQ(a.log.text_for("same.wav"), std::nullopt);
    // After the drop, f2 to f99 fill places 0 to 97, the newer row stands at 98 and f100 at 99.
    EXPECT_EQ(log_rows()[98], QStringLiteral("same.wav - newer text"));

    // These 99 entries push out the 98 rows f2 to f99 and then the newer row, which leaves
    // f100.wav in front. Removing a row whose text is already gone must do no harm.
    log_entries(101, 199);  // the newer row leaves too, finding no text
    EXPECT_EQ(a.log_listbox->count(), 100);
    EXPECT_EQ(a.log.items().front(), "f100.wav");
    EXPECT_EQ(a.log.text_for("same.wav"), std::nullopt);
}

struct DisplayCase {
    const char* name;
    const char* model;
    const char* text;
    const char* row;
};

class DisplayTextTest : public GenerationTest, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(DisplayTextTest, TheRowShowsTheTextOrForStsModelsTheFileName) {
    const DisplayCase& c = GetParam();
    App& a = start_app(options());
    a.language_model.set(QString::fromUtf8(c.model));
    a.update_log("greeting.wav", c.text);
    ASSERT_TRUE(wait_until([&] { return a.log_listbox->count() == 1; }));
    EXPECT_EQ(log_rows().front(), QString::fromUtf8(c.row));
    // The model affects only what the row shows; the stored text stays the one that was passed in.
    EXPECT_EQ(a.log.text_for("greeting.wav"), std::optional<std::string>(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DisplayTextTest,
    ::testing::Values(
        DisplayCase{"TtsModel", "tts-standard-v1", "Hello there", "greeting.wav - Hello there"},
        DisplayCase{"StsModel", "eleven_STS_v2", "Hello there", "greeting.wav - greeting.wav"},
        DisplayCase{"NoModel", "", "Hello there", "greeting.wav - Hello there"},
        DisplayCase{"EmptyText", "tts-standard-v1", "", "greeting.wav - "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GenerationTest, TheDisplayFollowsTheModelSelectedWhenTheRowIsAdded) {
    App& a = ready_app();
    a.output_filename.set(QStringLiteral("greeting"));
    service->set_gated(true);
    a.result_label->clear();
    QTest::mouseClick(a.generate_button, Qt::LeftButton);
    // Holds the reply at the service to make sure the model changes between the request and the
    // row.
    ASSERT_TRUE(wait_until([&] { return service->waiting() == 1; }));
    // The request went out with the TTS model; an STS model is chosen before
    // the reply arrives.
    a.language_model.set(QStringLiteral("sts-standard-v1"));
    service->release_one();
    ASSERT_TRUE(wait_until([&] { return a.log_listbox->count() == 1; }));
    EXPECT_EQ(result(), SAVED);
    EXPECT_EQ(log_rows().front(), QStringLiteral("greeting.wav - greeting.wav"));
    EXPECT_EQ(a.log.text_for("greeting.wav"), std::optional<std::string>("Hello there"));
    service->set_gated(false);
}

TEST_F(GenerationTest, AddingRowsNeitherScrollsNorChangesTheSelection) {
    App& a = start_app(options());
    // The list box needs to be laid out on screen for its scroll bar to have a real range.
    a.root->show();
    log_entries(1, 3);
    // Also selects the row. It may scroll to it as well, so the position is read afterwards.
    a.log_listbox->setCurrentRow(1);
    const int scrolled = a.log_listbox->verticalScrollBar()->value();
    log_entries(4, 80);  // far more rows than the list box shows
    // Without a range the scroll position could only be 0 and the next check would prove nothing.
    // With 80 rows the log is below its limit, so no row is dropped and row 1 is still f2.
    ASSERT_GT(a.log_listbox->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(a.log_listbox->verticalScrollBar()->value(), scrolled);
    EXPECT_EQ(a.log_listbox->currentRow(), 1);
    ASSERT_EQ(a.log_listbox->selectedItems().size(), 1);
    EXPECT_EQ(a.log_listbox->selectedItems().front()->text(), QStringLiteral("f2.wav - t2"));

    // The other direction: with nothing selected, new rows must not bring a selection back,
    // although the list may still have a current row.
    a.log_listbox->clearSelection();
    log_entries(81, 85);
    EXPECT_TRUE(a.log_listbox->selectedItems().isEmpty());
}

}  // namespace
}  // namespace batchtool::testing
