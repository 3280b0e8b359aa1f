// Playing and regenerating files from the output log through the real
// window: double-clicks on a row's rectangle and Enter on the selected row,
// against the HTTPS stand-in and the test sound server.
#include <sndfile.h>

#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <algorithm>
#include <filesystem>

#include "gui_support/app_fixture.h"
#include "probes/app_probe.h"
#include "support/audio_fixtures.h"
#include "support/speaker_monitor.h"
#include "support/temp_folder.h"

namespace batchtool::testing {
namespace {

namespace fs = std::filesystem;

// A request's path continues with the voice's id, as in STS_PATH + "voice-rachel-01" below, so
// both constants keep their closing slash.
const std::string STS_PATH = "/v1/speech-to-speech/";
const std::string TTS_PATH = "/v1/text-to-speech/";

// The two gestures that activate a log row. activate() turns each into real input events, and
// LogTriggerTest runs its test once for each.
enum class Trigger { double_click, enter };

class LogWindowTest : public AppTest {
  protected:
    // Playbacks and regenerations run on workers that use the App and its
    // audio system: they end before the App does.
    void TearDown() override {
        // A test that ended before it started a window leaves app null, and there are no workers
        // to ask about.
        if (app) {
            // The wait keeps the event loop turning, so workers that post to the UI thread can
            // finish. It is an EXPECT because an ASSERT would return here on a timeout and skip
            // the base class's TearDown.
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return AppProbe::workers_running(*app) == 0; }, 60'000))
                << "workers still running: " << AppProbe::workers_running(*app);
        }
        AppTest::TearDown();
    }

    // A window with the lists fetched, a voice and an output folder.
    App& ready_app(const char* model = "tts-standard-v1") {
        // The order matters: the key has to be set before the lists can be fetched, and the voice
        // is chosen from what was fetched. The checks here are EXPECT, since ASSERT cannot be used
        // in a function that returns a value.
        App& a = start_app(default_options());
        a.api_key.set(QStringLiteral("test-key"));
        EXPECT_TRUE(lists_fetched());
        a.voice_type.set(QStringLiteral("Rachel"));
        a.language_model.set(QString::fromUtf8(model));
        fs::create_directories(out());
        a.output_path.set(QString::fromStdString(out().string()));
        // Forgets the requests that fetched the lists, so tests can compare request counts with 0
        // or 1 directly.
        service->clear_requests();
        return a;
    }

    fs::path out() const { return work / "out"; }

    // Adds a row as a worker would, and waits until it shows. Every row is
    // added as the list's last item (the first leaves only after it), so a
    // last item other than the one before is this row.
    void log_entry(const std::string& filename, const std::string& text) {
        QListWidget* list = app->log_listbox;
        // The pointer is only compared, never followed, so it does no harm if that row is deleted
        // meanwhile. The row count would not do as a signal: in a full log of 100 rows it is 100
        // again after the new row has pushed out the oldest.
        const QListWidgetItem* before = list->count() ? list->item(list->count() - 1) : nullptr;
        app->update_log(filename, text);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return list->count() && list->item(list->count() - 1) != before; }, kWaitLimit))
            << "the posted row never showed";
        // Checks only the start of the row, because what follows the name need not be the text
        // passed in: the recording logged below as "take" shows as "take.wav - take.wav".
        EXPECT_TRUE(
            list->item(list->count() - 1)->text().startsWith(QString::fromStdString(filename)))
            << list->item(list->count() - 1)->text().toStdString();
    }

    // Row numbers start at 0 and the row must already show, so callers use log_entry() first. An
    // answer for the question has to be set before this call, as the box may open and be answered
    // inside it.
    void activate(int row, Trigger how) {
        QListWidget* list = app->log_listbox;
        if (how == Trigger::enter) {
            // Enter goes to the list as a whole and acts on its current row, so the row is
            // selected first.
            list->setFocus();
            list->setCurrentRow(row);
            QTest::keyClick(list, Qt::Key_Return);
        } else {
            // visualItemRect() answers in the viewport's coordinates, which is why the mouse
            // events go to the viewport and not to the list itself.
            const QPoint at = list->visualItemRect(list->item(row)).center();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        }
        // The question is not opened inside the delivery of the key but from the event loop
        // afterwards, so the loop gets a turn here. Playback and regeneration end later, on
        // workers, and callers wait for those themselves.
        QCoreApplication::processEvents();
    }

    // The question asked for a file name.
    static TestPrompter::Box question(const std::string& filename) {
        // Kind, title and text are all compared, so a test that expects this box also pins the
        // file name as the program read it from the row.
        return {QStringLiteral("yes_no"), QStringLiteral("Regenerate"),
                QStringLiteral("Do you want to regenerate and overwrite %1?")
                    .arg(QString::fromStdString(filename))};
    }

    static TestPrompter::Box error(const QString& text) {
        return {QStringLiteral("error"), QStringLiteral("Error"), text};
    }

    // Picks the error boxes out of everything shown so far, in the order they came. Tests use it
    // where the question is in the list too, or where playback and regeneration may each report a
    // failure.
    std::vector<TestPrompter::Box> errors() const {
        std::vector<TestPrompter::Box> found;
        for (const auto& b : prompter->boxes())
            if (b.kind == QStringLiteral("error")) found.push_back(b);
        return found;
    }
};

TEST_F(LogWindowTest, OnAnEmptyLogNothingHappens) {
    ready_app();
    for (Trigger how : {Trigger::double_click, Trigger::enter}) {
        QListWidget* list = app->log_listbox;
        if (how == Trigger::enter) {
            list->setFocus();
            QTest::keyClick(list, Qt::Key_Return);
        } else {
            // With no row there is no rectangle to aim at, so the double-click lands in the middle
            // of the empty list.
            const QPoint at = list->viewport()->rect().center();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        }
        QCoreApplication::processEvents();
    }
    // A second turn of the loop, for anything that the events handled in the first one posted in
    // their turn.
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompter->boxes().empty());
    EXPECT_EQ(service->requests().size(), 0u);
}

TEST_F(LogWindowTest, ARightButtonDoubleClickIsNoRequest) {
    ready_app();
    // The file exists, so a missing file cannot be the reason that nothing happens.
    write_file(out() / "a.wav", file_content(make_speech_file("A", AudioFormat::wav_pcm16)));
    log_entry("a.wav", "A");
    const QPoint at = app->log_listbox->visualItemRect(app->log_listbox->item(0)).center();
    QTest::mouseClick(app->log_listbox->viewport(), Qt::RightButton, {}, at);
    QTest::mouseDClick(app->log_listbox->viewport(), Qt::RightButton, {}, at);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompter->boxes().empty());
}

class LogTriggerTest : public LogWindowTest, public ::testing::WithParamInterface<Trigger> {};

TEST_P(LogTriggerTest, ATextRowAnsweredYesIsSpokenAgainIntoTheSameNameAndLoggedAgain) {
    ready_app();
    write_file(out() / "greeting.wav",
               file_content(make_speech_file("Hi", AudioFormat::wav_pcm16)));
    // A row in front of the wanted one: activate(1) must take the second row's name and text, not
    // the first's.
    log_entry("other.wav", "Other");
    log_entry("greeting.wav", "Hello there");
    prompter->next_answer(true);

    activate(1, GetParam());
    // Two rows were logged by hand, so the third is the one the regeneration adds when it
    // succeeds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log_rows().size() == 3; }, kWaitLimit))
        << "log rows: " << log_rows().join(u'|').toStdString();
    EXPECT_EQ(prompter->boxes(), std::vector<TestPrompter::Box>{question("greeting.wav")});
    EXPECT_EQ(log_rows().back(), QStringLiteral("greeting.wav - Hello there"));
    EXPECT_EQ(result(), QStringLiteral("Audio file greeting.wav saved successfully!"));
    ASSERT_EQ(service->count("POST", TTS_PATH), 1u);
    // The search includes the blank after the colon, so it depends on how the request's JSON is
    // spaced as well as on the text.
    EXPECT_NE(service->requests().front().body.find("\"text\": \"Hello there\""),
              std::string::npos);
    EXPECT_EQ(service->count("POST", STS_PATH), 0u);
    const auto info = read_audio_info(out() / "greeting.wav");
    ASSERT_TRUE(info) << info.error();
    // The folder holds the one name and nothing else: no second copy and no temporary file stayed
    // behind.
    EXPECT_EQ(entry_names(out()), std::vector<std::string>{"greeting.wav"});
}

INSTANTIATE_TEST_SUITE_P(Triggers, LogTriggerTest,
                         ::testing::Values(Trigger::double_click, Trigger::enter),
                         [](const auto& info) {
                             return info.param == Trigger::enter ? "Enter" : "DoubleClick";
                         });

TEST_F(LogWindowTest, ARecordingRowAnsweredYesIsConvertedAgainIntoTheSameFile) {
    ready_app("sts-standard-v1");
    fs::create_directories(out() / "STS_Inputs");
    // The recording and the old result have different speech, so the checks below can tell which
    // file was uploaded and which was replaced.
    const std::string recording =
        file_content(make_speech_file("Take one", AudioFormat::wav_pcm16, 16000));
    write_file(out() / "STS_Inputs" / "take.wav", recording);
    const std::string before = file_content(make_speech_file("Old take", AudioFormat::wav_pcm16));
    write_file(out() / "take.wav", before);
    log_entry("take.wav", "take");
    prompter->next_answer(true);

    activate(0, Trigger::double_click);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return result() == QStringLiteral("Audio file take.wav regenerated successfully!"); },
        kWaitLimit))
        << result().toStdString();
    ASSERT_EQ(service->requests().size(), 1u);
    const RecordedRequest r = service->requests().front();
    EXPECT_EQ(r.path, STS_PATH + "voice-rachel-01");
    ASSERT_EQ(r.parts.size(), 3u);
    EXPECT_EQ(r.parts[2].filename, "take.wav");
    // Compared inside EXPECT_TRUE so that a failure does not print whole audio files, as EXPECT_EQ
    // would.
    EXPECT_TRUE(r.parts[2].content == recording);
    EXPECT_NE(file_content(out() / "take.wav"), before);
    // Unlike a text row, a recording converted again adds no second row, so the test waits for the
    // result line instead of the row count.
    EXPECT_EQ(log_rows(), QStringList{QStringLiteral("take.wav - take.wav")});
    EXPECT_TRUE(errors().empty());
}

TEST_F(LogWindowTest, AnsweredNoTheFileStaysAndItsPlaybackRunsToTheEnd) {
    ready_app();
    // A tone the monitor can find whole: 0.4 s of 1 kHz at 22050 Hz.
    ASSERT_TRUE(
        run_program({"sox", "-n", "-r", "22050", "-c", "1", "-b", "16",
                     (out() / "tone.wav").string(), "synth", "0.4", "sine", "1000", "vol", "0.5"}));
    const std::string before = file_content(out() / "tone.wav");
    log_entry("tone.wav", "A tone");
    prompter->next_answer(false);

    // Listening starts before the double-click, or the beginning of the tone could be missed and
    // its length come out short.
    SpeakerMonitor monitor;
    activate(0, Trigger::double_click);
    // Heard whole: the tone's length, then silence behind it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // heard() gives nothing until some sound has come, so h is tested before h->last is
            // used. The tone counts as ended once more than ENDED_AFTER samples have followed the
            // last one heard.
            const auto left = monitor_channel(monitor.so_far(), 0);
            const auto h = heard(left);
            return h && left.size() > h->last + SpeakerMonitor::ENDED_AFTER;
        },
        kWaitLimit))
        << "the tone was not heard to its end";
    const auto h = heard(monitor_channel(monitor.stop(), 0));
    ASSERT_TRUE(h);
    // At 22050 Hz the tone is 8820 samples long. The margin of 0.02 s is 441 samples, so a
    // playback cut short by more than that fails.
    EXPECT_NEAR(h->seconds(), 0.4, 0.02);
    EXPECT_NEAR(h->hz, 1000, 30);
    EXPECT_EQ(prompter->boxes(), std::vector<TestPrompter::Box>{question("tone.wav")});
    EXPECT_EQ(file_content(out() / "tone.wav"), before);
    EXPECT_EQ(service->requests().size(), 0u);
    EXPECT_EQ(log_rows().size(), 1);
}

TEST_F(LogWindowTest, ANameHoldingADashSeparatorIsCutAtItAndCannotBeRegenerated) {
    ready_app();
    write_file(out() / "greeting - final.wav",
               file_content(make_speech_file("Hi", AudioFormat::wav_pcm16)));
    // The row reads "greeting - final.wav - Hello". Cut at the first " - " it gives the name
    // "greeting", which is neither a file in the folder nor a name with a logged text.
    log_entry("greeting - final.wav", "Hello");
    ASSERT_EQ(log_rows().front(), QStringLiteral("greeting - final.wav - Hello"));
    prompter->next_answer(true);

    activate(0, Trigger::double_click);
    // One box comes from the playback and one from the regeneration, although the file with the
    // full name exists.
    ASSERT_TRUE(QTest::qWaitFor([&] { return errors().size() == 2; }, kWaitLimit))
        << "error boxes: " << errors().size();
    auto boxes = errors();
    // The two boxes may come in either order. Sorted by text, "Failed to play" stands before "No
    // method", which fixes the indexes used below.
    std::sort(boxes.begin(), boxes.end(),
              [](const auto& x, const auto& y) { return x.text < y.text; });
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("Failed to play audio: cannot open ") +
                                         QString::fromStdString((out() / "greeting").string())))
        << boxes[0].text.toStdString();
    EXPECT_EQ(boxes[1], error(QStringLiteral("No method of regeneration found for greeting.")));
    EXPECT_EQ(service->requests().size(), 0u);
}

TEST_F(LogWindowTest, ANameWhoseTextLeftWithAnOlderRowCannotBeRegenerated) {
    ready_app();
    write_file(out() / "a.wav", file_content(make_speech_file("A", AudioFormat::wav_pcm16)));
    log_entry("a.wav", "first");
    // One row plus these 99 fills the log to its 100 rows, so the next entry is the first to push
    // one out.
    for (int i = 1; i <= 99; ++i) log_entry("f" + std::to_string(i) + ".wav", "t");
    log_entry("a.wav", "second");  // the 101st: the first a.wav row leaves, and its text
    ASSERT_EQ(log_rows().size(), 100);
    ASSERT_EQ(log_rows().back(), QStringLiteral("a.wav - second"));
    prompter->next_answer(true);

    // The rows are numbered 0 to 99, so this is the newest one, "a.wav - second". Its file exists
    // and plays, which leaves the regeneration's error as the only one.
    activate(99, Trigger::double_click);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errors().empty(); }, kWaitLimit)) << "no error box";
    EXPECT_EQ(errors(), std::vector<TestPrompter::Box>{
                            error(QStringLiteral("No method of regeneration found for a.wav."))});
    EXPECT_EQ(service->requests().size(), 0u);
}

TEST_F(LogWindowTest, AfterTheOutputPathChangedTheNewFolderIsUsed) {
    ready_app();
    const std::string old_take = file_content(make_speech_file("Old", AudioFormat::wav_pcm16));
    write_file(out() / "x.wav", old_take);
    log_entry("x.wav", "Ex");
    const fs::path elsewhere = work / "elsewhere";
    fs::create_directories(elsewhere);
    // The row was logged under the old folder. Playback and regeneration both look in the folder
    // set at the time of the double-click, where x.wav does not exist yet.
    app->output_path.set(QString::fromStdString(elsewhere.string()));
    prompter->next_answer(true);

    activate(0, Trigger::double_click);
    ASSERT_TRUE(QTest::qWaitFor([&] { return log_rows().size() == 2; }, kWaitLimit))
        << "log rows: " << log_rows().join(u'|').toStdString();
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_TRUE(errors()[0].text.startsWith(QStringLiteral("Failed to play audio: cannot open ") +
                                            QString::fromStdString((elsewhere / "x.wav").string())))
        << errors()[0].text.toStdString();
    EXPECT_TRUE(read_audio_info(elsewhere / "x.wav"));
    // The old folder's file must keep its bytes: the new speech goes only to the new folder.
    EXPECT_EQ(file_content(out() / "x.wav"), old_take);
}

TEST_F(LogWindowTest, ATextRegenerationWithoutAnOutputFolderSaysSoAndSendsNothing) {
    ready_app();
    log_entry("x.wav", "Ex");
    app->output_path.set(QString());
    // Empties the line first, so that the wait below ends on the regeneration's message and not on
    // text left from before.
    app->result_label->clear();
    prompter->next_answer(true);

    activate(0, Trigger::double_click);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !result().isEmpty(); }, kWaitLimit))
        << "the result line stayed empty";
    EXPECT_TRUE(result().startsWith(QStringLiteral("Error regenerating x.wav: no output folder")))
        << result().toStdString();
    EXPECT_EQ(service->requests().size(), 0u);
    EXPECT_EQ(log_rows().size(), 1);
}

TEST_F(LogWindowTest, ARegenerationRewritingTheFileWhileItPlaysLeavesItWhole) {
    ready_app();
    // Long enough that the new file is written while the first playback reads.
    ASSERT_TRUE(
        run_program({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16",
                     (out() / "long.wav").string(), "synth", "3", "sine", "440", "vol", "0.3"}));
    log_entry("long.wav", "Long text");
    // The service holds its reply back from here on. That lets the test wait until the request has
    // arrived and then choose the moment at which the new file can be written.
    service->set_gated(true);
    prompter->next_answer(true);

    SpeakerMonitor monitor;
    activate(0, Trigger::enter);
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->waiting() == 1; }, kWaitLimit))
        << "the regeneration never reached the service";
    service->set_gated(false);  // the reply comes while the old file still plays
    ASSERT_TRUE(QTest::qWaitFor([&] { return log_rows().size() == 2; }, kWaitLimit))
        << "log rows: " << log_rows().join(u'|').toStdString()
        << "; result line: " << result().toStdString();
    EXPECT_EQ(result(), QStringLiteral("Audio file long.wav saved successfully!"));
    const auto info = read_audio_info(out() / "long.wav");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->subtype, SF_FORMAT_PCM_16);
    // Only the finished file is left under its own name, with nothing from the rewriting beside
    // it.
    EXPECT_EQ(entry_names(out()), std::vector<std::string>{"long.wav"});
    // The first playback goes on with the file it opened, to its end.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto left = monitor_channel(monitor.so_far(), 0);
            const auto h = heard(left);
            return h && left.size() > h->last + SpeakerMonitor::ENDED_AFTER;
        },
        30'000))
        << "the first playback was not heard to its end";
    const auto h = heard(monitor_channel(monitor.stop(), 0));
    ASSERT_TRUE(h);
    // The old file lasts 3 s. Had the new speech been written over the data being read, the
    // playback would not have kept that length.
    EXPECT_NEAR(h->seconds(), 3.0, 0.02);
    EXPECT_TRUE(errors().empty());
}

}  // namespace
}  // namespace batchtool::testing
