/*
 * Runs batch_rename on real temporary folders and compares everything in the target folder
 * afterwards with what the naming CSV should have made of it. The fixture writes the CSV, calls
 * the function and checks that nothing appeared beside the folder. The table holds the cases whose
 * result is the same in whatever order the folder is listed; the single tests below it take the
 * ones where that order matters or where the CSV or the folder itself is at fault. Files sharing a
 * folder have different contents, so a swap or an overwrite shows in the snapshot even when the
 * names look right.
 */
#include "rename/batch_rename.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "support/temp_folder.h"

namespace batchtool {
namespace {

using testing::kFolderMark;
using Entries = std::map<std::string, std::string>;

// The naming file sits beside the target folder, not in it, so that it is
// never an entry of the renaming itself.
class BatchRenameFixture {
  protected:
    // Creates only the folder; the CSV does not exist until run() writes it, so a test that skips
    // run() has no naming file at csv_.
    BatchRenameFixture() : target_(root_.path() / "target"), csv_(root_.path() / "names.csv") {
        std::filesystem::create_directory(target_);
    }

    // Columns count from 1: with "a,b", (1, 2) renames a to b and (2, 1) renames b to a. The CSV
    // is written afresh on each call, and the target folder must be filled before it.
    Status run(const std::string& csv_text, int col_from, int col_to) {
        testing::write_file(csv_, csv_text);
        return batch_rename(target_, csv_, col_from, col_to);
    }

    // Nothing may appear or vanish next to the target folder.
    void expect_nothing_outside() const {
        // Expects names.csv to be there, so it holds only after run() has written it.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(root_.path())) {
            names.push_back(entry.path().filename().string());
        }
        // A directory iterator promises no order, so the names are sorted before they are compared
        // with a fixed list.
        std::ranges::sort(names);
        EXPECT_EQ(names, (std::vector<std::string>{"names.csv", "target"}));
    }

    // Must stay the first member: target_ and csv_ are built from its path, and members are
    // initialised in the order of their declaration.
    testing::TempFolder root_;
    std::filesystem::path target_;
    std::filesystem::path csv_;
};

// The keys of `before` and `after` are paths relative to the target folder; the values are file
// contents, or kFolderMark for a folder. In the failing cases of the table `after` equals
// `before`, since a refused renaming has to leave the folder as it was.
struct RenameCase {
    const char* label;
    std::string csv;
    int col_from;
    int col_to;
    Entries before;
    Entries after;        // the folder afterwards, file contents included
    std::string failure;  // empty: success; else a part of the description
};

// Test names carry the label; the parameter need not be dumped as bytes.
void PrintTo(const RenameCase& c, std::ostream* os) { *os << c.label; }

// The fixture is no gtest class itself, so that it can be joined with TestWithParam here and with
// plain Test further down. If it derived from Test, this class would have two Test bases.
class BatchRenameTable : public BatchRenameFixture, public ::testing::TestWithParam<RenameCase> {};

// The description is matched in part, so a case may give only the words that matter to it.
TEST_P(BatchRenameTable, LeavesTheFolderAsExpected) {
    const RenameCase& c = GetParam();
    testing::populate(target_, c.before);
    const auto result = run(c.csv, c.col_from, c.col_to);
    if (c.failure.empty()) {
        EXPECT_TRUE(result) << result.error();
    } else {
        // An unexpected success ends the test before error() is read. An unexpected failure in the
        // branch above lets it go on, so the state of the folder is reported as well.
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find(c.failure), std::string::npos) << result.error();
    }
    // The snapshot reaches into sub-folders, which is how a renamed folder is seen to keep its
    // inner file.
    EXPECT_EQ(testing::snapshot(target_), c.after);
    expect_nothing_outside();
}

// Normalising gives "hello_world" and "greeting_one_": letters become small, the space and the
// question mark become underscores. "Hello World.WAV" therefore matches the first cell and becomes
// "greeting_one_" plus its own ".WAV".
const std::string kHello = "Hello World,Greeting One?\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchRenameTable,
    ::testing::Values(
        RenameCase{"ResponseNamesAreNormalisedTargets",
                   kHello,
                   1,
                   2,
                   {{"Hello World.WAV", "hw"}},
                   {{"greeting_one_.WAV", "hw"}},
                   ""},
        RenameCase{"FileNamesComeBackNormalisedNotAsTyped",
                   kHello,
                   2,
                   1,
                   {{"greeting_one_.WAV", "hw"}},
                   {{"hello_world.WAV", "hw"}},
                   ""},
        RenameCase{"SameCellsStillNormalise",
                   "My File,My File\n",
                   1,
                   2,
                   {{"My File.wav", "m"}},
                   {{"my_file.wav", "m"}},
                   ""},
        RenameCase{
            "AlreadyNormalIsNoFailure", "a,A\n", 1, 2, {{"a.wav", "a"}}, {{"a.wav", "a"}}, ""},
        RenameCase{"EmptyLineInsideStopsBeforeAnyRename",
                   "a,b\n\nc,d\n",
                   1,
                   2,
                   {{"a.wav", "A"}, {"c.wav", "C"}},
                   {{"a.wav", "A"}, {"c.wav", "C"}},
                   "row 2 of the naming CSV has fewer than two cells"},
        RenameCase{"FinalEmptyLineStopsBeforeAnyRename",
                   "a,b\nc,d\n\n",
                   1,
                   2,
                   {{"a.wav", "A"}, {"c.wav", "C"}},
                   {{"a.wav", "A"}, {"c.wav", "C"}},
                   "fewer than two cells"},
        RenameCase{"OneCellRowStopsBeforeAnyRename",
                   "a,b\nc\n",
                   2,
                   1,
                   {{"b.wav", "B"}},
                   {{"b.wav", "B"}},
                   "row 2 of the naming CSV has fewer than two cells"},
        RenameCase{"ThirdCellIgnored", "a,b,c\n", 1, 2, {{"a.wav", "A"}}, {{"b.wav", "A"}}, ""},
        RenameCase{"LaterRowWins", "a,b\nA,c\n", 1, 2, {{"a.wav", "A"}}, {{"c.wav", "A"}}, ""},
        RenameCase{"SubFolderRenamedWithItsContent",
                   "Old Folder,New Folder\n",
                   1,
                   2,
                   {{"Old Folder", kFolderMark}, {"Old Folder/inner.txt", "I"}},
                   {{"new_folder", kFolderMark}, {"new_folder/inner.txt", "I"}},
                   ""},
        RenameCase{"HiddenEntriesAreListed",
                   ".hidden,Shown\n.env,Y\n",
                   1,
                   2,
                   {{".hidden.wav", "H"}, {".env", "E"}},
                   {{"shown.wav", "H"}, {"y", "E"}},
                   ""},
        RenameCase{"ExtensionKeptExactly",
                   "Take.One,final\n",
                   1,
                   2,
                   {{"Take.One.MP3", "t"}},
                   {{"final.MP3", "t"}},
                   ""},
        RenameCase{
            "EmptyTargetLeavesTheExtension", "a,\n", 1, 2, {{"a.wav", "A"}}, {{".wav", "A"}}, ""},
        RenameCase{"EmptyTargetWithoutExtensionFails",
                   "notes,\n",
                   1,
                   2,
                   {{"notes", "N"}},
                   {{"notes", "N"}},
                   "the new name '' for 'notes' is not a plain file name"},
        RenameCase{"SlashInTargetFails",
                   "a,x/y\n",
                   1,
                   2,
                   {{"a.wav", "A"}, {"x", kFolderMark}},
                   {{"a.wav", "A"}, {"x", kFolderMark}},
                   "the new name 'x/y.wav' for 'a.wav' is not a plain file name"},
        RenameCase{"BackslashInTargetFails",
                   "a,..\\y\n",
                   1,
                   2,
                   {{"a.wav", "A"}},
                   {{"a.wav", "A"}},
                   "the new name '..\\y.wav' for 'a.wav' is not a plain file name"},
        RenameCase{"DotDotTargetFails",
                   "a,..\n",
                   1,
                   2,
                   {{"a", "A"}},
                   {{"a", "A"}},
                   "the new name '..' for 'a' is not a plain file name"},
        RenameCase{"NoMatchIsSuccess",
                   "zzz,yyy\nfile,response\n",
                   1,
                   2,
                   {{"a.wav", "A"}, {"b", kFolderMark}},
                   {{"a.wav", "A"}, {"b", kFolderMark}},
                   ""},
        RenameCase{"ByteOrderMarkBelongsToTheFirstCell",
                   "\xEF\xBB\xBF"
                   "a,b\nc,d\n",
                   1,
                   2,
                   {{"a.wav", "A"}, {"c.wav", "C"}},
                   {{"a.wav", "A"}, {"d.wav", "C"}},
                   ""},
        // A stem that is not UTF-8 must not be taken for U+FFFD.
        RenameCase{"NonUtf8EntryLeftAlone",
                   "\xEF\xBF\xBD,x\na,b\n",
                   1,
                   2,
                   {{"\xFF.wav", "F"}, {"a.wav", "A"}},
                   {{"\xFF.wav", "F"}, {"b.wav", "A"}},
                   ""},
        RenameCase{"QuotedCellsAndWindowsLineEnds",
                   "\"Smith, John\",Reply\r\n\"Say \"\"Hi\"\"\",hi\r\n",
                   1,
                   2,
                   {{"smith,_john.wav", "S"}, {"SAY \"HI\".txt", "Q"}},
                   {{"reply.wav", "S"}, {"hi.txt", "Q"}},
                   ""}),
    [](const auto& info) { return std::string(info.param.label); });

// The same fixture without a parameter, for tests that need a set-up or an expectation of their
// own.
class BatchRename : public BatchRenameFixture, public ::testing::Test {};

// Both stems normalise to "take_one", so the single row sends both entries to x.wav. The first one
// gets there and the second must be refused.
TEST_F(BatchRename, TwoEntriesNormalisingAlikeNeverOverwriteEachOther) {
    testing::populate(target_, {{"Take One.wav", "1"}, {"take_one.wav", "2"}});
    const auto result = run("take one,x\n", 1, 2);
    ASSERT_FALSE(result);
    // Only the end of the message is checked, because the name before it is that of whichever
    // entry was listed second.
    EXPECT_NE(result.error().find("to 'x.wav': an entry of that name exists"), std::string::npos)
        << result.error();
    // Whichever was listed first is now x.wav; the other is where it was.
    const Entries after = testing::snapshot(target_);
    // An overwrite would leave one entry instead of two.
    ASSERT_EQ(after.size(), 2u);
    ASSERT_TRUE(after.contains("x.wav"));
    const Entries first_was_spaced = {{"x.wav", "1"}, {"take_one.wav", "2"}};
    const Entries first_was_plain = {{"x.wav", "2"}, {"Take One.wav", "1"}};
    EXPECT_TRUE(after == first_was_spaced || after == first_was_plain);
}

// The target of the first row is the source of the second, so the result hangs on which entry is
// handled first. Both outcomes are accepted, provided that the contents A and B survive.
TEST_F(BatchRename, ChainedNamesDependOnListingOrderButLoseNothing) {
    testing::populate(target_, {{"a.wav", "A"}, {"b.wav", "B"}});
    const auto result = run("a,b\nb,c\n", 1, 2);
    const Entries after = testing::snapshot(target_);
    if (result) {
        // b.wav was listed first: it moved out of the way before a.wav came.
        EXPECT_EQ(after, (Entries{{"b.wav", "A"}, {"c.wav", "B"}}));
    } else {
        // Here a.wav came first and found b.wav still in its place. The run ends at that failure,
        // so b.wav is not moved to c.wav either.
        EXPECT_EQ(result.error(), "cannot rename 'a.wav' to 'b.wav': an entry of that name exists");
        EXPECT_EQ(after, (Entries{{"a.wav", "A"}, {"b.wav", "B"}}));
    }
}

// Thirteen entries, one of which cannot be renamed. Those listed before bad.wav must keep their
// new names and those after it their old ones, wherever in the listing it falls.
TEST_F(BatchRename, WorksInListingOrderAndKeepsRenamesMadeBeforeAFailure) {
    std::string csv = "bad,x/y\n";
    Entries before = {{"bad.wav", "B"}};
    for (int i = 0; i < 12; ++i) {
        // Gives e0.wav to e11.wav the targets done0.wav to done11.wav. No target is also a source
        // or is shared, so bad.wav is the only entry that can fail and the message is the same in
        // any order.
        const std::string n = std::to_string(i);
        csv += "e" + n + ",done" + n + "\n";
        before["e" + n + ".wav"] = "content " + n;
    }
    testing::populate(target_, before);
    // The folder is not changed between this listing and the renaming's own,
    // so both see the same order.
    std::vector<std::string> order;
    for (const auto& entry : std::filesystem::directory_iterator(target_)) {
        order.push_back(entry.path().filename().string());
    }

    const auto result = run(csv, 1, 2);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the new name 'x/y.wav' for 'bad.wav' is not a plain file name");
    Entries expected;
    bool failed = false;
    // Replays the expected run over the noted order: from bad.wav on, nothing is renamed.
    for (const std::string& name : order) {
        if (name == "bad.wav") failed = true;
        const bool renamed = !failed && name != "bad.wav";
        // Dropping the leading "e" leaves number and extension, so "e11.wav" gives "done11.wav".
        const std::string new_name = renamed ? "done" + name.substr(1) : name;
        expected[new_name] = before.at(name);
    }
    EXPECT_EQ(testing::snapshot(target_), expected);
}

// Both inputs are faulty, the folder missing and row 2 empty; the error tells which one was looked
// at first.
TEST_F(BatchRename, NamingFileIsReadBeforeTheFolderIsListed) {
    // Works because the folder is still empty: remove() does not delete a folder with content.
    std::filesystem::remove(target_);
    const auto result = run("a,b\n\n", 1, 2);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("fewer than two cells"), std::string::npos) << result.error();
}

TEST_F(BatchRename, UnreadableNamingFileFailsNamingIt) {
    testing::populate(target_, {{"a.wav", "A"}});
    // Calls batch_rename directly, since run() would create the naming file that has to be
    // missing.
    const auto missing = root_.path() / "absent.csv";
    const auto result = batch_rename(target_, missing, 1, 2);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("absent.csv"), std::string::npos) << result.error();
    EXPECT_EQ(testing::snapshot(target_), (Entries{{"a.wav", "A"}}));
}

TEST_F(BatchRename, UnlistableFolderFailsWithTheReason) {
    testing::write_file(root_.path() / "plain.txt", "P");
    const struct {
        // The reasons are the system's own texts for ENOENT and ENOTDIR.
        const char* label;
        std::filesystem::path folder;
        const char* reason;
    } cases[] = {
        {"missing", root_.path() / "absent", "No such file or directory"},
        {"a file", root_.path() / "plain.txt", "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The CSV is valid, so the failure can only come from listing the folder.
        testing::write_file(csv_, "a,b\n");
        const auto result = batch_rename(c.folder, csv_, 1, 2);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(),
                  "cannot list the folder '" + c.folder.string() + "': " + c.reason);
    }
}

}  // namespace
}  // namespace batchtool
