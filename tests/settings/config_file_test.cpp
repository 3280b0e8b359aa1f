/*
 * Checks how the settings text is split into key, voice and model, and how the settings and key
 * files are read and written on disk. Parsing is driven by a table of literal texts, while the
 * file tests work on real entries, each test in a temporary folder held by its fixture. What the
 * writer produces is mostly compared byte for byte, and one test passes it back through the
 * reader. A last table puts entries that exist but cannot be used in front of both readers, which
 * must report a failure rather than an absent file.
 */
#include "settings/config_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <vector>

#include "support/temp_folder.h"

namespace batchtool {
namespace {

using std::nullopt;
using testing::TempFolder;

using testing::entry_names;
using testing::file_content;
using testing::write_file;

// ---- Parsing --------------------------------------------------------------

struct ParseRow {
    const char* name;
    std::string_view text;
    std::string key;
    // nullopt means the text ended before this line, while an empty string means the line is there
    // but blank. "\n\n\nm\n" gives "" for voice and model, but "\nRachel\n" gives no model at all.
    std::optional<std::string> voice;
    std::optional<std::string> model;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in failure messages
// instead of a dump of its bytes.
void PrintTo(const ParseRow& row, std::ostream* out) { *out << row.name; }

class ParseConfigText : public ::testing::TestWithParam<ParseRow> {};

TEST_P(ParseConfigText, GivesKeyVoiceAndModel) {
    const ParseRow& row = GetParam();
    const ConfigContent content = parse_config_text(row.text);
    EXPECT_EQ(content.key, row.key);
    EXPECT_EQ(content.voice, row.voice);
    EXPECT_EQ(content.model, row.model);
}

const ParseRow PARSE_ROWS[] = {
    {"AsWritten", "\nRachel\neleven_v2\n", "", "Rachel", "eleven_v2"},
    {"CrLf", "\r\nRachel\r\neleven_v2\r\n", "", "Rachel", "eleven_v2"},
    {"CrOnly", "\rRachel\releven_v2\r", "", "Rachel", "eleven_v2"},
    {"MixedLineEnds", "k\r\nRachel\releven_v2\n", "k", "Rachel", "eleven_v2"},
    {"CrLfEmptyVoice", "\r\n\r\nmodel\r\n", "", "", "model"},
    {"KeyTrimmed", " \t sk-123 \t\nRachel\nm\n", "sk-123", "Rachel", "m"},
    {"LeadingBlankLinesAreLines", "\n\n\nm\n", "", "", ""},
    {"TwoLines", "\nRachel\n", "", "Rachel", nullopt},
    {"OneLineWithKey", "sk-1\n", "sk-1", nullopt, nullopt},
    {"OneLineNoEnd", "sk-1", "sk-1", nullopt, nullopt},
    {"Empty", "", "", nullopt, nullopt},
    {"OnlyWhiteSpace", " \n\r\n\t\r", "", nullopt, nullopt},
    {"ThreeEmptyLinesAsWrittenForEmptyFields", "\n\n\n", "", nullopt, nullopt},
    {"BlanksEndingLine2KeptBeforeLine3", "\nRachel  \t\nm\n", "", "Rachel  \t", "m"},
    {"BlanksStartingLinesKept", "\n  Rachel\n\tm", "", "  Rachel", "\tm"},
    {"BlanksEndingLastLineDropped", "\nRachel \t \n\n  \r\n", "", "Rachel", nullopt},
    {"BlanksEndingLine3Dropped", "\nRachel\nm  \n", "", "Rachel", "m"},
    {"LinesAfterThirdIgnored", "\nRachel\nm\nextra\r\nmore\n", "", "Rachel", "m"},
    {"NonAsciiText", "\nZo\xc3\xab \xe5\xa3\xb0\nm\n", "", "Zo\xc3\xab \xe5\xa3\xb0", "m"},
};

// Row names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Rows, ParseConfigText, ::testing::ValuesIn(PARSE_ROWS),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Files ----------------------------------------------------------------

class SettingsFiles : public ::testing::Test {
  protected:
    TempFolder folder;
    // Built from the folder, so it must be declared after it. Nothing is created here: each test
    // starts with the file missing.
    std::filesystem::path config = folder / "config.txt";
};

// The results have two layers: the outer one says whether reading worked, the inner optional
// whether there was a file.
TEST_F(SettingsFiles, MissingFilesAreNoFailure) {
    auto config_read = read_config_file(config);
    ASSERT_TRUE(config_read.has_value()) << config_read.error();
    EXPECT_EQ(*config_read, nullopt);

    auto key_read = read_key_file(folder / "api_key.txt");
    ASSERT_TRUE(key_read.has_value()) << key_read.error();
    EXPECT_EQ(*key_read, nullopt);
}

TEST_F(SettingsFiles, WrittenFileReadsBack) {
    ASSERT_TRUE(write_config_file(config, "Rachel  ", "eleven_v2"));
    EXPECT_EQ(file_content(config), "\nRachel  \neleven_v2\n");

    auto read = read_config_file(config);
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ((*read)->key, "");
    EXPECT_EQ((*read)->voice, "Rachel  ");
    EXPECT_EQ((*read)->model, "eleven_v2");
}

// These bytes read back as no voice and no model rather than empty ones, as the parsing table's
// row for three empty lines shows.
TEST_F(SettingsFiles, EmptyFieldsWriteThreeEmptyLines) {
    ASSERT_TRUE(write_config_file(config, "", ""));
    EXPECT_EQ(file_content(config), "\n\n\n");
}

TEST_F(SettingsFiles, WriteReplacesOldFileAndLeavesNoOtherEntry) {
    write_file(config, "sk-old-key\nOld voice\nold_model\nextra line\n");
    ASSERT_TRUE(write_config_file(config, "New", "new_model"));
    EXPECT_EQ(file_content(config), "\nNew\nnew_model\n");
    EXPECT_EQ(entry_names(folder.path()), std::vector<std::string>{"config.txt"});
}

TEST_F(SettingsFiles, WriteIntoMissingFolderFails) {
    const auto path = folder / "missing" / "config.txt";
    auto written = write_config_file(path, "v", "m");
    ASSERT_FALSE(written.has_value());
    EXPECT_NE(written.error().find(path.string()), std::string::npos) << written.error();
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

// The file inside makes any replacement or emptying of the folder visible.
TEST_F(SettingsFiles, WriteOverFolderFailsAndLeavesItIntact) {
    std::filesystem::create_directory(config);
    write_file(config / "inside", "kept");
    auto written = write_config_file(config, "v", "m");
    ASSERT_FALSE(written.has_value());
    EXPECT_NE(written.error().find(config.string()), std::string::npos) << written.error();
    EXPECT_EQ(file_content(config / "inside"), "kept");
    EXPECT_EQ(entry_names(folder.path()), std::vector<std::string>{"config.txt"});
}

// A write that breaks off half-way (the disk fills up, say) must leave the
// old file whole. A file size limit stops the write even for root; it runs in
// a child process so the limit does not reach the rest of the tests.
TEST_F(SettingsFiles, WriteCutShortLeavesOldFileWhole) {
    const std::string old = "\nOld voice\nold_model\n";
    write_file(config, old);

    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The new content is 1 + 25 + 6 = 32 bytes, so a 4-byte limit breaks the write part-way.
        // With SIGXFSZ ignored, the write fails with EFBIG instead of the signal killing the
        // child, and the error can be returned.
        const rlimit limit{4, 4};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto written = write_config_file(config, "A much longer voice name", "model");
        // An assertion failing in the child would not reach the parent's results, so the outcome
        // travels as the exit status. Leaving through _exit keeps the fixture's teardown to the
        // parent.
        const bool named_file =
            !written && written.error().find(config.string()) != std::string::npos;
        ::_exit(named_file ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status means something only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail with a description";
    EXPECT_EQ(file_content(config), old);
    EXPECT_EQ(entry_names(folder.path()), std::vector<std::string>{"config.txt"});
}

// Renaming a new file onto the link's own path would replace the link and leave the target old.
TEST_F(SettingsFiles, WriteThroughSymbolicLinkKeepsLink) {
    const auto real = folder / "real.txt";
    write_file(real, "old");
    std::filesystem::create_symlink(real, config);
    ASSERT_TRUE(write_config_file(config, "v", "m"));
    EXPECT_TRUE(std::filesystem::is_symlink(config));
    EXPECT_EQ(file_content(real), "\nv\nm\n");
}

// Only the ends are trimmed, so the inner blank stays. A file of nothing but white space gives an
// empty key, not the nullopt of a missing file.
TEST_F(SettingsFiles, KeyFileIsTrimmed) {
    const auto key_file = folder / "api_key.txt";
    write_file(key_file, " \t sk-abc def \r\n\n");
    auto read = read_key_file(key_file);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, "sk-abc def");

    write_file(key_file, "\n \n");
    read = read_key_file(key_file);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, "");
}

// ---- Entries that exist but cannot be read ---------------------------------

struct UnreadableRow {
    const char* name;
    // A plain function pointer, so the lambdas in the rows must not capture anything.
    void (*make)(const std::filesystem::path& path);
    const char* reason;
};

void PrintTo(const UnreadableRow& row, std::ostream* out) { *out << row.name; }

class UnreadableFile : public ::testing::TestWithParam<UnreadableRow> {
  protected:
    TempFolder folder;
};

TEST_P(UnreadableFile, IsAFailureNamingFileAndReason) {
    const auto path = folder / "config.txt";
    GetParam().make(path);
    auto config_read = read_config_file(path);
    ASSERT_FALSE(config_read.has_value());
    EXPECT_NE(config_read.error().find(path.string()), std::string::npos) << config_read.error();
    EXPECT_NE(config_read.error().find(GetParam().reason), std::string::npos)
        << config_read.error();

    auto key_read = read_key_file(path);
    ASSERT_FALSE(key_read.has_value());
    EXPECT_NE(key_read.error().find(GetParam().reason), std::string::npos) << key_read.error();
}

// The dangling link must fail although a plainly missing file does not, because the entry itself
// exists. In the Latin1 row, 0xEB opens a three-byte UTF-8 sequence that the line end cuts off.
const UnreadableRow UNREADABLE_ROWS[] = {
    {"Folder", [](const auto& p) { std::filesystem::create_directory(p); }, "Is a directory"},
    {"InvalidUtf8", [](const auto& p) { write_file(p, "\nVoi\xff\xfe\nm\n"); }, "not valid UTF-8"},
    {"Latin1", [](const auto& p) { write_file(p, "\nZo\xeb\nm\n"); }, "not valid UTF-8"},
    {"DanglingLink",
     [](const auto& p) { std::filesystem::create_symlink(p.parent_path() / "nowhere", p); },
     "No such file"},
    // Start-up reads the settings file on the UI thread: a FIFO with no
    // writer must fail at once rather than freeze the window.
    {"Fifo", [](const auto& p) { ::mkfifo(p.c_str(), 0600); }, "not a regular file"},
    {"LargerThanASettingsFile",
     [](const auto& p) {
         // resize_file needs an existing file. It then fills with zero bytes, which are valid
         // UTF-8, so only the size, one byte over the limit, can be the reason.
         write_file(p, "");
         std::filesystem::resize_file(p, kSettingsFileLimit + 1);
     },
     "larger than 1 MiB"},
};

INSTANTIATE_TEST_SUITE_P(Rows, UnreadableFile, ::testing::ValuesIn(UNREADABLE_ROWS),
                         [](const auto& info) { return std::string(info.param.name); });

// Line 1 as the file has it, for writing back unchanged when a key found
// there must stay: blanks kept, line end dropped.
TEST(ConfigFirstLine, IsLineOneExactlyWithoutItsLineEnd) {
    const struct {
        std::string_view text;
        std::string first_line;
    } cases[] = {
        {"  sk-1 \t\r\nv\nm\n", "  sk-1 \t"},
        {"sk-1  ", "sk-1  "},
        {"sk-1\rv", "sk-1"},
        {"\nv\nm\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_config_text(c.text).first_line, c.first_line) << c.text;
    }
}

// The kept line goes out as given, blanks included, with only a line end added.
TEST_F(SettingsFiles, KeptFirstLineIsWrittenBeforeVoiceAndModel) {
    ASSERT_TRUE(write_config_file(config, "Nova", "m", "  sk-1 "));
    EXPECT_EQ(file_content(config), "  sk-1 \nNova\nm\n");
}

}  // namespace
}  // namespace batchtool
