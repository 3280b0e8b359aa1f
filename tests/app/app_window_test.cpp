// The main window: start-up state, the widget grid, and the voice and model
// lists fetched on every change of the key.
#include <QAccessible>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "gui_support/app_fixture.h"
#include "recording/voice_activity.h"

namespace batchtool::testing {
namespace {

class WindowTest : public AppTest {
  protected:
    // The key store is emptied so that start-up finds no key left by an earlier test. With a
    // stored key the program would fetch both lists by itself, and the tests that count requests
    // from zero would fail.
    void SetUp() override {
        AppTest::SetUp();
        clear_key_store();
    }

    // Looks the layout up on each call through the running window, so start_app() must have come
    // first. findChild() searches below the central widget and gives null if there is no grid
    // layout.
    QGridLayout* grid() const { return app->root->centralWidget()->findChild<QGridLayout*>(); }

    // The defaults describe no real place: row and column -1, spans 0. A widget that is absent
    // from the grid therefore compares unequal to every cell the table can name.
    struct Cell {
        int row = -1, col = -1, row_span = 0, col_span = 0;
        bool operator==(const Cell&) const = default;
    };
    // indexOf() gives -1 for a widget the grid doesn't hold. The position is then left at its
    // defaults, so a misplaced widget shows up as a failed comparison. For the progress bar the
    // result is {13, 4, 1, 2}: row 13, column 4, one row high, two columns wide.
    Cell cell_of(QWidget* w) const {
        Cell c;
        const int index = grid()->indexOf(w);
        if (index >= 0) grid()->getItemPosition(index, &c.row, &c.col, &c.row_span, &c.col_span);
        return c;
    }
};

// The window tests' boxes and pickers stand in for modal ones: while open they
// run the event loop long enough for the program's short timers (a take's
// hand-over, a poll: 100 ms) to fall due inside them, as a user's box does.
TEST(TestPrompterTest, AShortTimerFallsDueInsideAnOpenBoxOrPicker) {
    // The four ways a prompter can open, each reduced to the same call shape so that one loop
    // holds them to the same rule. The answers don't matter here and are discarded.
    const std::vector<std::pair<const char*, std::function<void(TestPrompter&)>>> opens = {
        {"warning", [](TestPrompter& p) { p.warning(QStringLiteral("t"), QStringLiteral("x")); }},
        {"question",
         [](TestPrompter& p) { (void)p.ask_yes_no(QStringLiteral("t"), QStringLiteral("x")); }},
        {"file picker", [](TestPrompter& p) { (void)p.choose_open_file(QStringLiteral("*.csv")); }},
        {"folder picker", [](TestPrompter& p) { (void)p.choose_folder(); }},
    };
    for (const auto& [name, open] : opens) {
        SCOPED_TRACE(name);
        TestPrompter prompter;
        bool open_when_fired = false;
        bool fired = false;
        // Armed before the box opens, since the opening call blocks until the box has closed.
        // Nothing else in this loop body runs events, so a timer that has fired by the time open()
        // returns must have fired during that call.
        QTimer::singleShot(100, [&] {
            fired = true;
            open_when_fired = prompter.is_open();
        });
        bool acted_inside = false;
        // Also has to be registered before the opening call. The flag records is_open() from
        // within the action, which shows that it ran during the open state and not just before or
        // after it.
        prompter.while_open([&] { acted_inside = prompter.is_open(); });
        open(prompter);
        EXPECT_TRUE(fired);
        // Firing alone is not enough: a timer served after the box had closed, but before the call
        // returned, would set the first flag and leave this one false.
        EXPECT_TRUE(open_when_fired);
        EXPECT_TRUE(acted_inside);
    }
}

TEST_F(WindowTest, FirstStartInAnEmptyFolderSendsNothingAndShowsTheStartState) {
    App& a = start_app(default_options());
    EXPECT_EQ(service->requests().size(), 0u);
    EXPECT_EQ(a.root->windowTitle(), QStringLiteral("Veltaris' Batch Tool V2.0"));
    EXPECT_EQ(a.root->size(), QSize(1010, 600));
    // The hotkey field is left out of this group because it starts with a value of its own, "up".
    for (Field* f : {&a.api_key, &a.voice_type, &a.language_model, &a.output_filename,
                     &a.output_path, &a.target_directory, &a.csv_file_path})
        EXPECT_TRUE(f->text().isEmpty());
    EXPECT_EQ(a.selected_hotkey.text(), QStringLiteral("up"));
    EXPECT_EQ(combo_items(a.hotkey_combobox),
              QStringList({"up", "down", "left", "right", "shift+1", "alt+1"}));
    EXPECT_EQ(a.progress_label->text(), QStringLiteral("Progress: 0/0 characters"));
    EXPECT_EQ(a.progress_bar->value(), 0);
    EXPECT_TRUE(result().isEmpty());
    EXPECT_EQ(a.log_listbox->count(), 0);
    EXPECT_EQ(a.voice_combobox->count(), 0);
    EXPECT_EQ(a.model_combobox->count(), 0);
    // Starting creates the recordings folder but writes no settings file, so a first start leaves
    // no config.txt behind.
    EXPECT_TRUE(std::filesystem::is_directory(work / "Recordings"));
    EXPECT_FALSE(std::filesystem::exists(work / "config.txt"));
}

TEST_F(WindowTest, AFileNamedRecordingsIsLeftAlone) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, and the
    // whole content is on disk before the program starts.
    std::ofstream(work / "Recordings") << "not a folder";
    start_app(default_options());
    EXPECT_TRUE(std::filesystem::is_regular_file(work / "Recordings"));
    std::ifstream in(work / "Recordings");
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "not a folder");
}

TEST_F(WindowTest, EveryWidgetStandsInItsCellWithItsText) {
    App& a = start_app(default_options());
    // The text is compared for labels and push buttons only. For entries, drop-downs, the list and
    // the progress bar the empty string just fills the column.
    struct Row {
        const char* name;
        QWidget* widget;
        Cell cell;
        QString text;
    };
    auto button_text = [](QPushButton* b) { return b->text(); };
    // Built after start-up because it stores live widget pointers. Labels have no member to reach
    // them by and are looked up by their text; one that isn't found fails the null check in the
    // loop.
    const std::vector<Row> table = {
        {"Enter API Key:", label("Enter API Key:"), {0, 0, 1, 1}, "Enter API Key:"},
        {"api_key_entry", a.api_key_entry, {0, 1, 1, 1}, ""},
        {"Enter Text:", label("Enter Text:"), {1, 0, 1, 1}, "Enter Text:"},
        {"text_entry", a.text_entry_box, {1, 1, 1, 2}, ""},
        {"Select Voice:", label("Select Voice:"), {3, 0, 1, 1}, "Select Voice:"},
        {"voice_combobox", a.voice_combobox, {3, 1, 1, 1}, ""},
        {"Select Model:", label("Select Model:"), {2, 0, 1, 1}, "Select Model:"},
        {"model_combobox", a.model_combobox, {2, 1, 1, 1}, ""},
        {"Output Path:", label("Output Path:"), {5, 0, 1, 1}, "Output Path:"},
        {"output_entry", a.output_entry, {5, 1, 1, 1}, ""},
        {"output_button", a.output_button, {5, 2, 1, 1}, button_text(a.output_button)},
        {"Output Filename:", label("Output Filename:"), {6, 0, 1, 1}, "Output Filename:"},
        {"output_filename_entry", a.output_filename_entry, {6, 1, 1, 1}, ""},
        {"generate_button", a.generate_button, {6, 2, 1, 1}, "Generate Audio"},
        {"Select Hotkey:", label("Select Hotkey:"), {7, 0, 1, 1}, "Select Hotkey:"},
        {"hotkey_combobox", a.hotkey_combobox, {7, 1, 1, 1}, ""},
        {"toggle_button", a.toggle_button, {7, 2, 1, 1}, "Start Listening"},
        {"batch_generate_button", a.batch_generate_button, {8, 2, 1, 1}, "CSV Batch Generate"},
        {"save_load_button", a.save_load_button, {0, 2, 1, 1}, "Save/Load API Key"},
        {"fetch_voices_button", a.fetch_voices_button, {3, 2, 1, 1}, "Get Available Voices"},
        {"fetch_models_button", a.fetch_models_button, {2, 2, 1, 1}, "Get Available Models"},
        {"progress_bar", a.progress_bar, {13, 4, 1, 2}, ""},
        {"progress_label", a.progress_label, {12, 4, 1, 2}, "Progress: 0/0 characters"},
        {"result_label", a.result_label, {14, 4, 1, 3}, ""},
        {"log_listbox", a.log_listbox, {0, 4, 12, 1}, ""},
        {"pause_button", a.pause_button, {8, 1, 1, 1}, "Pause CSV Gen"},
        {"Batch File Renaming", label("Batch File Renaming"), {10, 0, 1, 2}, "Batch File Renaming"},
        {"Target Directory:", label("Target Directory:"), {11, 0, 1, 1}, "Target Directory:"},
        {"target_directory_entry", a.target_directory_entry, {11, 1, 1, 1}, ""},
        {"target_directory_button", a.target_directory_button, {11, 2, 1, 1}, "Select Directory"},
        {"Naming CSV:", label("Naming CSV:"), {12, 0, 1, 1}, "Naming CSV:"},
        {"csv_file_entry", a.csv_file_entry, {12, 1, 1, 1}, ""},
        {"csv_file_button", a.csv_file_button, {12, 2, 1, 1}, "Select CSV File"},
        {"revert_names_button", a.revert_names_button, {13, 1, 1, 1}, "RESPONSE Names"},
        {"convert_names_button", a.convert_names_button, {13, 2, 1, 1}, "FILE Names"},
    };
    ASSERT_EQ(table.size(), 35u);
    // The table's row for this button takes its text from the button itself, so the wording is
    // pinned here and not in the loop.
    EXPECT_EQ(button_text(a.output_button), QStringLiteral("Select Output Path"));
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(row.widget, nullptr);
        EXPECT_EQ(cell_of(row.widget), row.cell);
        // The cast gives null for any other widget type, which skips the text check without
        // needing a type column in the table.
        if (auto* l = qobject_cast<QLabel*>(row.widget)) {
            EXPECT_EQ(l->text(), row.text);
        }
        if (auto* b = qobject_cast<QPushButton*>(row.widget)) {
            EXPECT_EQ(b->text(), row.text);
        }
    }
    // The loop shows that the listed widgets are in their cells; the equal count shows that the
    // grid holds nothing beyond them. A new widget needs a new row and both counts raised.
    EXPECT_EQ(grid()->count(), 35);
    EXPECT_EQ(a.api_key_entry->echoMode(), QLineEdit::Password);
    EXPECT_EQ(a.progress_bar->width(), 200);
    // itemAtPosition() takes row, then column: these are the two renaming buttons, the "Target
    // Directory:" label and the section heading. The value is a set of flags, so the test masks
    // out the left bit and lets a vertical flag stand beside it.
    for (Qt::Alignment align :
         {grid()->itemAtPosition(13, 1)->alignment(), grid()->itemAtPosition(13, 2)->alignment(),
          grid()->itemAtPosition(11, 0)->alignment(), grid()->itemAtPosition(10, 0)->alignment()})
        EXPECT_TRUE(align & Qt::AlignLeft);
}

TEST_F(WindowTest, LabelsNameTheWidgetToTheirRight) {
    App& a = start_app(default_options());
    const std::vector<std::pair<QString, QWidget*>> buddies = {
        {"Enter API Key:", a.api_key_entry},   {"Enter Text:", a.text_entry_box},
        {"Select Voice:", a.voice_combobox},   {"Select Model:", a.model_combobox},
        {"Output Path:", a.output_entry},      {"Output Filename:", a.output_filename_entry},
        {"Select Hotkey:", a.hotkey_combobox}, {"Target Directory:", a.target_directory_entry},
        {"Naming CSV:", a.csv_file_entry},
    };
    for (const auto& [text, widget] : buddies) {
        SCOPED_TRACE(text.toStdString());
        ASSERT_NE(label(text), nullptr);
        EXPECT_EQ(label(text)->buddy(), widget);
    }
    // These two have no label as buddy, so they must carry an accessible name of their own. The
    // casts give the braced list a single element type.
    for (QWidget* w : {static_cast<QWidget*>(a.log_listbox), static_cast<QWidget*>(a.progress_bar)})
        EXPECT_FALSE(w->accessibleName().isEmpty());
    // The result line has no fixed name: a screen reader reads its text.
    a.result_label->setText(QStringLiteral("Available voices loaded successfully."));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(a.result_label)->text(QAccessible::Name),
              a.result_label->text());
}

TEST_F(WindowTest, FocusMovesInTheOrderTheWidgetsWereCreated) {
    App& a = start_app(default_options());
    // Creation order differs from the order on screen: the voice drop-down comes before the model
    // one although it stands a row lower, in row 3 against row 2. Creating widgets in another
    // order would change how Tab moves.
    const std::vector<QWidget*> expected = {
        a.api_key_entry,         a.text_entry_box,         a.voice_combobox,
        a.model_combobox,        a.output_entry,           a.output_button,
        a.output_filename_entry, a.generate_button,        a.hotkey_combobox,
        a.toggle_button,         a.batch_generate_button,  a.save_load_button,
        a.fetch_voices_button,   a.fetch_models_button,    a.log_listbox,
        a.pause_button,          a.target_directory_entry, a.target_directory_button,
        a.csv_file_entry,        a.csv_file_button,        a.revert_names_button,
        a.convert_names_button,
    };
    // Walk the focus chain and map inner widgets (a drop-down's line edit) to
    // the table's widget that holds them.
    std::vector<QWidget*> seen;
    QWidget* w = a.api_key_entry;
    // The focus chain is a ring, so the walk needs its own end. It stops once as many entries are
    // recorded as expected, or after 400 steps if some widget never turns up.
    for (int steps = 0; steps < 400 && seen.size() < expected.size();
         ++steps, w = w->nextInFocusChain()) {
        for (QWidget* candidate : expected) {
            if (candidate == w || candidate->isAncestorOf(w)) {
                // Neighbouring hits on the same widget collapse into one, as when a drop-down is
                // followed by its own line edit. A widget met again after a different one is
                // recorded again, so a broken order still fails the comparison.
                if (seen.empty() || seen.back() != candidate) seen.push_back(candidate);
                break;
            }
        }
    }
    EXPECT_EQ(seen, expected);
}

TEST_F(WindowTest, EnlargingTheWindowLeavesEveryWidgetInPlace) {
    App& a = start_app(default_options());
    a.root->show();
    QCoreApplication::processEvents();
    // Read after the window is shown and its events have run, so that the layout has already
    // placed the widgets. Geometry is relative to the parent, so a move of the window itself
    // doesn't count.
    const QRect before = a.log_listbox->geometry();
    const QRect entry_before = a.api_key_entry->geometry();
    a.root->resize(1600, 1000);
    QCoreApplication::processEvents();
    EXPECT_EQ(a.log_listbox->geometry(), before);
    EXPECT_EQ(a.api_key_entry->geometry(), entry_before);
}

// A service that answers before the next keystroke, as one on this machine
// does for a person typing: nothing waits, so nothing is dropped.
TEST_F(WindowTest, EveryKeystrokeFetchesBothListsWithTheKeyTypedSoFar) {
    App& a = start_app(default_options());
    service->set_api_key("k3y");
    for (const char* key : {"k", "3", "y"}) {
        type_into(a.api_key_entry, QString::fromLatin1(key));
        // Waiting after each key keeps the fetches apart. Three keystrokes with two lists each
        // give six requests, voices before models, carrying "k", "k3" and "k3y" in turn.
        ASSERT_TRUE(lists_fetched());
    }
    const auto requests = service->requests();
    // An assertion and not an expectation, because the loop below indexes the requests by position
    // and would read past the end of a shorter list.
    ASSERT_EQ(requests.size(), 6u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"/v1/voices", "k"},  {"/v1/models", "k"},   {"/v1/voices", "k3"},
        {"/v1/models", "k3"}, {"/v1/voices", "k3y"}, {"/v1/models", "k3y"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].method, "GET");
        EXPECT_EQ(requests[i].path, expected[i].first);
        EXPECT_EQ(sent_key(requests[i]), expected[i].second);
    }
    EXPECT_EQ(result(), QStringLiteral("Available models loaded successfully."));
    EXPECT_GT(a.voice_combobox->count(), 0);
    EXPECT_GT(a.model_combobox->count(), 0);
    // Deleting a character fetches again.
    QTest::keyClick(a.api_key_entry, Qt::Key_Backspace);
    // The field holds "k3" again, a key already asked with. Both lists are still fetched, which
    // takes the count from six to eight.
    ASSERT_TRUE(lists_fetched());
    EXPECT_EQ(service->requests().size(), 8u);
}

// A line edit signals no change when it is given the text it already has. The second pair of
// requests therefore shows that the fetch hangs on the write to the field, not on a difference in
// its text.
TEST_F(WindowTest, AWriteOfTheSameKeyTextFetchesAgain) {
    App& a = start_app(default_options());
    a.api_key.set(QStringLiteral("test-key"));
    ASSERT_TRUE(lists_fetched());
    a.api_key.set(QStringLiteral("test-key"));
    ASSERT_TRUE(lists_fetched());
    EXPECT_EQ(service->count("GET", "/v1/voices"), 2u);
    EXPECT_EQ(service->count("GET", "/v1/models"), 2u);
}

TEST_F(WindowTest, ABlankKeySendsNothing) {
    App& a = start_app(default_options());
    type_into(a.api_key_entry, "   ");
    // The wait also succeeds when there was nothing to send, so it can be used before checking
    // that no request went out.
    ASSERT_TRUE(lists_fetched());
    EXPECT_EQ(service->requests().size(), 0u);
    EXPECT_EQ(result(), QStringLiteral("Please enter your API key."));
    // The buttons must apply the same blank check as typing does: three spaces count as no key.
    QTest::mouseClick(a.fetch_voices_button, Qt::LeftButton);
    QTest::mouseClick(a.fetch_models_button, Qt::LeftButton);
    ASSERT_TRUE(lists_fetched());
    EXPECT_EQ(service->requests().size(), 0u);
    EXPECT_EQ(result(), QStringLiteral("Please enter your API key."));
}

TEST_F(WindowTest, VoicesAreOfferedMaleFirstThenByCodePoint) {
    // The expected order follows from two rules. Names containing "male" in any case come first,
    // which takes in "Tamale" and "female 2"; within each group capitals sort before small
    // letters, so "Zoe" precedes "adam". Eight voices give seven entries because "Nova" appears
    // twice.
    service->set_voices({{"adam", "1"},
                         {"Zoe", "2"},
                         {"Male Narrator", "3"},
                         {"Adam", "4"},
                         {"female 2", "5"},
                         {"Tamale", "6"},
                         {"Nova", "A1"},
                         {"Nova", "B2"}});
    // Unlike voices, models keep the service's order and their duplicates, so "m2" is offered
    // twice.
    service->set_models({"m2", "eleven_sts_v2", "m1", "m2"});
    App& a = start_app(default_options());
    a.api_key.set(QStringLiteral("test-key"));
    ASSERT_TRUE(lists_fetched());
    EXPECT_EQ(combo_items(a.voice_combobox),
              QStringList({"Male Narrator", "Tamale", "female 2", "Adam", "Nova", "Zoe", "adam"}));
    // Of two voices with one name, the later one in the service's answer wins.
    EXPECT_EQ(a.voices_map.lookup("Nova"), "B2");
    EXPECT_EQ(a.voices_map.lookup("Tamale"), "6");
    EXPECT_EQ(combo_items(a.model_combobox), QStringList({"m2", "eleven_sts_v2", "m1", "m2"}));
    // Filling the lists changes neither selection.
    EXPECT_TRUE(a.voice_type.text().isEmpty());
    EXPECT_TRUE(a.language_model.text().isEmpty());
}

TEST_F(WindowTest, AnEmptyVoiceListEmptiesTheChoicesAndTheMap) {
    App& a = start_app(default_options());
    a.api_key.set(QStringLiteral("test-key"));
    ASSERT_TRUE(lists_fetched());
    // Makes sure there was something to empty; otherwise the zero count at the end would prove
    // nothing.
    ASSERT_GT(a.voice_combobox->count(), 0);
    service->set_voices({});
    QTest::mouseClick(a.fetch_voices_button, Qt::LeftButton);
    ASSERT_TRUE(lists_fetched());
    EXPECT_EQ(result(), QStringLiteral("Available voices loaded successfully."));
    EXPECT_EQ(a.voice_combobox->count(), 0);
    EXPECT_TRUE(a.voices_map.snapshot()->empty());
}

TEST_F(WindowTest, ASelectionMissingFromTheNewListStaysSelected) {
    App& a = start_app(default_options());
    // Both selections are written before the key, so they are already in place when the fetch
    // refills the drop-downs. Refilling an editable drop-down could otherwise replace the shown
    // text and, through it, the field.
    a.voice_type.set(QStringLiteral("Remembered Voice"));
    a.language_model.set(QStringLiteral("remembered_model"));
    a.api_key.set(QStringLiteral("test-key"));
    ASSERT_TRUE(lists_fetched());
    EXPECT_EQ(a.voice_combobox->currentText(), QStringLiteral("Remembered Voice"));
    EXPECT_EQ(a.voice_type.text(), QStringLiteral("Remembered Voice"));
    EXPECT_EQ(a.language_model.text(), QStringLiteral("remembered_model"));
}

class FailedFetchTest : public WindowTest, public ::testing::WithParamInterface<Misbehaviour> {};

// A good fetch comes first so that there are lists to lose. The service is then made to fail, and
// both fetches must report it while lists and map keep their earlier content.
TEST_P(FailedFetchTest, ReportsTheFailureAndKeepsTheEarlierLists) {
    App& a = start_app(default_options());
    a.api_key.set(QStringLiteral("test-key"));
    ASSERT_TRUE(lists_fetched());
    const QStringList voices = combo_items(a.voice_combobox);
    const QStringList models = combo_items(a.model_combobox);
    // Held from before the failure and later compared by content, so what must survive is the
    // entries, not the map object.
    const auto map = a.voices_map.snapshot();
    ASSERT_FALSE(voices.isEmpty());

    service->set_misbehaviour(GetParam());
    QTest::mouseClick(a.fetch_voices_button, Qt::LeftButton);
    ASSERT_TRUE(lists_fetched());
    // Taken before the second click, since the models' report goes to the same line and would
    // replace this one.
    const QString voice_error = result();
    QTest::mouseClick(a.fetch_models_button, Qt::LeftButton);
    ASSERT_TRUE(lists_fetched());
    const QString model_error = result();

    const QString voice_prefix = QStringLiteral("Error fetching available voices: ");
    const QString model_prefix = QStringLiteral("Error fetching available models: ");
    EXPECT_TRUE(voice_error.startsWith(voice_prefix)) << voice_error.toStdString();
    // The prefix alone must not pass: at least four more characters have to follow, so a bare
    // three-digit status would be too little.
    EXPECT_GT(voice_error.size(), voice_prefix.size() + 3);
    EXPECT_TRUE(model_error.startsWith(model_prefix)) << model_error.toStdString();
    EXPECT_GT(model_error.size(), model_prefix.size() + 3);
    EXPECT_EQ(combo_items(a.voice_combobox), voices);
    EXPECT_EQ(combo_items(a.model_combobox), models);
    EXPECT_EQ(*a.voices_map.snapshot(), *map);
}

// The never_reply case passes only if the program gives up on the request and reports it before
// the wait in lists_fetched() runs out.
INSTANTIATE_TEST_SUITE_P(Misbehaviours, FailedFetchTest,
                         ::testing::Values(Misbehaviour::unauthorized, Misbehaviour::server_error,
                                           Misbehaviour::not_json, Misbehaviour::missing_member,
                                           Misbehaviour::wrong_shape, Misbehaviour::drop_connection,
                                           Misbehaviour::never_reply));

TEST_F(WindowTest, TheServiceTextAndStatusReachTheResultLine) {
    App& a = start_app(default_options());
    a.api_key.set(QStringLiteral("wrong-key"));
    ASSERT_TRUE(lists_fetched());
    // Both parts are wanted: the status number and the message the service sent with it.
    EXPECT_TRUE(result().contains(QStringLiteral("401"))) << result().toStdString();
    EXPECT_TRUE(result().contains(QStringLiteral("Invalid API key"))) << result().toStdString();
}

TEST_F(WindowTest, AnUntrustedServerNeverReceivesTheKey) {
    AppOptions options = default_options();
    options.service.ca_file.clear();  // the system's trust store does not know the stand-in
    App& a = start_app(std::move(options));
    a.api_key.set(QStringLiteral("test-key"));
    ASSERT_TRUE(lists_fetched());
    EXPECT_TRUE(result().startsWith(QStringLiteral("Error fetching available models: ")));
    // The connection has to fail while the certificate is being checked, before a request carrying
    // the key is written, so the service records none.
    EXPECT_EQ(service->requests().size(), 0u);
}

TEST_F(WindowTest, WithoutAServiceAddressTheErrorNamesTheSetting) {
    AppOptions options = default_options();
    options.service.base_url.clear();
    App& a = start_app(std::move(options));
    // With neither key nor address, the missing key is reported first. The missing address shows
    // only once a key is set.
    QTest::mouseClick(a.fetch_voices_button, Qt::LeftButton);
    ASSERT_TRUE(lists_fetched());
    EXPECT_EQ(result(), QStringLiteral("Please enter your API key."));
    a.api_key.set(QStringLiteral("test-key"));
    ASSERT_TRUE(lists_fetched());
    EXPECT_TRUE(result().contains(QStringLiteral("VOICE_SERVICE_URL"))) << result().toStdString();
}

TEST_F(WindowTest, TheOutputFolderPickerWritesTheFieldUnlessCancelled) {
    App& a = start_app(default_options());
    // Queued before the click because the picker opens and is answered inside it. One answer
    // serves one click, so the second click gets an empty one and must leave the field as it was.
    prompter->next_folder(QStringLiteral("/tmp/chosen"));
    QTest::mouseClick(a.output_button, Qt::LeftButton);
    EXPECT_EQ(a.output_path.text(), QStringLiteral("/tmp/chosen"));
    EXPECT_EQ(a.output_entry->text(), QStringLiteral("/tmp/chosen"));
    QTest::mouseClick(a.output_button, Qt::LeftButton);  // cancelled: empty answer
    EXPECT_EQ(a.output_path.text(), QStringLiteral("/tmp/chosen"));
}

TEST_F(WindowTest, TheHotkeyFieldFollowsWhatTheDropDownShows) {
    App& a = start_app(default_options());
    // Counting from 0 in up, down, left, right, shift+1, alt+1, index 4 is "shift+1".
    a.hotkey_combobox->setCurrentIndex(4);
    EXPECT_EQ(a.selected_hotkey.text(), QStringLiteral("shift+1"));
    // Cleared first, or the typed characters would join the name already there. The field then
    // takes "F5" exactly as typed, without changing its case.
    a.hotkey_combobox->lineEdit()->clear();
    type_into(a.hotkey_combobox->lineEdit(), "F5");
    EXPECT_EQ(a.selected_hotkey.text(), QStringLiteral("F5"));
}

}  // namespace
}  // namespace batchtool::testing
