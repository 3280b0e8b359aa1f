/*
 * Puts two functions that rename an entry inside an open folder, without replacing another,
 * through the same tests. SetUp opens the temporary folder and the tests pass names relative to
 * that descriptor; the snapshot then shows whether anything was moved or lost. Folders as the
 * source are tested apart, for the linking way only.
 */
#include "rename/no_replace_rename.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>

#include "support/temp_folder.h"

namespace batchtool {
namespace {

using testing::kFolderMark;
using Entries = std::map<std::string, std::string>;
using RenameFn = Status (*)(int, const std::string&, const std::string&);

// Both functions share one signature, so a further way needs only one more entry in the list of
// values.
struct Way {
    const char* label;
    RenameFn rename;
};

// Test names carry the label; the parameter need not be dumped as bytes.
void PrintTo(const Way& c, std::ostream* os) { *os << c.label; }

// Both the kernel's no-replace rename and the link-and-unlink way taken on file
// systems without it must keep every existing entry.
class NoReplaceRename : public ::testing::TestWithParam<Way> {
  protected:
    void SetUp() override {
        fd_ = open(folder_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
    }
    Status rename(const std::string& from, const std::string& to) {
        return GetParam().rename(fd_, from, to);
    }

    testing::TempFolder folder_;
    // Stays -1 when open() fails; TearDown runs even then and must not close it.
    int fd_ = -1;
};

TEST_P(NoReplaceRename, MovesAFileKeepingItsContent) {
    testing::populate(folder_.path(), {{"a.wav", "A"}});
    const auto renamed = rename("a.wav", "b.wav");
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(testing::snapshot(folder_.path()), (Entries{{"b.wav", "A"}}));
}

TEST_P(NoReplaceRename, RefusesToReplaceAnExistingEntry) {
    // The taken name is once a file and once a folder, and both must be refused with the same
    // message.
    const Entries before = {{"a.wav", "A"}, {"b.wav", "B"}, {"dir", kFolderMark}};
    testing::populate(folder_.path(), before);
    for (const char* taken : {"b.wav", "dir"}) {
        SCOPED_TRACE(taken);
        const auto renamed = rename("a.wav", taken);
        ASSERT_FALSE(renamed);
        EXPECT_EQ(renamed.error(), std::string("cannot rename 'a.wav' to '") + taken +
                                       "': an entry of that name exists");
        // Checked after each attempt, so a.wav must also still be there as the source of the next
        // one.
        EXPECT_EQ(testing::snapshot(folder_.path()), before);
    }
}

TEST_P(NoReplaceRename, MissingEntryFailsWithTheSystemsReason) {
    const auto renamed = rename("gone.wav", "b.wav");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error(), "cannot rename 'gone.wav' to 'b.wav': No such file or directory");
}

INSTANTIATE_TEST_SUITE_P(Ways, NoReplaceRename,
                         ::testing::Values(Way{"Renameat2", &rename_without_replacing},
                                           Way{"LinkThenUnlink", &rename_by_linking}),
                         [](const auto& info) { return std::string(info.param.label); });

// Linux gives no hard links to folders, so this way cannot move one and has to report a failure.
TEST(RenameByLinking, LeavesAFolderAloneRatherThanRiskReplacing) {
    testing::TempFolder folder;
    const Entries before = {{"old", kFolderMark}, {"old/inner.txt", "I"}};
    testing::populate(folder.path(), before);
    const int fd = open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto renamed = rename_by_linking(fd, "old", "new");
    // Closed before the assertions, because a failing ASSERT returns from the test at once.
    close(fd);
    ASSERT_FALSE(renamed);
    EXPECT_NE(renamed.error().find("cannot rename 'old' to 'new'"), std::string::npos)
        << renamed.error();
    EXPECT_EQ(testing::snapshot(folder.path()), before);
}

}  // namespace
}  // namespace batchtool
