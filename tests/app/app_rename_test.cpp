// The renaming panel driven through its buttons: the pickers fill the two
// fields, the two rename buttons run in opposite directions, and every outcome
// ends in exactly one message box.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "gui_support/app_fixture.h"

namespace batchtool::testing {
namespace {

namespace fs = std::filesystem;

// Compared whole, while the prefix below is only matched at the start of a box's text, because
// what follows it differs from failure to failure.
const QString kMissingFields = QStringLiteral("Please select both target directory and CSV file.");
const QString kFailurePrefix = QStringLiteral("An error occurred during batch renaming: ");

// Each test gets a running window, an empty folder for the files to rename and a path for the CSV.
// What the renaming did is read from the disk, not from the panel.
class RenamePanelTest : public AppTest {
  protected:
    // The base set-up comes first: the window and the paths below build on what it prepares.
    void SetUp() override {
        AppTest::SetUp();
        clear_key_store();
        start_app(default_options());
        app->root->show();
        folder = work / "takes";
        fs::create_directories(folder);
        // Only the path is set here; no file exists until a test writes one.
        csv = work / "names.csv";
    }

    // Binary mode puts the bytes on disk exactly as given, line ends included. Opening truncates,
    // so a second call on the same path replaces the content, and the temporary stream closes at
    // the end of the statement, before any click can read the file.
    static void write_file(const fs::path& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
    }

    // A directory is listed in no specified order, so the names go into a set, which compares
    // equal whatever that order was.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Fills both fields the way a user does: through the two pickers.
    void pick(const fs::path& directory, const fs::path& file) {
        // The answer is queued before the click, because the picker takes it while the click is
        // being handled.
        prompter->next_folder(QString::fromStdString(directory.string()));
        QTest::mouseClick(app->target_directory_button, Qt::LeftButton);
        prompter->next_file(QString::fromStdString(file.string()));
        QTest::mouseClick(app->csv_file_button, Qt::LeftButton);
    }

    // Clicks and returns the one box the click raised.
    TestPrompter::Box click_for_box(QPushButton* button) {
        // Boxes from earlier clicks are dropped first, so the count below belongs to this click
        // alone.
        prompter->clear();
        QTest::mouseClick(button, Qt::LeftButton);
        const auto boxes = prompter->boxes();
        // An ASSERT cannot be used in a function that returns a value, so the run goes on after a
        // mismatch. The empty check below keeps back() off an empty vector.
        EXPECT_EQ(boxes.size(), 1u);
        return boxes.empty() ? TestPrompter::Box{} : boxes.back();
    }

    fs::path folder;
    fs::path csv;
};

TEST_F(RenamePanelTest, EitherButtonWithAnEmptyFieldAsksForBoth) {
    // A usable CSV and a matching file are in place, so a renaming that ran in spite of the empty
    // field would have something to change: a.wav would become b.wav.
    write_file(csv, "a,b\n");
    write_file(folder / "a.wav", "x");
    struct Row {
        const char* name;
        QString directory;
        QString csv_file;
    };
    const QString dir = QString::fromStdString(folder.string());
    const QString file = QString::fromStdString(csv.string());
    const std::vector<Row> table = {
        {"both empty", "", ""},
        {"directory empty", "", file},
        {"csv empty", dir, ""},
    };
    for (const Row& row : table) {
        for (QPushButton* button : {app->revert_names_button, app->convert_names_button}) {
            SCOPED_TRACE(std::string(row.name) + " / " + button->text().toStdString());
            // Both fields are set again for each button, so all six clicks start from exactly the
            // state their row describes.
            app->target_directory.set(row.directory);
            app->csv_file_path.set(row.csv_file);
            const auto box = click_for_box(button);
            EXPECT_EQ(box.kind, "error");
            EXPECT_EQ(box.title, "Error");
            EXPECT_EQ(box.text, kMissingFields);
        }
    }
    EXPECT_EQ(entries(), std::set<std::string>{"a.wav"});
}

TEST_F(RenamePanelTest, PickersWriteTheFieldsAndACancelledPickerLeavesThem) {
    pick(folder, csv);
    EXPECT_EQ(app->target_directory_entry->text().toStdString(), folder.string());
    EXPECT_EQ(app->csv_file_entry->text().toStdString(), csv.string());
    // Exactly one filter after one pick of each kind: the file picker passes it, the folder picker
    // adds none.
    EXPECT_EQ(prompter->filters(), std::vector<QString>{QStringLiteral("CSV files (*.csv)")});

    // Nothing queued: both pickers come back cancelled.
    QTest::mouseClick(app->target_directory_button, Qt::LeftButton);
    QTest::mouseClick(app->csv_file_button, Qt::LeftButton);
    EXPECT_EQ(app->target_directory.text().toStdString(), folder.string());
    EXPECT_EQ(app->csv_file_path.text().toStdString(), csv.string());

    // A second choice replaces the first.
    const fs::path other = work / "other";
    // This folder is never created; the panel takes the chosen path as it is, without a box.
    prompter->next_folder(QString::fromStdString(other.string()));
    QTest::mouseClick(app->target_directory_button, Qt::LeftButton);
    EXPECT_EQ(app->target_directory_entry->text().toStdString(), other.string());
    EXPECT_TRUE(prompter->boxes().empty());
}

TEST_F(RenamePanelTest, ResponseNamesThenFileNamesEndInTheNormalisedFileName) {
    // The first cell matches "Hello World.WAV". The new name comes from the second: lower case,
    // with the blank and the question mark each turned into an underscore, so "Greeting One?"
    // gives "greeting_one_". The extension keeps its capitals.
    write_file(csv, "Hello World,Greeting One?\n");
    write_file(folder / "Hello World.WAV", "take one");
    pick(folder, csv);

    auto box = click_for_box(app->revert_names_button);
    EXPECT_EQ(box.kind, "information");
    EXPECT_EQ(box.title, "Success");
    EXPECT_EQ(box.text, "Batch renaming completed successfully!");
    EXPECT_EQ(entries(), std::set<std::string>{"greeting_one_.WAV"});

    // Works on the file the first click left behind: greeting_one_.WAV is matched to the second
    // cell and named after the first. The result is hello_world.WAV, so going there and back does
    // not restore the original spelling.
    box = click_for_box(app->convert_names_button);
    EXPECT_EQ(box.kind, "information");
    EXPECT_EQ(box.title, "Success");
    EXPECT_EQ(entries(), std::set<std::string>{"hello_world.WAV"});
    // The names alone would not show that the file kept its content through both renames.
    std::ifstream in(folder / "hello_world.WAV");
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "take one");
}

TEST_F(RenamePanelTest, FailuresShowTheErrorBoxAndLeaveTheFolderUntouched) {
    struct Row {
        const char* name;
        std::string csv_bytes;
    };
    // Each table starts with the good row a,b, and a.wav is there to match it. An unchanged folder
    // therefore shows that a bad later row stops the renaming before the good one takes effect.
    const std::vector<Row> table = {
        {"empty line between rows", "a,b\n\nc,d\n"},
        {"final empty line", "a,b\nc,d\n\n"},
        {"row of one cell", "a,b\nc\n"},
    };
    write_file(folder / "a.wav", "x");
    write_file(folder / "c.wav", "y");
    // Picked once for all rows: the fields keep the path while the file behind it is rewritten, so
    // every click has to read the CSV afresh.
    pick(folder, csv);
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        write_file(csv, row.csv_bytes);
        for (QPushButton* button : {app->revert_names_button, app->convert_names_button}) {
            const auto box = click_for_box(button);
            EXPECT_EQ(box.kind, "error");
            EXPECT_EQ(box.title, "Error");
            EXPECT_TRUE(box.text.startsWith(kFailurePrefix)) << box.text.toStdString();
            EXPECT_GT(box.text.size(), kFailurePrefix.size()) << "no description after the prefix";
            // The extra parentheses keep the macro from splitting its arguments at the comma
            // inside the braces.
            EXPECT_EQ(entries(), (std::set<std::string>{"a.wav", "c.wav"}));
        }
    }
}

TEST_F(RenamePanelTest, AMissingCsvIsReportedNotRenamed) {
    write_file(folder / "a.wav", "x");
    // Both fields are filled, so the click gets past the check for empty ones and fails on the
    // file itself.
    pick(folder, work / "absent.csv");
    const auto box = click_for_box(app->revert_names_button);
    EXPECT_EQ(box.title, "Error");
    EXPECT_TRUE(box.text.startsWith(kFailurePrefix)) << box.text.toStdString();
    EXPECT_EQ(entries(), std::set<std::string>{"a.wav"});
}

TEST_F(RenamePanelTest, FieldTextsAreTakenUntrimmed) {
    write_file(csv, "a,b\n");
    write_file(folder / "a.wav", "x");
    struct Row {
        const char* name;
        std::string directory;
        std::string csv_file;
    };
    // A blank is an ordinary character in a path, so each row names something that does not exist.
    const std::vector<Row> table = {
        {"directory with a trailing blank", folder.string() + " ", csv.string()},
        {"csv with a trailing blank", folder.string(), csv.string() + " "},
        {"csv with a leading blank", folder.string(), " " + csv.string()},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        // Typing adds to what a field holds, so the previous row's text has to go first.
        app->target_directory_entry->clear();
        app->csv_file_entry->clear();
        type_into(app->target_directory_entry, QString::fromStdString(row.directory));
        type_into(app->csv_file_entry, QString::fromStdString(row.csv_file));
        // If the blanks were lost on the way into the fields, the errors expected below would
        // prove nothing about trimming, so the row stops here.
        ASSERT_EQ(app->target_directory.utf8(), row.directory);
        ASSERT_EQ(app->csv_file_path.utf8(), row.csv_file);
        const auto box = click_for_box(app->revert_names_button);
        EXPECT_EQ(box.title, "Error");
        EXPECT_TRUE(box.text.startsWith(kFailurePrefix)) << box.text.toStdString();
        EXPECT_EQ(entries(), std::set<std::string>{"a.wav"});
    }

    // The same paths without the blanks do rename.
    app->target_directory_entry->clear();
    app->csv_file_entry->clear();
    type_into(app->target_directory_entry, QString::fromStdString(folder.string()));
    type_into(app->csv_file_entry, QString::fromStdString(csv.string()));
    // The counter-check: with the same files and the blanks gone, a.wav becomes b.wav, so the
    // blanks alone caused the errors above.
    EXPECT_EQ(click_for_box(app->revert_names_button).title, "Success");
    EXPECT_EQ(entries(), std::set<std::string>{"b.wav"});
}

TEST_F(RenamePanelTest, AFailedRenameKeepsEarlierRenamesAndShowsNoSuccess) {
    // Two entries that normalise to the same new name: one is renamed, the
    // other finds its new name taken.
    write_file(csv, "take one,final\n");
    // "Take One" and "take_one" both normalise to take_one, so both match the CSV row and both are
    // due to become final.wav.
    write_file(folder / "Take One.wav", "1");
    write_file(folder / "take_one.wav", "2");
    pick(folder, csv);
    const auto box = click_for_box(app->revert_names_button);
    EXPECT_EQ(box.kind, "error");
    EXPECT_TRUE(box.text.startsWith(kFailurePrefix)) << box.text.toStdString();
    // Which of the two is renamed first depends on the listing order, so only the count and the
    // new name are checked, not which old name remains.
    const auto names = entries();
    EXPECT_EQ(names.size(), 2u);
    EXPECT_TRUE(names.contains("final.wav"));
}

}  // namespace
}  // namespace batchtool::testing
