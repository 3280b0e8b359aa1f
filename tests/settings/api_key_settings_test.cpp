// The API key's rules between the key field, the credential store, the key
// file and line 1 of the settings file, with the real keyring of the private
// session and no window.
#include "settings/api_key_settings.h"

#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "settings/config_file.h"
#include "settings/key_store.h"
#include "support/core_event_loop.h"
#include "support/temp_folder.h"

namespace batchtool {
namespace {

using testing::TempFolder;

// The real store, which a test may hold back (a store that is slow to answer,
// as a keyring waiting on its unlock prompt is) or make fail.
class HeldStore final : public KeyStore {
  public:
    Result<std::string> load() override {
        hold_.wait(true);
        if (fail_) return failure("the store is not there");
        return real_->load();
    }
    Status save(std::string_view key) override {
        if (fail_) return failure("the store is not there");
        return real_->save(key);
    }
    std::chrono::milliseconds time_limit() const override { return std::chrono::seconds(30); }

    void hold() { hold_ = true; }
    void release() {
        hold_ = false;
        hold_.notify_all();
    }
    void fail() { fail_ = true; }
    Result<std::string> stored() { return real_->load(); }
    Status store(std::string_view key) { return real_->save(key); }

  private:
    std::unique_ptr<KeyStore> real_ = make_secret_service_key_store();
    std::atomic<bool> hold_{false};
    std::atomic<bool> fail_{false};
};

using testing::core_event_loop;

// How long a test waits, with QTest::qWaitFor, for the outcome the store's
// call posts, in milliseconds; it only stops a hang (the held store's own
// limit is 30 s).
constexpr int kWaitLimit = 30'000;

class ApiKeyRules : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("BATCHTOOL_SERVICES_DIR") == nullptr) {
            GTEST_FAIL() << "run the tests under scripts/with-test-services.sh";
        }
        core_event_loop();
        // Exits with 1 when there is nothing to clear.
        (void)std::system("secret-tool clear service 'Veltaris Batch Tool' account api_key");
        ASSERT_EQ(store->stored().value_or("?"), "");
        std::filesystem::current_path(folder_.path());
    }
    void TearDown() override { std::filesystem::current_path(previous_); }

    // The settings file's content as the start-up reads it into the field.
    void read_settings(const std::string& first_line) {
        const ConfigContent content = parse_config_text(first_line + "\nAdam\nmodel\n");
        rules.read_from_settings(content);
        if (!content.key.empty()) write_field(content.key);
    }
    void write_field(const std::string& text) {
        field = text;
        rules.field_written();
    }
    ApiKeySettings::LoadOutcome load() {
        std::optional<ApiKeySettings::LoadOutcome> outcome;
        rules.load([&](ApiKeySettings::LoadOutcome o) { outcome = std::move(o); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, kWaitLimit))
            << "the load never reported";
        return outcome.value_or(ApiKeySettings::LoadOutcome{});
    }

    std::shared_ptr<HeldStore> store = std::make_shared<HeldStore>();
    std::string field;
    ApiKeySettings rules{
        store, {[this] { return field; }, [this](const std::string& t) { write_field(t); }}};

  private:
    TempFolder folder_;
    std::filesystem::path previous_ = std::filesystem::current_path();
};

struct WhereTheKeyIs {
    const char* name;
    const char* in_store;
    const char* line_one;
    const char* key_file;  // null: no key file
    const char* field_after;
    // Written back on close: line 1 stays until the store is known to hold a key.
    const char* line_one_saved;
};

void PrintTo(const WhereTheKeyIs& c, std::ostream* os) { *os << c.name; }

class KeySources : public ApiKeyRules, public ::testing::WithParamInterface<WhereTheKeyIs> {};

TEST_P(KeySources, TheLoadFillsTheFieldAndMovesTheKeyIntoTheStore) {
    const WhereTheKeyIs& c = GetParam();
    if (*c.in_store != '\0') ASSERT_TRUE(store->store(c.in_store));
    if (c.key_file != nullptr) testing::write_file(std::string(API_KEY_FILE), c.key_file);
    read_settings(c.line_one);
    EXPECT_EQ(rules.first_line_to_save(), c.line_one);

    const ApiKeySettings::LoadOutcome outcome = load();
    EXPECT_FALSE(outcome.problem) << *outcome.problem;
    EXPECT_FALSE(outcome.superseded);
    EXPECT_EQ(field, c.field_after);
    EXPECT_EQ(store->stored().value_or("?"), c.field_after);
    EXPECT_EQ(rules.first_line_to_save(), c.line_one_saved);
}

INSTANTIATE_TEST_SUITE_P(ApiKeyRules, KeySources,
                         ::testing::Values(WhereTheKeyIs{"StoredKeyWinsOverLineOne", "sk-stored",
                                                         "sk-line-one", nullptr, "sk-stored", ""},
                                           WhereTheKeyIs{"LineOneMovesIntoAnEmptyStore", "",
                                                         "sk-line-one", nullptr, "sk-line-one", ""},
                                           WhereTheKeyIs{"KeyFileFillsAnEmptyField", "", "",
                                                         " sk-from-file \n", "sk-from-file", ""},
                                           WhereTheKeyIs{"NoKeyAnywhere", "", "", nullptr, "", ""}),
                         [](const ::testing::TestParamInfo<WhereTheKeyIs>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ApiKeyRules, AKeyTypedWhileTheStoreIsAskedIsKeptAndNotSaved) {
    ASSERT_TRUE(store->store("sk-stored"));
    store->hold();
    std::optional<ApiKeySettings::LoadOutcome> outcome;
    rules.load([&](ApiKeySettings::LoadOutcome o) { outcome = std::move(o); });
    write_field("sk-typed");
    store->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, kWaitLimit))
        << "the load never reported";
    EXPECT_TRUE(outcome->superseded);
    EXPECT_EQ(field, "sk-typed");
    EXPECT_EQ(store->stored().value_or("?"), "sk-stored");
}

TEST_F(ApiKeyRules, AFailingStoreKeepsLineOneSoTheKeyIsNotLost) {
    store->fail();
    read_settings("sk-line-one");
    const ApiKeySettings::LoadOutcome outcome = load();
    ASSERT_TRUE(outcome.problem);
    EXPECT_EQ(*outcome.problem, "the store is not there");
    EXPECT_EQ(field, "sk-line-one");
    EXPECT_EQ(rules.first_line_to_save(), "sk-line-one");
    // A save from a worker thread that fails keeps it too; one that succeeds drops it.
    Status saved;
    std::thread([&] { saved = rules.save_and_wait("sk-line-one"); }).join();
    EXPECT_FALSE(saved);
    EXPECT_EQ(rules.first_line_to_save(), "sk-line-one");
}

TEST_F(ApiKeyRules, ASaveFromAWorkerDropsLineOne) {
    read_settings("sk-line-one");
    Status saved;
    std::thread([&] { saved = rules.save_and_wait("sk-line-one"); }).join();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(store->stored().value_or("?"), "sk-line-one");
    EXPECT_EQ(rules.first_line_to_save(), "");
}

}  // namespace
}  // namespace batchtool
