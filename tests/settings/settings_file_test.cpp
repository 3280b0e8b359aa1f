// The settings file's load and save around the key's rules, with no window:
// what a save writes after a load, and whether the lists a file names are
// still to be fetched once the start-up's key load has ended.
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "settings/api_key_settings.h"
#include "settings/key_store.h"
#include "support/core_event_loop.h"
#include "support/temp_folder.h"

namespace batchtool {
namespace {

using testing::TempFolder;

class SettingsFileTest : public ::testing::Test {
  protected:
    SettingsFileTest() { testing::core_event_loop(); }

    TempFolder folder;
    std::filesystem::path path = folder / "config.txt";
    std::string field;
    ApiKeySettings key_settings{make_secret_service_key_store(),
                                {[this] { return field; },
                                 [this](const std::string& key) {
                                     field = key;
                                     key_settings.field_written();
                                 }}};
    SettingsFile settings{path, key_settings};
};

struct ListsCase {
    const char* name;
    const char* file;              // null: no settings file; kFolderMark: a folder in its place
    bool load_filled, superseded;  // what the start-up's key load ended with
    bool want_loaded, want_due;
};

void PrintTo(const ListsCase& c, std::ostream* os) { *os << c.name; }

class ListsWaitTest : public SettingsFileTest, public ::testing::WithParamInterface<ListsCase> {};

TEST_P(ListsWaitTest, TheFilesListsAreDueOnceUnlessAWriteOfTheKeyFetchedThem) {
    const ListsCase& c = GetParam();
    if (c.file == testing::kFolderMark) {
        std::filesystem::create_directory(path);
    } else if (c.file != nullptr) {
        testing::write_file(path, c.file);
    }
    const auto loaded = settings.load();
    ASSERT_EQ(loaded.has_value(), c.file != testing::kFolderMark);
    EXPECT_EQ(loaded && *loaded, c.want_loaded);

    ApiKeySettings::LoadOutcome outcome;
    outcome.filled = c.load_filled;
    outcome.superseded = c.superseded;
    EXPECT_EQ(settings.lists_due(outcome), c.want_due);
    // Once only: a later key load finds them fetched.
    EXPECT_FALSE(settings.lists_due(ApiKeySettings::LoadOutcome{}));
}

INSTANTIATE_TEST_SUITE_P(
    StartUp, ListsWaitTest,
    ::testing::Values(
        ListsCase{"AFileWhoseKeyTheLoadLeftAlone", "\nAdam\nmodel-a\n", false, false, true, true},
        ListsCase{"AFileWithAKeyOnLineOne", "sk-line\nAdam\nmodel-a\n", false, false, true, true},
        ListsCase{"TheLoadFilledTheField", "\nAdam\nmodel-a\n", true, false, true, false},
        ListsCase{"AKeyTypedWhileTheStoreWasAsked", "\nAdam\n", false, true, true, false},
        ListsCase{"NoSettingsFile", nullptr, false, false, false, false},
        ListsCase{"AnUnreadableSettingsFile", testing::kFolderMark, false, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFileTest, TheSaveWritesTheFieldsBehindTheLineOneTheKeysRulesKeep) {
    testing::write_file(path, "sk-line-one\nAdam\nmodel-a\n");
    const auto loaded = settings.load();
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->key, "sk-line-one");
    EXPECT_EQ((*loaded)->voice.value_or("?"), "Adam");
    // The key is not known to be in the store: line 1 is written back.
    ASSERT_TRUE(settings.save("Bella", "model-b"));
    EXPECT_EQ(testing::file_content(path), "sk-line-one\nBella\nmodel-b\n");
}

TEST_F(SettingsFileTest, WithoutAFileReadTheSaveWritesNoKey) {
    field = "sk-typed";
    ASSERT_TRUE(settings.save("Bella", "model-b"));
    EXPECT_EQ(testing::file_content(path), "\nBella\nmodel-b\n");
}

}  // namespace
}  // namespace batchtool
