#include "common/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <ostream>
#include <vector>

#include "support/temp_folder.h"

namespace batchtool {
namespace {

namespace fs = std::filesystem;

using testing::entry_names;
using testing::file_content;
using testing::write_file;

mode_t mode_of(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

mode_t current_umask() {
    // umask can only be read by setting it, so it is cleared for a moment and then put back. The
    // mask belongs to the whole process: a file another thread created between the two calls would
    // get unmasked permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

class FileIo : public ::testing::Test {
  protected:
    std::vector<std::string> entries() const { return entry_names(folder_); }

    testing::TempFolder temp_;
    // Bound to the path of temp_, so temp_ must stay declared above it: members are initialised in
    // the order of declaration.
    const fs::path& folder_ = temp_.path();
};

// ---- Replacement files -----------------------------------------------------

TEST_F(FileIo, CommittedFileReplacesTargetAndLeavesNothingElse) {
    const fs::path target = folder_ / "out.txt";
    write_file(target, "old content that is longer");
    auto file = ReplacementFile::create(target);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->temporary_path().parent_path(), folder_);
    ASSERT_TRUE(file->append("new "));
    ASSERT_TRUE(file->append(std::string(100000, 'x')));
    // Readers see the old file until the rename.
    EXPECT_EQ(file_content(target), "old content that is longer");
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(file_content(target), "new " + std::string(100000, 'x'));
    EXPECT_EQ(entries(), std::vector<std::string>{"out.txt"});
}

TEST_F(FileIo, AbandonedOrFailedFileLeavesTargetAndNoTemporary) {
    const fs::path target = folder_ / "kept.txt";
    write_file(target, "kept");
    {
        // The inner scope ends the file's life without a commit. Two entries inside it show that
        // the temporary file exists beside the target; one entry after it shows that destruction
        // removed it.
        auto file = ReplacementFile::create(target);
        ASSERT_TRUE(file) << file.error();
        ASSERT_TRUE(file->append("never committed"));
        EXPECT_EQ(entries().size(), 2u);
    }
    EXPECT_EQ(file_content(target), "kept");
    EXPECT_EQ(entries(), std::vector<std::string>{"kept.txt"});

    // A folder in the target's place makes the rename fail.
    const fs::path busy = folder_ / "busy";
    fs::create_directory(busy);
    write_file(busy / "inside", "x");
    {
        auto file = ReplacementFile::create(busy);
        ASSERT_TRUE(file) << file.error();
        auto committed = file->commit();
        ASSERT_FALSE(committed);
        // Searching backwards from position 0 can match only at the start, so this tests a prefix.
        // The system's reason after the colon is left open.
        EXPECT_EQ(committed.error().rfind("cannot replace " + busy.string() + ": ", 0), 0u)
            << committed.error();
    }
    // Checked after the scope, so the temporary file must be gone once the object of the failed
    // commit is destroyed.
    EXPECT_EQ(entries(), (std::vector<std::string>{"busy", "kept.txt"}));
}

TEST_F(FileIo, CreateInMissingFolderNamesTheTarget) {
    // The folder is absent, so create itself must fail, before any append or commit. The message
    // has to carry the path the caller gave, not that of a temporary file.
    const fs::path target = folder_ / "missing" / "x.txt";
    auto file = ReplacementFile::create(target);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), "cannot write " + target.string() + ": No such file or directory");
}

struct PermissionRow {
    const char* name;
    bool keep_permissions;
    bool target_exists;
};

// GoogleTest finds this overload through the namespace of the argument and prints the row's name
// in failure messages instead of its raw bytes.
void PrintTo(const PermissionRow& row, std::ostream* out) { *out << row.name; }

class ReplacementPermissions : public FileIo,
                               public ::testing::WithParamInterface<PermissionRow> {};

// With a umask of 022 a new file gets 0666 & ~022 = 0644, and the old file is set to 0604. With a
// umask of 062 a new file would get 0604 itself, so the old file takes 0640 instead. The old mode
// is expected only when it was asked for and a target existed; otherwise the umask decides.
TEST_P(ReplacementPermissions, FollowUmaskUnlessAskedToKeepTheOldOnes) {
    const PermissionRow& row = GetParam();
    const fs::path target = folder_ / "file";
    // Bits the umask does not give, so a kept mode cannot pass by chance.
    const mode_t old_mode = (0666 & ~current_umask()) == 0604 ? 0640 : 0604;
    if (row.target_exists) {
        write_file(target, "old");
        // chmod ignores the umask, so the old file gets exactly these bits, whatever mode
        // write_file left it with.
        ASSERT_EQ(::chmod(target.c_str(), old_mode), 0);
    }
    auto file = ReplacementFile::create(target, {.keep_permissions = row.keep_permissions});
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->commit());
    const mode_t expected =
        row.keep_permissions && row.target_exists ? old_mode : 0666 & ~current_umask();
    EXPECT_EQ(mode_of(target), expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, ReplacementPermissions,
                         ::testing::Values(PermissionRow{"UmaskForNewFile", false, false},
                                           PermissionRow{"UmaskOverOldFile", false, true},
                                           PermissionRow{"KeptFromOldFile", true, true},
                                           PermissionRow{"KeepWithoutOldFile", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the permission bits of a replaced file are taken over: a set-user-ID
// or set-group-ID bit on new content would run it with someone else's rights.
TEST_F(FileIo, KeptPermissionsNeverIncludeSpecialBits) {
    const fs::path target = folder_ / "config.txt";
    write_file(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 06755), 0);
    // 06755 is set-user-ID (04000) and set-group-ID (02000) on top of 0755. chmod can succeed and
    // still drop these bits, and then the test would prove nothing, so it stops here.
    ASSERT_EQ(mode_of(target), 06755u) << "the file system keeps no such bits";

    auto file = ReplacementFile::create(target, {.keep_permissions = true});
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->commit());

    EXPECT_EQ(mode_of(target), 0755u);
}

// The close sweeps the hidden files of saves under way, and no save coming
// to its temporary file after it makes one: the process ends without waiting
// for it, and a file made then would stay.
TEST_F(FileIo, TheCloseRemovesLiveTemporaryFilesAndRefusesNewOnes) {
    const fs::path target = folder_ / "take.wav";
    write_file(target, "earlier take");
    auto held = ReplacementFile::create(target);
    ASSERT_TRUE(held) << held.error();
    ASSERT_TRUE(held->append("half a file"));
    auto done = ReplacementFile::create(folder_ / "done.wav");
    ASSERT_TRUE(done) << done.error();
    ASSERT_TRUE(done->commit());
    ASSERT_EQ(entries().size(), 3u);

    EXPECT_EQ(close_temporary_files(), 1u);
    struct Reopen {
        ~Reopen() { reopen_temporary_files(); }
    } reopen;

    EXPECT_EQ(entries(), (std::vector<std::string>{"done.wav", "take.wav"}));
    EXPECT_FALSE(held->commit());
    EXPECT_EQ(file_content(target), "earlier take");
    auto late = ReplacementFile::create(folder_ / "late.wav");
    EXPECT_FALSE(late) << "a temporary file was made after the close: " << late->temporary_path();
    if (!late) {
        EXPECT_EQ(late.error(),
                  "cannot write " + (folder_ / "late.wav").string() + ": the program is closing");
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"done.wav", "take.wav"}));
    EXPECT_EQ(close_temporary_files(), 0u);

    reopen_temporary_files();
    auto again = ReplacementFile::create(target);
    ASSERT_TRUE(again) << again.error();
    ASSERT_TRUE(again->append("new take"));
    ASSERT_TRUE(again->commit());
    EXPECT_EQ(file_content(target), "new take");
}

TEST_F(FileIo, SymbolicLinkTargetIsFollowedOnlyWhenAsked) {
    fs::create_directory(folder_ / "real");
    const fs::path real = folder_ / "real" / "data.txt";
    const fs::path link = folder_ / "link.txt";
    write_file(real, "old");
    fs::create_symlink(real, link);

    auto followed = ReplacementFile::create(link, {.follow_symlink = true});
    ASSERT_TRUE(followed) << followed.error();
    // Beside the destination, so the rename never crosses file systems.
    EXPECT_EQ(followed->temporary_path().parent_path(), real.parent_path());
    ASSERT_TRUE(followed->append("through"));
    ASSERT_TRUE(followed->commit());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(file_content(real), "through");

    // Without the option the rename replaces the link itself: link.txt becomes a regular file and
    // data.txt keeps the content written through the link before.
    auto plain = ReplacementFile::create(link);
    ASSERT_TRUE(plain) << plain.error();
    ASSERT_TRUE(plain->append("instead"));
    ASSERT_TRUE(plain->commit());
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(file_content(link), "instead");
    EXPECT_EQ(file_content(real), "through");
}

// ---- Reading ---------------------------------------------------------------

TEST_F(FileIo, ReadWholeFileGivesEveryByte) {
    std::string content(200000, '\0');
    // 7 is odd, so i * 7 modulo 256 runs through all 256 byte values, zero included. A read that
    // stopped at a zero byte or changed line ends would show.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    write_file(folder_ / "data", content);
    auto read = read_whole_file(folder_ / "data");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, content);

    write_file(folder_ / "empty", "");
    read = read_whole_file(folder_ / "empty");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, "");
}

TEST_F(FileIo, ReadFailuresNameTheFileAndReason) {
    fs::create_directory(folder_ / "folder");
    struct Case {
        fs::path path;
        std::string error;
    };
    ASSERT_EQ(::mkfifo((folder_ / "fifo.csv").c_str(), 0600), 0);
    write_file(folder_ / "big", "");
    fs::resize_file(folder_ / "big", 1025);  // sparse: nothing needs writing
    for (const Case& c :
         {Case{folder_ / "absent",
               "cannot open " + (folder_ / "absent").string() + ": No such file or directory"},
          Case{folder_ / "folder",
               "cannot read " + (folder_ / "folder").string() + ": Is a directory"},
          // No writer ever comes: a blocking open or read would never return.
          Case{folder_ / "fifo.csv",
               "cannot read " + (folder_ / "fifo.csv").string() + ": it is not a regular file"},
          // Endless: a read without a size check would fill the memory.
          Case{"/dev/zero", "cannot read /dev/zero: it is not a regular file"},
          Case{folder_ / "big", (folder_ / "big").string() + " is larger than 1024 bytes"}}) {
        auto read = read_whole_file(c.path, 1024);
        ASSERT_FALSE(read) << c.path;
        EXPECT_EQ(read.error(), c.error);
    }
}

// The cap is inclusive: 1024 bytes pass here, while 1025 bytes fail in the test above.
TEST_F(FileIo, ReadAtTheCapSucceeds) {
    write_file(folder_ / "exact", std::string(1024, 'x'));
    auto read = read_whole_file(folder_ / "exact", 1024);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->size(), 1024u);
}

}  // namespace
}  // namespace batchtool
