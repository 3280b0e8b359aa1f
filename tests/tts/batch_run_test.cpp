// One CSV batch run without a window, through the owner that the program
// uses, against the HTTPS stand-in: what it tells and in which order, the
// pause, the skipping of files that exist, the fields read row by row, and
// what a close leaves.
#include "tts/batch_run.h"

#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "batch_fixture.h"
#include "probes/tts_probes.h"

namespace batchtool::testing {
namespace {

namespace fs = std::filesystem;

using Lines = std::vector<std::string>;

// ---- Order ---------------------------------------------------------------------------

// Rows sent together are answered in any order; what the window hears of
// them (result line, log row, progress) comes row by row in file order.
struct OrderCase {
    const char* name;
    std::size_t first;                            // rows out at once from the start
    std::map<std::string, std::string> existing;  // in the output folder before the run
    std::string csv;
    std::set<std::string> held;  // texts whose reply waits until every other has come
    Lines told;                  // everything told, in order
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class OrderTest : public BatchFixture, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(OrderTest, EverythingIsToldInFileOrderWhateverOrderTheRepliesComeIn) {
    const OrderCase& c = GetParam();
    pacing.first = c.first;
    fs::create_directories(out());
    populate(out(), c.existing);
    service.hold_texts(c.held);
    const auto run = start_run(c.csv);
    // Every reply but the held ones has come.
    const auto saved_rows = static_cast<std::size_t>(
        std::count_if(c.told.begin(), c.told.end(),
                      [](const std::string& line) { return line.starts_with("log: "); }));
    ASSERT_TRUE(
        eventually([&] { return service.replied_texts().size() + c.held.size() == saved_rows; }));
    for (const std::string& text : c.held) service.release_text(text);
    ASSERT_TRUE(ended(run));
    EXPECT_EQ(window.told(), c.told);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, OrderTest,
    ::testing::Values(
        OrderCase{"TheSecondRowAnsweredLast",
                  5,
                  {},
                  "a,one\nb,two\nc,three\nd,four\ne,five\n",
                  {"two"},
                  {"maximum: 19", saved("a"), "log: a.wav - one", "progress: 3/19", saved("b"),
                   "log: b.wav - two", "progress: 6/19", saved("c"), "log: c.wav - three",
                   "progress: 11/19", saved("d"), "log: d.wav - four", "progress: 15/19",
                   saved("e"), "log: e.wav - five", "progress: 19/19", COMPLETED}},
        OrderCase{"TheFirstRowAnsweredLast",
                  3,
                  {},
                  "a,one\nb,two\nc,three\n",
                  {"one"},
                  {"maximum: 11", saved("a"), "log: a.wav - one", "progress: 3/11", saved("b"),
                   "log: b.wav - two", "progress: 6/11", saved("c"), "log: c.wav - three",
                   "progress: 11/11", COMPLETED}},
        // Rows told without a request wait for the rows before them too;
        // empty lines and one-cell rows are not told at all.
        OrderCase{"RefusedAndSkippedRowsWaitTheirTurn",
                  3,
                  {{"w.wav", "kept"}},
                  "a,one\n\nonly\n../x,two\nw,three\nc,four\n",
                  {"one"},
                  {"maximum: 15", saved("a"), "log: a.wav - one", "progress: 3/15",
                   "Skipping row '../x': the file name must be a plain file name, without "
                   "folders.",
                   "progress: 6/15", "Skipping w.wav: File already exists.", "progress: 11/15",
                   saved("c"), "log: c.wav - four", "progress: 15/15", COMPLETED}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Pause ---------------------------------------------------------------------------

// A pause pressed while rows are out: those finish and are told, and the run
// waits with nothing more sent until the resume.
struct PauseCase {
    const char* name;
    std::size_t out;  // rows out when the pause is pressed
    Lines results_at_pause;
    std::string progress_at_pause;
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

class PauseTest : public BatchFixture, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(PauseTest, RowsOutFinishAndTheRunWaitsWithNothingMoreSentUntilTheResume) {
    const PauseCase& c = GetParam();
    pacing.first = c.out;
    service.set_gated(true);
    const auto run = start_run("a,one\nb,two\nc,three\nd,four\n");
    ASSERT_TRUE(eventually([&] { return tts_requests() == c.out && service.waiting() == c.out; }));
    toggle_pause();
    service.set_gated(false);
    ASSERT_TRUE(eventually([&] {
        const Lines progress = window.progress();
        return !progress.empty() && progress.back() == c.progress_at_pause;
    }));
    // Told by the run's thread before it waits again: the wait it is in
    // from here on is the pause.
    ASSERT_TRUE(eventually([&] { return BatchRunProbe::waiting_with_sent(*run) == c.out; }));
    EXPECT_EQ(tts_requests(), c.out);
    EXPECT_EQ(window.results(), c.results_at_pause);
    EXPECT_FALSE(BatchRunProbe::ended(*run));

    toggle_pause();
    ASSERT_TRUE(ended(run));
    EXPECT_EQ(window.results(), (Lines{saved("a"), saved("b"), saved("c"), saved("d"), COMPLETED}));
    EXPECT_EQ(window.progress().back(), "15/15");
    EXPECT_EQ(sorted_sent_texts(), (Lines{"four", "one", "three", "two"}));
}

INSTANTIATE_TEST_SUITE_P(
    RowsOut, PauseTest,
    ::testing::Values(PauseCase{"One", 1, {saved("a")}, "3/15"},
                      PauseCase{"Three", 3, {saved("a"), saved("b"), saved("c")}, "11/15"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BatchFixture, APauseSetBeforeARunHoldsItAfterItsFileIsReadAndBeforeItsFirstRow) {
    toggle_pause();
    const auto run = start_run("a,hello\n");
    ASSERT_TRUE(
        eventually([&] { return BatchRunProbe::waiting_with_sent(*run) == std::size_t{0}; }));
    EXPECT_EQ(window.told(), Lines{"maximum: 5"});
    EXPECT_EQ(tts_requests(), 0u);

    toggle_pause();
    ASSERT_TRUE(ended(run));
    EXPECT_EQ(window.told(),
              (Lines{"maximum: 5", saved("a"), "log: a.wav - hello", "progress: 5/5", COMPLETED}));
}

// ---- Files that exist ----------------------------------------------------------------

struct SkipCase {
    const char* name;
    std::map<std::string, std::string> existing;  // in the output folder before the run
    std::string csv;
    Lines results;
    Lines sent;                                // sorted
    std::map<std::string, std::string> after;  // the output folder after the run
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class SkipTest : public BatchFixture, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(SkipTest, ARowWhoseFileExistsIsSkippedAndTheFileKept) {
    const SkipCase& c = GetParam();
    pacing.first = 3;  // a repeated name could go out beside the first
    fs::create_directories(out());
    populate(out(), c.existing);
    const auto run = start_run(c.csv);
    ASSERT_TRUE(ended(run));
    EXPECT_EQ(window.results(), c.results);
    EXPECT_EQ(sorted_sent_texts(), c.sent);
    std::map<std::string, std::string> after = snapshot(out());
    // Generated files are compared by name only.
    for (auto& [name, content] : after)
        if (!c.existing.contains(name) && content != kFolderMark) content = "generated";
    EXPECT_EQ(after, c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SkipTest,
    ::testing::Values(SkipCase{"AFile",
                               {{"w.wav", "kept"}},
                               "w,zero\nx,one\n",
                               {"Skipping w.wav: File already exists.", saved("x"), COMPLETED},
                               {"one"},
                               {{"w.wav", "kept"}, {"x.wav", "generated"}}},
                      SkipCase{"AFolder",
                               {{"f.wav", kFolderMark}},
                               "f,zero\nx,one\n",
                               {"Skipping f.wav: File already exists.", saved("x"), COMPLETED},
                               {"one"},
                               {{"f.wav", kFolderMark}, {"x.wav", "generated"}}},
                      SkipCase{"ARepeatedNameOnceTheFirstIsInPlace",
                               {},
                               "x,one\nx,two\ny,three\n",
                               {saved("x"), "Skipping x.wav: File already exists.", saved("y"),
                                COMPLETED},
                               {"one", "three"},
                               {{"x.wav", "generated"}, {"y.wav", "generated"}}},
                      SkipCase{"NotANameThatOnlyEndsInWav",
                               {{"take.wav", "kept"}},
                               "take.wav,hi\n",
                               {saved("take.wav"), COMPLETED},
                               {"hi"},
                               {{"take.wav", "kept"}, {"take.wav.wav", "generated"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Fields read as each row comes up ---------------------------------------------------

struct FieldCase {
    const char* name;
    std::function<void(FakeTtsWindow::Fields&)> change;  // made while row a is out
    Lines results;
    Lines voices_sent;  // the voice ID of each request, in order
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class FieldTest : public BatchFixture, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(FieldTest, AChangeDuringARunAppliesFromTheNextRowOn) {
    const FieldCase& c = GetParam();
    pacing.most = 1;
    fs::create_directories(folder.path() / "second");
    write_file(folder.path() / "second" / "c.wav", "already there");
    service.set_gated(true);
    const auto run = start_run("a,one\nb,two\nc,three\n");
    ASSERT_TRUE(eventually([&] { return service.waiting() == 1; }));
    window.set(c.change);
    service.set_gated(false);
    ASSERT_TRUE(ended(run));
    EXPECT_EQ(window.results(), c.results);
    Lines voices_sent;
    for (const auto& r : service.requests())
        if (r.path.starts_with(TTS_PATH)) voices_sent.push_back(r.path.substr(TTS_PATH.size()));
    EXPECT_EQ(voices_sent, c.voices_sent);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FieldTest,
    ::testing::Values(
        FieldCase{"OutputPath",
                  [](FakeTtsWindow::Fields& f) {
                      f.output_path = (fs::path(f.output_path).parent_path() / "second").string();
                  },
                  {saved("a"), saved("b"), "Skipping c.wav: File already exists.", COMPLETED},
                  {"voice-rachel-01", "voice-rachel-01"}},
        FieldCase{"Voice",
                  [](FakeTtsWindow::Fields& f) { f.voice = "Adam"; },
                  {saved("a"), saved("b"), saved("c"), COMPLETED},
                  {"voice-rachel-01", "voice-adam-02", "voice-adam-02"}},
        FieldCase{"ModelToSts",
                  [](FakeTtsWindow::Fields& f) { f.model = "sts-standard-v1"; },
                  {saved("a"), "Skipping row b: STS models are not allowed for TTS generation.",
                   "Skipping row c: STS models are not allowed for TTS generation.", COMPLETED},
                  {"voice-rachel-01"}},
        FieldCase{
            "KeyEmptied",
            [](FakeTtsWindow::Fields& f) { f.key = " "; },
            {saved("a"), "Please enter your API key.", "Please enter your API key.", COMPLETED},
            {"voice-rachel-01"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The close ---------------------------------------------------------------------------

// Twelve rows, the second held: once the first is told, rows 2 to 9 are out
// (the most the run sends ahead of its first untold row), and the replies of
// 3 to 9 are written beside their targets.
class CloseTest : public BatchFixture {
  protected:
    std::string twelve_rows() const {
        std::string csv;
        for (int i = 1; i <= 12; ++i)
            csv += "r" + std::to_string(i) + ",t" + std::to_string(i) + "\n";
        return csv;
    }
};

TEST_F(CloseTest, RowsWhoseAudioHasComeArePutInPlaceAndNothingMoreIsSentOrTold) {
    service.hold_text("t2");
    const auto run = start_run(twelve_rows());
    ASSERT_TRUE(eventually([&] {
        return BatchRunProbe::waiting_with_sent(*run) == std::size_t{9} && part_files() == 7;
    }));
    const Lines told_before = window.told();
    ASSERT_EQ(window.results(), Lines{saved("r1")});

    generations().close();
    // r3 to r9 are in place, untold, in row order by date.
    std::vector<std::string> in_place;
    for (int i = 1; i <= 9; ++i) {
        if (i == 2) continue;
        const std::string name = "r" + std::to_string(i) + ".wav";
        EXPECT_EQ(file_content(out() / name).substr(0, 4), "RIFF") << name;
        if (!in_place.empty()) {
            EXPECT_LT(fs::last_write_time(out() / in_place.back()),
                      fs::last_write_time(out() / name));
        }
        in_place.push_back(name);
    }
    EXPECT_EQ(part_files(), 0u);

    // r2's reply comes after the close: it is not written, and the run ends.
    service.hold_text(std::nullopt);
    ASSERT_TRUE(ended(run));
    EXPECT_EQ(window.told(), told_before);
    EXPECT_EQ(tts_requests(), 9u);
    Lines left = entry_names(out());
    EXPECT_EQ(left, (Lines{"r1.wav", "r3.wav", "r4.wav", "r5.wav", "r6.wav", "r7.wav", "r8.wav",
                           "r9.wav"}));
}

// A run that is not at its rows when the window closes: it ends without
// sending or telling anything more.
struct IdleCloseCase {
    const char* name;
    bool paused;       // at the pause, else at the picker
    std::size_t sent;  // rows sent before the close
    Lines told;        // what it had told by then
};

void PrintTo(const IdleCloseCase& c, std::ostream* os) { *os << c.name; }

class IdleCloseTest : public BatchFixture, public ::testing::WithParamInterface<IdleCloseCase> {};

TEST_P(IdleCloseTest, ARunNotAtItsRowsEndsWithoutSendingOrTellingMore) {
    const IdleCloseCase& c = GetParam();
    pacing.most = 1;
    const std::filesystem::path csv = write_csv("a,one\nb,two\nc,three\n");
    std::shared_ptr<const BatchRun> run;
    if (c.paused) {
        service.set_gated(true);
        if (c.sent == 0) toggle_pause();
        window.answer_picker(csv.string());
        run = *generations().start_batch();
        if (c.sent > 0) {
            ASSERT_TRUE(eventually([&] { return service.waiting() == 1; }));
            toggle_pause();
            service.set_gated(false);
        }
        // Told first: the wait the run is in from then on is the pause.
        ASSERT_TRUE(eventually([&] {
            return window.told() == c.told && BatchRunProbe::waiting_with_sent(*run) == c.sent;
        }));
    } else {
        run = *generations().start_batch();
        ASSERT_TRUE(eventually([&] { return window.picker_waiting() == 1; }));
    }

    generations().close();
    if (!c.paused) window.answer_picker(csv.string());
    ASSERT_TRUE(ended(run));
    EXPECT_EQ(tts_requests(), c.sent);
    EXPECT_EQ(window.told(), c.told);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, IdleCloseTest,
    ::testing::Values(IdleCloseCase{"AtThePickerBeforeItIsAnswered", false, 0, {}},
                      IdleCloseCase{"PausedBeforeItsFirstRow", true, 0, {"maximum: 11"}},
                      IdleCloseCase{
                          "PausedAfterItsFirstRow",
                          true,
                          1,
                          {"maximum: 11", saved("a"), "log: a.wav - one", "progress: 3/11"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace batchtool::testing
