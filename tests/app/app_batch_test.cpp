// CSV batch generation through the real window, against the HTTPS stand-in:
// counting, pause, skipping, refused rows and failures that end a run.
#include <sndfile.h>

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "gui_support/app_fixture.h"
#include "settings/key_store.h"
#include "support/audio_fixtures.h"
#include "tts/generations.h"

namespace batchtool::testing {
namespace {

namespace fs = std::filesystem;

const QString COMPLETED = QStringLiteral("Batch generation completed successfully!");
const QString RUN_ERROR = QStringLiteral("Error during batch generation: ");
const std::string TTS_PATH = "/v1/text-to-speech/";

QString progress_text(int processed, int total) {
    return QStringLiteral("Progress: %1/%2 characters").arg(processed).arg(total);
}

// Sees every unit that workers post to the window just before it runs, and
// notes the result line as the units before it left it, so that messages
// replaced within one pass of the event loop are not lost.
class ResultRecorder final : public QObject {
  public:
    explicit ResultRecorder(App& app) : app_(app) { app_.installEventFilter(this); }
    ~ResultRecorder() override { app_.removeEventFilter(this); }

    // Every text the result line has shown since the recorder was made, with
    // repeats in a row folded into one.
    QStringList texts() {
        note();
        return texts_;
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &app_ && event->type() == QEvent::MetaCall) note();
        return false;
    }

  private:
    void note() {
        const QString now = app_.result_label->text();
        if (texts_.isEmpty() || texts_.back() != now) texts_ << now;
    }

    App& app_;
    QStringList texts_;
};

// A credential store that starts empty and notes every save; the desktop's
// store is shared by every program of the session and plays no part here.
class NotingKeyStore final : public KeyStore {
  public:
    Result<std::string> load() override { return std::string(); }
    Status save(std::string_view key) override {
        std::lock_guard lock(mutex_);
        saved_.emplace_back(key);
        return {};
    }
    std::vector<std::string> saved() const {
        std::lock_guard lock(mutex_);
        return saved_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> saved_;
};

class BatchTest : public AppTest {
  protected:
    void TearDown() override {
        // A test that failed half-way must not leave a worker behind a gate.
        if (service) {
            service->set_gated(false);
            service->hold_texts({});
            service->hold_text(std::nullopt);
        }
        if (app && app->pause_button->text() == QStringLiteral("Resume CSV Gen"))
            app->toggle_pause();
        if (app && run_started_) wait_until([&] { return run_over(); }, std::chrono::seconds(10));
        AppTest::TearDown();
    }

    App& ready_app() {
        AppOptions options = default_options();
        options.key_store = key_store;
        options.batch_pacing = pacing;
        // A busy service's waits are noted, not slept.
        options.service.busy_retry.sleep = [this](std::chrono::milliseconds wait) {
            std::lock_guard lock(waits_mutex_);
            waits_.push_back(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
        };
        App& a = start_app(std::move(options));
        a.api_key.set(QStringLiteral("test-key"));
        EXPECT_TRUE(lists_fetched());
        a.voice_type.set(QStringLiteral("Rachel"));
        a.language_model.set(QStringLiteral("tts-standard-v1"));
        a.output_path.set(QString::fromStdString(out().string()));
        service->clear_requests();
        a.result_label->clear();
        return a;
    }

    fs::path out() const { return work / "out"; }

    fs::path write_csv(const std::string& content, const std::string& name = "rows.csv") {
        const fs::path file = work / name;
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

    bool run_over() const {
        const QString r = app->result_label->text();
        return r == COMPLETED || r.startsWith(RUN_ERROR);
    }

    // Presses "CSV Batch Generate" with `csv` as the dialog's answer (an
    // empty path is a cancelled dialog).
    void start_run(const fs::path& csv) {
        run_started_ = true;
        if (!csv.empty()) prompter->next_file(QString::fromStdString(csv.string()));
        app->result_label->clear();
        QTest::mouseClick(app->batch_generate_button, Qt::LeftButton);
    }

    // The run's last message; the worker posts nothing after it.
    QString finish_run() {
        EXPECT_TRUE(wait_until([&] { return run_over(); }));
        return result();
    }

    QString run(const fs::path& csv) {
        start_run(csv);
        return finish_run();
    }

    std::size_t tts_requests() const { return service->count("POST", TTS_PATH); }

    // True once the run's n-th request is held at the stand-in's gate. The
    // count matters: right after a release the released request may still
    // be counted as waiting.
    bool row_at_gate(std::size_t n) {
        return wait_until([&] { return tts_requests() == n && service->waiting() == 1; });
    }

    // Waits until the run's thread waits (nothing more of the run is sent
    // until it goes on), and gives the rows it had sent by then; nullopt
    // when it never waits.
    std::optional<std::size_t> sent_when_the_run_waits() {
        const Generations& runs = app->generations();
        if (!wait_until([&] { return runs.batch_waiting_with_sent().has_value(); }))
            return std::nullopt;
        return runs.batch_waiting_with_sent();
    }

    std::vector<std::string> sent_texts() const {
        std::vector<std::string> texts;
        for (const auto& r : service->requests()) {
            if (r.path.starts_with(TTS_PATH)) {
                const auto start = r.body.find("\"text\": \"") + 9;
                texts.push_back(r.body.substr(start, r.body.find("\", \"model_id\"") - start));
            }
        }
        return texts;
    }

    // Every file below the working folder, relative to it.
    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(work))
            if (!e.is_directory()) names.insert(fs::relative(e.path(), work).string());
        return names;
    }

    bool is_pcm16_wav(const fs::path& file) const {
        const auto info = read_audio_info(file);
        return info && info->major_format == SF_FORMAT_WAV && info->subtype == SF_FORMAT_PCM_16;
    }

    QString label() const { return app->progress_label->text(); }

    // The files' modification times rise in the order given.
    ::testing::AssertionResult written_in_order(const std::vector<std::string>& names) const {
        for (std::size_t i = 1; i < names.size(); ++i) {
            if (!(fs::last_write_time(out() / names[i - 1]) <
                  fs::last_write_time(out() / names[i])))
                return ::testing::AssertionFailure()
                       << names[i] << " is not newer than " << names[i - 1];
        }
        return ::testing::AssertionSuccess();
    }

    bool has_part_file_of(const std::string& name) const {
        for (const std::string& f : files())
            if (f.starts_with("out/." + name + ".") && f.ends_with(".part")) return true;
        return false;
    }

    std::vector<long long> waits() {
        std::lock_guard lock(waits_mutex_);
        return waits_;
    }

    std::shared_ptr<NotingKeyStore> key_store = std::make_shared<NotingKeyStore>();
    BatchPacing pacing;  // as the program has it, unless a test pins it
    bool run_started_ = false;
    std::mutex waits_mutex_;
    std::vector<long long> waits_;
};

// ---- Start, dialog and empty runs ----------------------------------------------

TEST_F(BatchTest, AnStsModelIsRefusedBeforeTheDialog) {
    App& a = ready_app();
    a.language_model.set(QStringLiteral("my-STS-model"));
    QTest::mouseClick(a.batch_generate_button, Qt::LeftButton);
    const auto boxes = prompter->boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, QStringLiteral("warning"));
    EXPECT_EQ(boxes[0].title, QStringLiteral("Warning"));
    EXPECT_EQ(boxes[0].text,
              QStringLiteral("CSV batch generation is incompatible with the chosen language model "
                             "containing 'sts'. Please select a TTS compatible language model."));
    EXPECT_TRUE(prompter->filters().empty());
    EXPECT_TRUE(result().isEmpty());
}

TEST_F(BatchTest, ACancelledDialogChangesNothingButTheResultLine) {
    App& a = ready_app();
    // An earlier run, held at the pause after its first row, has counted 3 of
    // its 9 characters.
    service->set_gated(true);
    start_run(write_csv("a,one\nb,sixsix\n", "earlier.csv"));
    ASSERT_TRUE(row_at_gate(1));
    QTest::mouseClick(a.pause_button, Qt::LeftButton);
    service->set_gated(false);
    ASSERT_TRUE(wait_until([&] { return label() == progress_text(3, 9); }));
    ASSERT_EQ(sent_when_the_run_waits(), 1u);

    EXPECT_EQ(run({}), COMPLETED);
    EXPECT_EQ(prompter->filters(), std::vector<QString>(2, QStringLiteral("CSV files (*.csv)")));
    EXPECT_EQ(a.progress_bar->maximum(), 9);
    EXPECT_EQ(a.progress_bar->value(), 3);
    EXPECT_EQ(label(), progress_text(3, 9));
    EXPECT_EQ(tts_requests(), 1u);
    EXPECT_EQ(a.log_listbox->count(), 1);

    // The counts the earlier run goes on with are still its own.
    a.result_label->clear();
    QTest::mouseClick(a.pause_button, Qt::LeftButton);
    EXPECT_EQ(finish_run(), COMPLETED);
    EXPECT_EQ(label(), progress_text(9, 9));
    EXPECT_EQ(a.progress_bar->value(), 9);
}

TEST_F(BatchTest, AnEmptyFileSetsTheMaximumToZeroAndSendsNothing) {
    App& a = ready_app();
    a.progress_label->setText(progress_text(3, 9));
    EXPECT_EQ(run(write_csv("")), COMPLETED);
    EXPECT_EQ(a.progress_bar->maximum(), 0);
    EXPECT_EQ(label(), progress_text(3, 9));
    EXPECT_EQ(service->requests().size(), 0u);
}

// ---- The bar between runs and across overlapping runs -------------------------------

struct NextRunCase {
    const char* name;
    const char* first_csv;  // a run that ends before the next starts
    const char* next_csv;   // held by the pause before its first row
    int next_total;
    int held_value;  // the bar's value while the next run is held
};

void PrintTo(const NextRunCase& c, std::ostream* os) { *os << c.name; }

class NextRunBarTest : public BatchTest, public ::testing::WithParamInterface<NextRunCase> {};

TEST_P(NextRunBarTest, TheBarKeepsTheLastRunsValueUntilTheFirstUpdate) {
    const NextRunCase& c = GetParam();
    App& a = ready_app();
    ASSERT_EQ(run(write_csv(c.first_csv, "first.csv")), COMPLETED);
    const QString first_label = label();

    QTest::mouseClick(a.pause_button, Qt::LeftButton);
    start_run(write_csv(c.next_csv, "next.csv"));
    ASSERT_TRUE(wait_until([&] { return a.progress_bar->maximum() == c.next_total; }));
    EXPECT_EQ(a.progress_bar->value(), c.held_value);
    EXPECT_EQ(label(), first_label);

    QTest::mouseClick(a.pause_button, Qt::LeftButton);
    EXPECT_EQ(finish_run(), COMPLETED);
    EXPECT_EQ(label(), progress_text(c.next_total, c.next_total));
    EXPECT_EQ(a.progress_bar->value(), c.next_total);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, NextRunBarTest,
    ::testing::Values(
        // The bar cannot hold 11 of 3: it stays full rather than empty.
        NextRunCase{"ShorterRunAfterALongerOne", "a,hello world\n", "b,hey\n", 3, 3},
        NextRunCase{"LongerRunAfterAShorterOne", "a,hey\n", "b,hello world\n", 11, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BatchTest, OverlappingRunsKeepTheBarWithTheProgressText) {
    App& a = ready_app();
    service->set_gated(true);
    start_run(write_csv("a,0123456789\n", "long.csv"));
    ASSERT_TRUE(row_at_gate(1));
    // A second run starts while the first one's row is under way: it sets
    // the counts afresh to its own total of 5, and waits at the pause.
    QTest::mouseClick(a.pause_button, Qt::LeftButton);
    prompter->next_file(QString::fromStdString(write_csv("b,hello\n", "short.csv").string()));
    QTest::mouseClick(a.batch_generate_button, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return a.progress_bar->maximum() == 5; }));

    // The first run's row ends: 10 of 5 counted, and the bar is full.
    service->release_one();
    ASSERT_TRUE(wait_until([&] { return label() == progress_text(10, 5); }));
    EXPECT_EQ(a.progress_bar->maximum(), 5);
    EXPECT_EQ(a.progress_bar->value(), 5);

    service->set_gated(false);
    QTest::mouseClick(a.pause_button, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return label() == progress_text(15, 5); }));
    EXPECT_EQ(a.progress_bar->value(), 5);
    EXPECT_EQ(finish_run(), COMPLETED);
}

// ---- Counting ---------------------------------------------------------------------

TEST_F(BatchTest, EveryRowUpdatesTheProgressAndAnEmptyTextIsSent) {
    // One row out at a time, so that each release at the gate is one row.
    pacing.most = 1;
    App& a = ready_app();
    service->set_gated(true);
    start_run(write_csv("a,hello\nb,\nc,goodbye\n"));
    const QString marker = QStringLiteral("marker");
    const std::vector<std::pair<std::string, int>> rows = {{"a", 5}, {"b", 5}, {"c", 12}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].first);
        ASSERT_TRUE(row_at_gate(i + 1));
        // The maximum was posted before the request went out.
        EXPECT_TRUE(wait_until([&] { return a.progress_bar->maximum() == 12; }));
        // The label only reads the row's count again if the row updated it.
        a.progress_label->setText(marker);
        service->release_one();
        ASSERT_TRUE(wait_until([&] { return label() != marker; }));
        EXPECT_EQ(label(), progress_text(rows[i].second, 12));
        EXPECT_EQ(a.progress_bar->value(), rows[i].second);
    }
    EXPECT_EQ(finish_run(), COMPLETED);
    EXPECT_EQ(sent_texts(), (std::vector<std::string>{"hello", "", "goodbye"}));
    EXPECT_EQ(log_rows(), (QStringList{"a.wav - hello", "b.wav - ", "c.wav - goodbye"}));
    for (const char* f : {"a.wav", "b.wav", "c.wav"}) EXPECT_TRUE(is_pcm16_wav(out() / f)) << f;
}

struct CountCase {
    const char* name;
    const char* csv;
    int total;
    std::vector<std::string> sent;
    std::vector<std::string> files;  // in the output folder
};

class CountTest : public BatchTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(CountTest, CharactersAreCountedAsCodePointsOfTheTextCell) {
    const CountCase& c = GetParam();
    App& a = ready_app();
    EXPECT_EQ(run(write_csv(c.csv)), COMPLETED);
    EXPECT_EQ(a.progress_bar->maximum(), c.total);
    EXPECT_EQ(label(), progress_text(c.total, c.total));
    EXPECT_EQ(sent_texts(), c.sent);
    std::vector<std::string> written;
    if (fs::exists(out()))
        for (const auto& e : fs::directory_iterator(out())) written.push_back(e.path().filename());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, c.files);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CountTest,
    ::testing::Values(
        CountCase{"Accented", "h,h\xC3\xA9llo\n", 5, {"h\\u00e9llo"}, {"h.wav"}},
        CountCase{"OutsideTheBasicPlane", "e,\xF0\x9F\x98\x80!", 2, {"\\ud83d\\ude00!"}, {"e.wav"}},
        CountCase{"FirstRowIsData", "filename,text\r\n", 4, {"text"}, {"filename.wav"}},
        CountCase{
            "QuotedCommaAndLineBreak", "q,\"a,\"\"b\"\"\nc\"\n", 7, {"a,\\\"b\\\"\\nc"}, {"q.wav"}},
        CountCase{"EmptyLinesOneCellRowsAndExtraCellsIgnored",
                  "\nonly\nx,abc,ignored,more\n\n",
                  3,
                  {"abc"},
                  {"x.wav"}},
        CountCase{"BlanksAroundCellsKept", " s , t \n", 3, {" t "}, {" s .wav"}},
        CountCase{"NameEndingInWav", "take.wav,hi\n", 2, {"hi"}, {"take.wav.wav"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BatchTest, AnEmptyKeyRefusesEveryRowAndTheCountsStillReachTheTotal) {
    App& a = ready_app();
    a.api_key.set(QString());
    ASSERT_TRUE(lists_fetched());
    ResultRecorder recorder(a);
    EXPECT_EQ(run(write_csv("a,one\nb,two\nc,three\n")), COMPLETED);
    EXPECT_EQ(label(), progress_text(11, 11));
    EXPECT_EQ(recorder.texts(), (QStringList{"", "Please enter your API key.", COMPLETED}));
    EXPECT_EQ(service->requests().size(), 0u);
    EXPECT_FALSE(fs::exists(out()));
    EXPECT_TRUE(key_store->saved().empty());
}

// ---- Pause ------------------------------------------------------------------------

// A pause pressed while rows are out: those finish and are reported, the
// next waits for the resume.
struct PauseCase {
    const char* name;
    std::size_t out;  // rows out when the pause is pressed
    int chars_done;   // their characters
    QStringList logged;
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

class PauseTest : public BatchTest, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(PauseTest, RowsOutFinishAndAreReportedAndTheNextWaitsForTheResume) {
    const PauseCase& c = GetParam();
    pacing.first = c.out;
    App& a = ready_app();
    service->set_gated(true);
    ResultRecorder recorder(a);
    start_run(write_csv("a,one\nb,two\nc,three\nd,four\n"));
    ASSERT_TRUE(wait_until([&] { return tts_requests() == c.out && service->waiting() == c.out; }));
    QTest::mouseClick(a.pause_button, Qt::LeftButton);
    EXPECT_EQ(a.pause_button->text(), QStringLiteral("Resume CSV Gen"));
    service->set_gated(false);
    ASSERT_TRUE(wait_until([&] { return label() == progress_text(c.chars_done, 15); }));
    const QString last = c.logged.back().section(QStringLiteral(" - "), 0, 0);
    EXPECT_EQ(result(), QStringLiteral("Audio file %1 saved successfully!").arg(last));
    EXPECT_EQ(log_rows(), c.logged);
    for (const QString& row : c.logged)
        EXPECT_TRUE(fs::exists(out() / row.section(QStringLiteral(" - "), 0, 0).toStdString()));
    // The run waits at the pause with only those rows sent.
    EXPECT_EQ(sent_when_the_run_waits(), c.out);
    EXPECT_EQ(tts_requests(), c.out);

    QTest::mouseClick(a.pause_button, Qt::LeftButton);
    EXPECT_EQ(a.pause_button->text(), QStringLiteral("Pause CSV Gen"));
    EXPECT_EQ(finish_run(), COMPLETED);
    EXPECT_EQ(recorder.texts(), (QStringList{"", "Audio file a.wav saved successfully!",
                                             "Audio file b.wav saved successfully!",
                                             "Audio file c.wav saved successfully!",
                                             "Audio file d.wav saved successfully!", COMPLETED}));
    EXPECT_EQ(label(), progress_text(15, 15));
    // Rows sent together reach the service in any order.
    std::vector<std::string> sent = sent_texts();
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"four", "one", "three", "two"}));
}

INSTANTIATE_TEST_SUITE_P(
    RowsOut, PauseTest,
    ::testing::Values(PauseCase{"One", 1, 3, {"a.wav - one"}},
                      PauseCase{"Three", 3, 11, {"a.wav - one", "b.wav - two", "c.wav - three"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BatchTest, APauseSetWithNoRunHoldsTheNextRunBeforeItsFirstRow) {
    App& a = ready_app();
    QTest::mouseClick(a.pause_button, Qt::LeftButton);
    EXPECT_EQ(a.pause_button->text(), QStringLiteral("Resume CSV Gen"));
    start_run(write_csv("a,hello\n"));
    // The dialog was answered and the file read: the maximum is its total.
    ASSERT_TRUE(wait_until([&] { return a.progress_bar->maximum() == 5; }));
    EXPECT_EQ(prompter->filters().size(), 1u);
    EXPECT_EQ(sent_when_the_run_waits(), 0u);
    EXPECT_EQ(tts_requests(), 0u);
    EXPECT_TRUE(result().isEmpty());

    QTest::mouseClick(a.pause_button, Qt::LeftButton);
    EXPECT_EQ(finish_run(), COMPLETED);
    EXPECT_EQ(tts_requests(), 1u);
    EXPECT_EQ(label(), progress_text(5, 5));
}

// ---- Fields read per row ------------------------------------------------------------

TEST_F(BatchTest, AnStsModelChosenDuringARunSkipsTheLaterRows) {
    App& a = ready_app();
    service->set_gated(true);
    ResultRecorder recorder(a);
    start_run(write_csv("a,one\nb,two\nc,three\n"));
    ASSERT_TRUE(row_at_gate(1));
    a.language_model.set(QStringLiteral("sts-standard-v1"));
    service->release_one();
    EXPECT_EQ(finish_run(), COMPLETED);
    EXPECT_EQ(
        recorder.texts(),
        (QStringList{"", "Audio file a.wav saved successfully!",
                     "Skipping row b: STS models are not allowed for TTS generation.",
                     "Skipping row c: STS models are not allowed for TTS generation.", COMPLETED}));
    EXPECT_EQ(tts_requests(), 1u);
    EXPECT_EQ(label(), progress_text(11, 11));
}

TEST_F(BatchTest, TheOutputPathIsReadAgainForEveryRow) {
    App& a = ready_app();
    const fs::path second = work / "second";
    fs::create_directories(second);
    std::ofstream(second / "c.wav") << "already there";
    service->set_gated(true);
    ResultRecorder recorder(a);
    start_run(write_csv("a,one\nb,two\nc,three\n"));
    ASSERT_TRUE(row_at_gate(1));
    a.output_path.set(QString::fromStdString(second.string()));
    service->release_one();
    ASSERT_TRUE(row_at_gate(2));
    service->release_one();
    EXPECT_EQ(finish_run(), COMPLETED);
    EXPECT_TRUE(is_pcm16_wav(out() / "a.wav"));
    EXPECT_TRUE(is_pcm16_wav(second / "b.wav"));
    EXPECT_FALSE(fs::exists(out() / "b.wav"));
    EXPECT_FALSE(fs::exists(out() / "c.wav"));
    EXPECT_EQ(read_file(second / "c.wav").value_or(""), "already there");
    EXPECT_EQ(recorder.texts().mid(3),
              (QStringList{"Skipping c.wav: File already exists.", COMPLETED}));
}

TEST_F(BatchTest, AnEmptyOutputPathEndsTheRunBeforeSending) {
    App& a = ready_app();
    a.output_path.set(QString());
    // A row whose file exists in the working folder is still skipped first.
    std::ofstream(work / "there.wav") << "kept";
    const QString outcome = run(write_csv("there,skipped\nhere,hello\nlater,world\n"));
    EXPECT_TRUE(outcome.startsWith(RUN_ERROR)) << outcome.toStdString();
    EXPECT_TRUE(sent_texts().empty());
    EXPECT_FALSE(fs::exists(work / "here.wav"));
    EXPECT_EQ(label(), progress_text(7, 17));
}

// ---- Skipped and refused rows --------------------------------------------------------

TEST_F(BatchTest, ARepeatedNameIsSkippedOnceTheFirstIsSaved) {
    App& a = ready_app();
    fs::create_directories(out() / "folder.wav");
    ResultRecorder recorder(a);
    EXPECT_EQ(run(write_csv("x,one\nx,two\nfolder,three\n")), COMPLETED);
    EXPECT_EQ(recorder.texts(),
              (QStringList{"", "Audio file x.wav saved successfully!",
                           "Skipping x.wav: File already exists.",
                           "Skipping folder.wav: File already exists.", COMPLETED}));
    EXPECT_EQ(sent_texts(), std::vector<std::string>{"one"});
    EXPECT_EQ(label(), progress_text(11, 11));
    EXPECT_EQ(log_rows(), QStringList{"x.wav - one"});
}

TEST_F(BatchTest, ANameThatIsNotAPlainFileNameIsRefusedAndNothingIsWrittenOutside) {
    App& a = ready_app();
    const fs::path folder = out() / "inner";
    a.output_path.set(QString::fromStdString(folder.string()));
    const fs::path csv = write_csv("../x,t1\na/b,t2\n..,t3\n,t4\n.,t5\na\\b,t6\nok,t7\n");
    const std::set<std::string> before = files();
    ResultRecorder recorder(a);
    EXPECT_EQ(run(csv), COMPLETED);

    QStringList expected{""};
    for (const char* name : {"../x", "a/b", "..", "", ".", "a\\b"}) {
        expected << QStringLiteral(
                        "Skipping row '%1': the file name must be a plain file name, "
                        "without folders.")
                        .arg(QString::fromUtf8(name));
    }
    expected << "Audio file ok.wav saved successfully!" << COMPLETED;
    EXPECT_EQ(recorder.texts(), expected);
    EXPECT_EQ(sent_texts(), std::vector<std::string>{"t7"});
    EXPECT_EQ(label(), progress_text(14, 14));
    std::set<std::string> after = files();
    for (const auto& f : before) after.erase(f);
    EXPECT_EQ(after, std::set<std::string>{"out/inner/ok.wav"});
}

TEST_F(BatchTest, ANameTooLongForTheFileSystemIsSkippedBeforeItsRequest) {
    App& a = ready_app();
    const std::string long_name(252, 'n');
    ResultRecorder recorder(a);
    EXPECT_EQ(run(write_csv(long_name + ",t1\n" + std::string(251, 'o') + ",t2\n")), COMPLETED);
    EXPECT_EQ(recorder.texts(),
              (QStringList{"",
                           QString::fromStdString("Skipping row " + long_name +
                                                  ": The file name is too long: with \".wav\" it "
                                                  "may have at most 255 bytes."),
                           QString::fromStdString("Audio file " + std::string(251, 'o') +
                                                  ".wav saved successfully!"),
                           COMPLETED}));
    EXPECT_EQ(sent_texts(), std::vector<std::string>{"t2"});
    EXPECT_EQ(label(), progress_text(4, 4));
}

TEST_F(BatchTest, AnUndecodableReplyFailsItsRowAndTheRunGoesOn) {
    App& a = ready_app();
    const std::string garbage = "<html>quota exceeded</html>";
    service->set_gated(true);
    service->set_audio_reply(garbage);
    ResultRecorder recorder(a);
    start_run(write_csv("a,one\nb,two\n"));
    ASSERT_TRUE(row_at_gate(1));
    service->release_one();
    ASSERT_TRUE(row_at_gate(2));
    service->set_audio_reply(make_speech("two", AudioFormat::mp3));
    service->release_one();
    EXPECT_EQ(finish_run(), COMPLETED);

    const QStringList texts = recorder.texts();
    ASSERT_EQ(texts.size(), 4) << texts.join('|').toStdString();
    EXPECT_TRUE(texts[1].startsWith(QStringLiteral("Error saving audio file: ")))
        << texts[1].toStdString();
    EXPECT_EQ(texts[2], QStringLiteral("Audio file b.wav saved successfully!"));
    EXPECT_TRUE(read_file(out() / "a.wav").value_or("") == garbage);
    EXPECT_TRUE(is_pcm16_wav(out() / "b.wav"));
    EXPECT_EQ(log_rows(), QStringList{"b.wav - two"});
    EXPECT_EQ(label(), progress_text(6, 6));
}

TEST_F(BatchTest, AFileThatCannotBePutInPlaceFailsItsRowInTurnAndLeavesNoTemporaryFile) {
    App& a = ready_app();
    service->set_gated(true);
    ResultRecorder recorder(a);
    start_run(write_csv("a,one\nb,two\n"));
    ASSERT_TRUE(row_at_gate(1));
    // A folder takes the name while the request is out: the rewrite can be
    // written, but not renamed over it.
    fs::create_directories(out() / "a.wav");
    std::ofstream(out() / "a.wav" / "inside") << "kept";
    service->release_one();
    ASSERT_TRUE(row_at_gate(2));
    service->release_one();
    EXPECT_EQ(finish_run(), COMPLETED);

    const QStringList texts = recorder.texts();
    ASSERT_EQ(texts.size(), 4) << texts.join('|').toStdString();
    EXPECT_TRUE(texts[1].startsWith(QStringLiteral("Error saving audio file: cannot replace ")))
        << texts[1].toStdString();
    EXPECT_EQ(texts[2], QStringLiteral("Audio file b.wav saved successfully!"));
    EXPECT_EQ(files(), (std::set<std::string>{"rows.csv", "out/a.wav/inside", "out/b.wav"}));
    EXPECT_EQ(log_rows(), QStringList{"b.wav - two"});
    EXPECT_EQ(label(), progress_text(6, 6));
}

TEST_F(BatchTest, AFailedRequestFailsItsRowAndTheRunGoesOn) {
    App& a = ready_app();
    service->set_misbehaviour(Misbehaviour::server_error, TTS_PATH);
    ResultRecorder recorder(a);
    EXPECT_EQ(run(write_csv("a,one\n")), COMPLETED);
    const QStringList texts = recorder.texts();
    ASSERT_EQ(texts.size(), 3) << texts.join('|').toStdString();
    EXPECT_TRUE(texts[1].startsWith(QStringLiteral("Error generating audio for row a: ")))
        << texts[1].toStdString();
    EXPECT_FALSE(fs::exists(out() / "a.wav"));
    EXPECT_EQ(label(), progress_text(3, 3));
}

TEST_F(BatchTest, AnUnknownVoiceSkipsTheRowAndAnEmptyModelIsSent) {
    App& a = ready_app();
    ResultRecorder recorder(a);
    a.voice_type.set(QStringLiteral("Nobody"));
    EXPECT_EQ(run(write_csv("a,one\n")), COMPLETED);
    EXPECT_EQ(recorder.texts(),
              (QStringList{"", "Skipping row a: Invalid voice selection.", COMPLETED}));
    EXPECT_EQ(tts_requests(), 0u);

    a.voice_type.set(QStringLiteral("Adam"));
    a.language_model.set(QString());
    EXPECT_EQ(run(write_csv("b,two\n")), COMPLETED);
    const auto requests = service->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v1/text-to-speech/voice-adam-02");
    EXPECT_NE(requests[0].body.find(R"("model_id": "",)"), std::string::npos) << requests[0].body;
    EXPECT_TRUE(is_pcm16_wav(out() / "b.wav"));
}

// ---- Failures that end a run -----------------------------------------------------------

struct BadFileCase {
    const char* name;
    const char* content;  // nullptr: the chosen file does not exist
};

class BadFileTest : public BatchTest, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(BadFileTest, AFileThatCannotBeReadEndsTheRunBeforeAnyRequest) {
    App& a = ready_app();
    a.progress_label->setText(progress_text(3, 9));
    const fs::path csv = GetParam().content ? write_csv(GetParam().content) : work / "missing.csv";
    const QString message = run(csv);
    EXPECT_TRUE(message.startsWith(RUN_ERROR)) << message.toStdString();
    EXPECT_GT(message.size(), RUN_ERROR.size() + 3);
    EXPECT_EQ(service->requests().size(), 0u);
    EXPECT_EQ(label(), progress_text(3, 9));
}

INSTANTIATE_TEST_SUITE_P(Files, BadFileTest,
                         ::testing::Values(BadFileCase{"InvalidUtf8", "a,one\nb,caf\xE9\n"},
                                           BadFileCase{"QuoteLeftOpen", "a,one\nb,\"two\n"},
                                           BadFileCase{"Missing", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BatchTest, ARunEndingFailureKeepsTheRowsDeliveredBeforeIt) {
    // Two rows out at once, and no more held back: each release below lets
    // exactly one more row be taken, with the folder set at that moment.
    pacing.first = 2;
    pacing.most = 2;
    App& a = ready_app();
    std::ofstream(work / "plain-file") << "not a folder";
    const QString bad_folder = QString::fromStdString((work / "plain-file" / "out").string());
    const QString good_folder = a.output_path.text();
    service->hold_texts({"zero", "first", "bad"});
    ResultRecorder recorder(a);
    start_run(write_csv("q,zero\nr,first\nx,bad\nc,three\nd,four\n"));
    ASSERT_TRUE(wait_until([&] { return tts_requests() == 2; }));

    // x is taken with a folder that cannot be made...
    a.output_path.set(bad_folder);
    service->release_text("zero");
    ASSERT_TRUE(wait_until([&] { return tts_requests() == 3; }));
    // ...and c after it, with a good one, while x is still out.
    a.output_path.set(good_folder);
    service->release_text("first");
    ASSERT_TRUE(wait_until([&] { return has_part_file_of("c.wav"); }));

    // x's reply cannot be saved, which ends the run; c's audio is kept.
    service->release_text("bad");
    const QString message = finish_run();
    EXPECT_TRUE(message.startsWith(RUN_ERROR + QStringLiteral("cannot create the folder")))
        << message.toStdString();
    EXPECT_EQ(files(), (std::set<std::string>{"rows.csv", "plain-file", "out/q.wav", "out/r.wav",
                                              "out/c.wav"}));
    EXPECT_TRUE(is_pcm16_wav(out() / "c.wav"));
    EXPECT_TRUE(written_in_order({"q.wav", "r.wav", "c.wav"}));
    // Rows after the failure are not reported: the log and the bar stop there.
    EXPECT_EQ(log_rows(), (QStringList{"q.wav - zero", "r.wav - first"}));
    EXPECT_EQ(tts_requests(), 4u);  // nothing is sent after the failure
}

TEST_F(BatchTest, AnOutputFolderThatCannotBeCreatedEndsTheRun) {
    App& a = ready_app();
    std::ofstream(work / "plain-file") << "not a folder";
    a.output_path.set(QString::fromStdString((work / "plain-file" / "out").string()));
    a.progress_label->setText(progress_text(3, 9));
    ResultRecorder recorder(a);
    const QString message = run(write_csv("a,one\nb,two\n"));
    EXPECT_TRUE(message.startsWith(RUN_ERROR)) << message.toStdString();
    EXPECT_EQ(recorder.texts().size(), 2) << recorder.texts().join('|').toStdString();
    EXPECT_EQ(tts_requests(), 1u);
    EXPECT_EQ(label(), progress_text(3, 9));
    EXPECT_EQ(a.log_listbox->count(), 0);
}

// ---- Connections ---------------------------------------------------------------------

class ConnectionsTest : public BatchTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ConnectionsTest, OneConnectionServesEachRowOutAtOnceForTheWholeRun) {
    const std::size_t at_once = GetParam();
    pacing = {.first = at_once, .most = at_once};
    ready_app();
    service->clear_requests();  // forgets the list fetches' connection too
    service->set_gated(true);
    start_run(write_csv("a,one\nb,two\nc,three\nd,four\ne,five\nf,six\ng,seven\n"));
    ASSERT_TRUE(wait_until([&] { return service->waiting() == at_once; }));
    service->set_gated(false);
    EXPECT_EQ(finish_run(), COMPLETED);
    EXPECT_EQ(tts_requests(), 7u);
    EXPECT_EQ(service->connections_opened(), at_once);
}

INSTANTIATE_TEST_SUITE_P(RowsAtOnce, ConnectionsTest, ::testing::Values(1u, 3u));

// ---- Several rows out at once ----------------------------------------------------------

TEST_F(BatchTest, RepliesThatComeOutOfOrderAreReportedLoggedAndPutInPlaceInRowOrder) {
    App& a = ready_app();
    service->hold_text("two");
    ResultRecorder recorder(a);
    start_run(write_csv("a,one\nb,two\nc,three\nd,four\ne,five\n"));
    // Every row after the held one has its reply.
    ASSERT_TRUE(wait_until([&] { return service->replied_texts().size() == 4; }));
    std::vector<std::string> replied = service->replied_texts();
    std::sort(replied.begin() + 2, replied.end());  // d and e go out together
    EXPECT_EQ(replied, (std::vector<std::string>{"one", "three", "five", "four"}));
    EXPECT_EQ(result(), QStringLiteral("Audio file a.wav saved successfully!"));
    EXPECT_EQ(log_rows(), QStringList{"a.wav - one"});
    EXPECT_EQ(label(), progress_text(3, 19));
    for (const char* f : {"b.wav", "c.wav", "d.wav", "e.wav"})
        EXPECT_FALSE(fs::exists(out() / f)) << f;

    service->hold_text(std::nullopt);
    EXPECT_EQ(finish_run(), COMPLETED);
    EXPECT_EQ(recorder.texts(), (QStringList{"", "Audio file a.wav saved successfully!",
                                             "Audio file b.wav saved successfully!",
                                             "Audio file c.wav saved successfully!",
                                             "Audio file d.wav saved successfully!",
                                             "Audio file e.wav saved successfully!", COMPLETED}));
    EXPECT_EQ(log_rows(), (QStringList{"a.wav - one", "b.wav - two", "c.wav - three",
                                       "d.wav - four", "e.wav - five"}));
    EXPECT_EQ(label(), progress_text(19, 19));
    for (const char* f : {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav"})
        EXPECT_TRUE(is_pcm16_wav(out() / f)) << f;
    EXPECT_EQ(files(), (std::set<std::string>{"rows.csv", "out/a.wav", "out/b.wav", "out/c.wav",
                                              "out/d.wav", "out/e.wav"}));
    // b was written last, yet a folder sorted by date lists the rows in order.
    EXPECT_TRUE(written_in_order({"a.wav", "b.wav", "c.wav", "d.wav", "e.wav"}));
    // Rows after the held one were answered before it, so they went out on
    // connections of their own: the server need not have seen them overlap.
    EXPECT_GE(service->connections_opened(), 2u);
}

QString row_wait(const char* row, long status, long seconds) {
    return QStringLiteral("The voice service asked to wait (HTTP %1): trying row %2 again in %3 s.")
        .arg(status)
        .arg(QString::fromUtf8(row))
        .arg(seconds);
}

const QString A_SAVED = QStringLiteral("Audio file a.wav saved successfully!");
const QString B_SAVED = QStringLiteral("Audio file b.wav saved successfully!");
const QString A_BUSY =
    QStringLiteral("Error generating audio for row a: HTTP 429: Too many concurrent requests");
const QString B_BUSY =
    QStringLiteral("Error generating audio for row b: HTTP 429: Too many concurrent requests");

struct BusyCase {
    const char* name;
    std::size_t busy;  // busy replies before the service answers again
    int status;
    std::optional<int> retry_after;
    std::vector<long long> waits;
    QStringList texts;  // what the result line shows after ""
};

void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.name; }

class BusyBatchTest : public BatchTest, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(BusyBatchTest, TheServiceIsWaitedForRowByRowAndTheRunGoesOn) {
    const BusyCase& c = GetParam();
    App& a = ready_app();
    service->set_busy_replies(c.busy, c.status, c.retry_after);
    ResultRecorder recorder(a);
    EXPECT_EQ(run(write_csv("a,one\nb,two\n")), COMPLETED);
    EXPECT_EQ(waits(), c.waits);
    EXPECT_EQ(recorder.texts(), QStringList{""} + c.texts + QStringList{COMPLETED});
    EXPECT_EQ(label(), progress_text(6, 6));
}

INSTANTIATE_TEST_SUITE_P(
    Storms, BusyBatchTest,
    ::testing::Values(
        // Repeats of one text in a row show once.
        BusyCase{"StormWithRetryAfterThatEnds",
                 3,
                 429,
                 2,
                 {2, 2, 2},
                 {row_wait("a", 429, 2), A_SAVED, B_SAVED}},
        BusyCase{"StormWithoutRetryAfterThatEnds",
                 3,
                 429,
                 std::nullopt,
                 {1, 2, 4},
                 {row_wait("a", 429, 1), row_wait("a", 429, 2), row_wait("a", 429, 4), A_SAVED,
                  B_SAVED}},
        BusyCase{"UnavailableIsAWaitToo",
                 1,
                 503,
                 std::nullopt,
                 {1},
                 {row_wait("a", 503, 1), A_SAVED, B_SAVED}},
        BusyCase{"ARowStillRefusedAfterItsRetriesFails",
                 5,
                 429,
                 std::nullopt,
                 {1, 2, 4, 8},
                 {row_wait("a", 429, 1), row_wait("a", 429, 2), row_wait("a", 429, 4),
                  row_wait("a", 429, 8), A_BUSY, B_SAVED}},
        BusyCase{"AServiceThatStaysBusyFailsEveryRow",
                 testing::StandInService::kAlways,
                 429,
                 1,
                 {1, 1, 1, 1, 1, 1, 1, 1},
                 {row_wait("a", 429, 1), A_BUSY, row_wait("b", 429, 1), B_BUSY}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BatchTest, AServiceThatTakesOneRequestAtATimeGetsEveryRowInTurn) {
    App& a = ready_app();
    // Each request the service takes is held until the test lets it reply,
    // so one taken while another is out is always refused, however the
    // requests' timing falls.
    service->set_concurrency_limit(1, 1);
    service->set_gated(true);
    ResultRecorder recorder(a);
    const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f", "g", "h"};
    std::string csv;
    for (const auto& n : names) csv += n + ",text " + n + "\n";
    start_run(write_csv(csv));
    for (std::size_t replied = 0; replied < names.size(); ++replied) {
        SCOPED_TRACE("rows replied to: " + std::to_string(replied));
        // After the first reply the batch tries two at once: the one the
        // service did not take is refused, and the batch has taken that in
        // (it waits it out) before the one the service took replies. The
        // service's own count would not do: a reply that comes before the
        // batch has read the refusal still finds it sending more.
        const std::size_t busy = replied == 0 ? 0 : 1;
        ASSERT_TRUE(wait_until([&] {
            return service->replied_texts().size() == replied && service->waiting() == 1 &&
                   waits().size() >= busy;
        }));
        service->release_one();
    }
    EXPECT_EQ(finish_run(), COMPLETED);

    QStringList saved;
    QStringList logged;
    for (const auto& n : names) {
        saved << QString::fromStdString("Audio file " + n + ".wav saved successfully!");
        logged << QString::fromStdString(n + ".wav - text " + n);
    }
    // Every busy reply was waited out and told; no row was lost to one.
    QStringList told;
    QStringList rest;
    for (const QString& t : recorder.texts()) {
        (t.startsWith(QStringLiteral("The voice service asked to wait (HTTP 429)")) ? told : rest)
            << t;
    }
    EXPECT_EQ(rest, QStringList{""} + saved + QStringList{COMPLETED});
    EXPECT_EQ(waits().size(), service->busy_replies_sent());
    EXPECT_LE(static_cast<std::size_t>(told.size()), service->busy_replies_sent());
    EXPECT_EQ(log_rows(), logged);
    // The one busy reply taught the batch the service's limit: two were
    // sent at once, once, and one at a time from then on.
    EXPECT_EQ(service->busy_replies_sent(), 1u);
    EXPECT_EQ(service->peak_sent_at_once(), 2u);
}

TEST_F(BatchTest, RowsAreSentAheadOfAWaitingOneOnlyUpToTheCeilingAndTakeLaterChanges) {
    App& a = ready_app();  // the program's pacing: at most 8 rows out at once
    std::string csv;
    for (int i = 1; i <= 12; ++i) csv += "r" + std::to_string(i) + ",t" + std::to_string(i) + "\n";
    service->hold_text("t2");
    start_run(write_csv(csv));
    // Row 1 is reported; rows 2 to 9 are the eight out or waiting behind row 2.
    ASSERT_TRUE(wait_until([&] { return tts_requests() >= 9; }));
    a.voice_type.set(QStringLiteral("Adam"));
    service->hold_text(std::nullopt);
    EXPECT_EQ(finish_run(), COMPLETED);

    std::map<std::string, std::string> voice_of_text;
    for (const auto& r : service->requests()) {
        if (!r.path.starts_with(TTS_PATH)) continue;
        const auto start = r.body.find("\"text\": \"") + 9;
        voice_of_text[r.body.substr(start, r.body.find('"', start) - start)] =
            r.path.substr(TTS_PATH.size());
    }
    ASSERT_EQ(voice_of_text.size(), 12u);
    for (int i = 1; i <= 12; ++i) {
        EXPECT_EQ(voice_of_text["t" + std::to_string(i)],
                  i <= 9 ? "voice-rachel-01" : "voice-adam-02")
            << "row " << i;
    }
}

TEST_F(BatchTest, ExistingFilesAreSkippedAndARepeatedNameWaitsForTheFirstWhileRowsAreOut) {
    pacing.first = 3;
    App& a = ready_app();
    fs::create_directories(out());
    std::ofstream(out() / "w.wav") << "kept";
    service->set_gated(true);
    ResultRecorder recorder(a);
    start_run(write_csv("w,zero\nx,one\ny,two\nx,three\nz,four\n"));
    ASSERT_TRUE(wait_until([&] { return service->waiting() == 2; }));
    // Room for a third request, but the repeated name waits for the first
    // to be in place rather than be sent again.
    EXPECT_EQ(sent_when_the_run_waits(), 2u);
    EXPECT_EQ(tts_requests(), 2u);
    service->set_gated(false);
    EXPECT_EQ(finish_run(), COMPLETED);
    EXPECT_EQ(recorder.texts(), (QStringList{"", "Skipping w.wav: File already exists.",
                                             "Audio file x.wav saved successfully!",
                                             "Audio file y.wav saved successfully!",
                                             "Skipping x.wav: File already exists.",
                                             "Audio file z.wav saved successfully!", COMPLETED}));
    std::vector<std::string> sent = sent_texts();
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"four", "one", "two"}));
    EXPECT_EQ(read_file(out() / "w.wav").value_or(""), "kept");
    EXPECT_EQ(log_rows(), (QStringList{"x.wav - one", "y.wav - two", "z.wav - four"}));
    EXPECT_EQ(label(), progress_text(19, 19));
}

}  // namespace
}  // namespace batchtool::testing
