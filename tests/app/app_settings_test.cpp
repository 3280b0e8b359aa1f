// Remembered settings through the window: start-up with the settings file,
// the old key file and the credential store, the Save/Load button, and close.
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "gui_support/app_fixture.h"
#include "settings/api_key_settings.h"
#include "settings/key_store.h"

namespace batchtool::testing {
namespace {

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<TestPrompter::Box> only(TestPrompter::Box box) { return {std::move(box)}; }

class SettingsTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        clear_key_store();
        service->set_api_key("file-key");
    }
    // Presses "Save/Load API Key" and waits for the box its outcome brings
    // (the credential store is asked off the UI thread).
    void press_save_load() {
        const std::size_t before = prompter->boxes().size();
        QTest::mouseClick(app->save_load_button, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return prompter->boxes().size() > before; }, kWaitLimit))
            << "no box after Save/Load";
    }
    // Waits until every call to the credential store has answered and been
    // handled on the UI thread, then runs what the handling queued to run at
    // once (a box is shown from the event loop): from then on no call can
    // show or change anything more.
    bool store_calls_handled() {
        if (!QTest::qWaitFor([&] { return app->key_store_calls_out() == 0; }, kWaitLimit))
            return false;
        QCoreApplication::processEvents();
        return true;
    }
    // The keys sent with the voice and model list requests, in order.
    std::vector<std::string> keys_sent() const {
        std::vector<std::string> keys;
        for (const auto& r : service->requests()) keys.push_back(sent_key(r));
        return keys;
    }
};

struct StartCase {
    const char* name;
    std::optional<std::string> config;    // config.txt content
    std::optional<std::string> key_file;  // api_key.txt content
    std::string stored;                   // in the credential store before start
    // Expected after start-up:
    std::vector<std::string> keys_sent;
    QString key_field, voice_field, model_field;
    std::string stored_after;
    // The result line once started, where the row is about it.
    std::optional<QString> result_line = std::nullopt;
};

class StartUpTest : public SettingsTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartUpTest, FillsTheFieldsAndFetchesWithTheRightKey) {
    const StartCase& c = GetParam();
    if (c.config) write_file(work / "config.txt", *c.config);
    if (c.key_file) write_file(work / "api_key.txt", *c.key_file);
    if (!c.stored.empty()) secret_tool_store(c.stored);

    App& a = start_app(default_options());
    ASSERT_TRUE(show_and_load_key());
    ASSERT_TRUE(lists_fetched());

    EXPECT_EQ(keys_sent(), c.keys_sent);
    EXPECT_EQ(a.api_key.text(), c.key_field);
    EXPECT_EQ(a.voice_type.text(), c.voice_field);
    EXPECT_EQ(a.language_model.text(), c.model_field);
    EXPECT_EQ(secret_tool_lookup(), c.stored_after);
    if (c.key_file) {
        EXPECT_EQ(read_file(work / "api_key.txt"), *c.key_file);  // never written
    }
    EXPECT_TRUE(prompter->boxes().empty());
    if (c.result_line) {
        EXPECT_EQ(result(), *c.result_line);
    }
}

const std::vector<std::string> NONE;
const std::vector<std::string> TWICE(const std::string& k) { return {k, k}; }

INSTANTIATE_TEST_SUITE_P(
    Combinations, StartUpTest,
    ::testing::Values(
        StartCase{"no_file", std::nullopt, std::nullopt, "", NONE, "", "", "", ""},
        StartCase{"voice_and_model_only", "\nNova\nmodel_one\n", std::nullopt, "", NONE, "", "Nova",
                  "model_one", ""},
        // The settings load fetches with the key of line 1; the key load then
        // finds nothing new and moves that key into the store.
        StartCase{"key_on_line_one", "  file-key \nNova\nmodel_one\n", std::nullopt, "",
                  TWICE("file-key"), "file-key", "Nova", "model_one", "file-key"},
        StartCase{"key_file_and_empty_store", std::nullopt, "\n file-key \n", "", TWICE("file-key"),
                  "file-key", "", "", "file-key"},
        StartCase{"store_wins_over_key_file", std::nullopt, "other-key", "file-key",
                  TWICE("file-key"), "file-key", "", "", "file-key"},
        StartCase{"crlf_reads_like_lf", "\r\nNova\r\nmodel_one\r\n", std::nullopt, "", NONE, "",
                  "Nova", "model_one", ""},
        StartCase{"two_lines_leave_the_model", "\nNova\n", std::nullopt, "", NONE, "", "Nova", "",
                  ""},
        StartCase{"blank_on_line_two_kept_before_line_three", "\nNova  \nmodel_one  \n",
                  std::nullopt, "", NONE, "", "Nova  ", "model_one", ""},
        StartCase{"unreadable_file_is_skipped", "\nNova\n\xff\xfe\n", std::nullopt, "", NONE, "",
                  "", "", "",
                  QStringLiteral("Settings not loaded: config.txt is not valid UTF-8 text")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, KeyFromTheFileIsFoundInTheStoreAtTheNextStart) {
    write_file(work / "api_key.txt", "file-key");
    start_app(default_options());
    ASSERT_TRUE(show_and_load_key());
    ASSERT_TRUE(lists_fetched());
    app.reset();
    window.reset();
    std::filesystem::remove(work / "api_key.txt");
    service->clear_requests();
    App& a = start_app(default_options());
    ASSERT_TRUE(show_and_load_key());
    ASSERT_TRUE(lists_fetched());
    EXPECT_EQ(a.api_key.text(), QStringLiteral("file-key"));
    EXPECT_EQ(keys_sent(), TWICE("file-key"));
}

TEST_F(SettingsTest, ClosingWritesAnEmptyKeyLineTheVoiceAndTheModel) {
    write_file(work / "config.txt", "file-key\nNova\nmodel_one\n");
    App& a = start_app(default_options());
    ASSERT_TRUE(show_and_load_key());
    a.voice_type.set(QStringLiteral("Zoë "));
    a.save_config();
    EXPECT_EQ(read_file(work / "config.txt"), "\nZoë \nmodel_one\n");
    a.voice_type.set(QString());
    a.language_model.set(QString());
    a.save_config();
    EXPECT_EQ(read_file(work / "config.txt"), "\n\n\n");
}

TEST_F(SettingsTest, AFailedSettingsWriteIsReportedAndTheWindowClosesAllTheSame) {
    App& a = start_app(default_options());
    std::filesystem::create_directory(work / "config.txt");  // cannot be replaced by a file
    // The close sequence destroys the window itself.
    const QPointer<QMainWindow> closed = window.release();
    a.on_closing();
    const auto boxes = prompter->boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, QStringLiteral("error"));
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("The settings could not be saved: ")));
    EXPECT_TRUE(std::filesystem::is_directory(work / "config.txt"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull());
}

TEST_F(SettingsTest, TheButtonStoresATrimmedKeyAndLeavesTheFieldAsTyped) {
    App& a = start_app(default_options());
    a.api_key.set(QStringLiteral("  file-key  "));
    press_save_load();
    EXPECT_EQ(secret_tool_lookup(), "file-key");
    EXPECT_EQ(a.api_key.text(), QStringLiteral("  file-key  "));
    EXPECT_EQ(prompter->boxes(), only({"information", "Success", "API Key saved successfully!"}));
}

TEST_F(SettingsTest, TheButtonWithABlankFieldAndNoKeyAnywhereSaysSo) {
    App& a = start_app(default_options());
    a.api_key.set(QStringLiteral("   "));
    press_save_load();
    EXPECT_EQ(prompter->boxes(), only({"error", "Error", "No API Key found."}));
    EXPECT_EQ(a.api_key.text(), QStringLiteral("   "));
}

TEST_F(SettingsTest, TheButtonWithAnEmptyFieldLoadsTheStoredKey) {
    App& a = start_app(default_options());
    secret_tool_store("file-key");
    service->clear_requests();
    press_save_load();
    ASSERT_TRUE(lists_fetched());
    EXPECT_EQ(a.api_key.text(), QStringLiteral("file-key"));
    EXPECT_EQ(keys_sent(), TWICE("file-key"));
    EXPECT_EQ(prompter->boxes(), only({"information", "Success", "API Key loaded successfully!"}));
}

// A credential store that is not there: every call fails with its own text.
class UnavailableStore final : public KeyStore {
  public:
    Result<std::string> load() override { return failure(DESCRIPTION); }
    Status save(std::string_view) override { return failure(DESCRIPTION); }
    static constexpr const char* DESCRIPTION =
        "credential store: The name org.freedesktop.secrets was not provided by any .service files";
};

// Whether a file under `root` written since `since` holds `needle`.
bool file_tree_holds(const std::filesystem::path& root, const std::string& needle,
                     std::filesystem::file_time_type since = {}) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!it->is_regular_file(ec) || it->last_write_time(ec) < since) continue;
        if (read_file(it->path()).find(needle) != std::string::npos) return true;
    }
    return false;
}

TEST_F(SettingsTest, AnUnavailableStoreIsReportedOnceAndTheKeyFileStillServes) {
    const auto started = std::filesystem::file_time_type::clock::now();
    const std::string key = "key-7f3a9c-never-in-a-file";
    service->set_api_key(key);
    write_file(work / "api_key.txt", key);
    AppOptions options = default_options();
    options.key_store = std::make_shared<UnavailableStore>();
    App& a = start_app(std::move(options));
    // Told once, after the window is up.
    EXPECT_TRUE(prompter->boxes().empty());
    ASSERT_TRUE(show_and_load_key());
    EXPECT_EQ(a.api_key.text(), QString::fromStdString(key));
    ASSERT_TRUE(lists_fetched());
    EXPECT_EQ(service->count("GET", "/v1/voices"), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompter->boxes().empty(); }, kWaitLimit))
        << "the unavailable store was not reported";
    // A second report would be shown by now.
    ASSERT_TRUE(store_calls_handled());
    auto boxes = prompter->boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, QStringLiteral("error"));
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("org.freedesktop.secrets")));
    EXPECT_FALSE(boxes[0].text.contains(QString::fromStdString(key)));

    // The button reports the store's own description, and never shows the key.
    prompter->clear();
    press_save_load();
    boxes = prompter->boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, QStringLiteral("error"));
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("org.freedesktop.secrets")));
    EXPECT_FALSE(boxes[0].text.contains(QString::fromStdString(key)));

    a.save_config();
    std::filesystem::remove(work / "api_key.txt");
    EXPECT_FALSE(file_tree_holds(work, key));
    EXPECT_FALSE(file_tree_holds(QDir::homePath().toStdString(), key, started));
}

// A credential store that answers late, as a locked keyring does while its
// unlock prompt waits: every call blocks until the test lets it answer (or
// forever, when it never does). Calls are counted as they begin.
class SlowStore final : public KeyStore {
  public:
    explicit SlowStore(std::string stored, std::chrono::milliseconds limit = KEY_STORE_TIME_LIMIT)
        : stored_(std::move(stored)), limit_(limit) {}
    ~SlowStore() override { answer(); }

    Result<std::string> load() override {
        wait_turn(loads_begun_);
        const std::lock_guard lock(mutex_);
        return stored_;
    }
    Status save(std::string_view key) override {
        wait_turn(saves_begun_);
        const std::lock_guard lock(mutex_);
        saved_.emplace_back(key);
        stored_ = key;
        return {};
    }
    std::chrono::milliseconds time_limit() const override { return limit_; }

    // Lets every call, waiting or to come, answer.
    void answer() {
        {
            const std::lock_guard lock(mutex_);
            answering_ = true;
        }
        changed_.notify_all();
    }
    int loads_begun() const { return loads_begun_.load(); }
    int saves_begun() const { return saves_begun_.load(); }
    std::vector<std::string> saved() const {
        const std::lock_guard lock(mutex_);
        return saved_;
    }

  private:
    void wait_turn(std::atomic<int>& begun) {
        begun.fetch_add(1);
        // On the UI thread it would hang the window until ctest's time-out;
        // it fails by name instead, and answers at once.
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            ADD_FAILURE() << "the credential store was called on the UI thread";
            return;
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return answering_; });
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool answering_ = false;
    std::string stored_;
    std::vector<std::string> saved_;
    std::chrono::milliseconds limit_;
    std::atomic<int> loads_begun_{0}, saves_begun_{0};
};

TEST_F(SettingsTest, TheStoredKeyIsAskedForOnlyOnceTheWindowShowsAndNeverHoldsItBack) {
    auto store = std::make_shared<SlowStore>("file-key");
    AppOptions options = default_options();
    options.key_store = store;
    App& a = start_app(std::move(options));
    // Start-up is over, what it posted has run, and the store has not been
    // asked: no call is out, and the load waits for the window.
    QCoreApplication::processEvents();
    EXPECT_EQ(a.key_store_calls_out(), 0);
    EXPECT_EQ(store->loads_begun(), 0);
    EXPECT_EQ(a.start_up_key_load(), App::StartUpKeyLoad::waiting);

    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->loads_begun() == 1; }, kWaitLimit))
        << "the store was never asked";
    // The store has not answered, and the window is up and takes typing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(a.start_up_key_load(), App::StartUpKeyLoad::out);
    type_into(a.output_filename_entry, QStringLiteral("take"));
    EXPECT_EQ(a.output_filename.text(), QStringLiteral("take"));
    EXPECT_EQ(a.api_key.text(), QString());
    EXPECT_TRUE(service->requests().empty());

    // The late answer reaches the key field, whose write fetches both lists.
    store->answer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.start_up_key_load() == App::StartUpKeyLoad::done; },
                                kWaitLimit))
        << "the start-up key load did not finish";
    ASSERT_TRUE(lists_fetched());
    EXPECT_EQ(a.api_key.text(), QStringLiteral("file-key"));
    EXPECT_EQ(keys_sent(), TWICE("file-key"));
    EXPECT_EQ(result(), QStringLiteral("Available models loaded successfully."));
    EXPECT_EQ(store->loads_begun(), 1);
    EXPECT_TRUE(prompter->boxes().empty());
}

// A key typed while the store is asked is the user's: the late answer does
// not replace it, and neither the key file nor the store is touched for it.
struct TypedFirstCase {
    const char* name;
    std::string stored;
    std::optional<std::string> key_file;
};

class TypedFirstTest : public SettingsTest, public ::testing::WithParamInterface<TypedFirstCase> {};

TEST_P(TypedFirstTest, AKeyTypedBeforeTheStoreAnswersIsKept) {
    const TypedFirstCase& c = GetParam();
    if (c.key_file) write_file(work / "api_key.txt", *c.key_file);
    auto store = std::make_shared<SlowStore>(c.stored);
    AppOptions options = default_options();
    options.key_store = store;
    App& a = start_app(std::move(options));
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->loads_begun() == 1; }, kWaitLimit))
        << "the store was never asked";
    type_into(a.api_key_entry, QStringLiteral("typed"));

    store->answer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.start_up_key_load() == App::StartUpKeyLoad::done; },
                                kWaitLimit))
        << "the start-up key load did not finish";
    ASSERT_TRUE(store_calls_handled());
    EXPECT_EQ(a.api_key.text(), QStringLiteral("typed"));
    EXPECT_EQ(a.api_key_entry->text(), QStringLiteral("typed"));
    for (const std::string& key : keys_sent())
        EXPECT_EQ(std::string("typed").rfind(key, 0), 0u) << key;
    EXPECT_EQ(store->saves_begun(), 0);
    EXPECT_TRUE(prompter->boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(LateAnswer, TypedFirstTest,
                         ::testing::Values(TypedFirstCase{"StoreHoldsAKey", "file-key",
                                                          std::nullopt},
                                           TypedFirstCase{"StoreEmptyAndAKeyFile", "", "file-key"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A store that never answers: once its time limit has passed the user is
// told, the window goes on, and each press of the button is a call of its own.
class UnansweredStoreTest : public SettingsTest {
  protected:
    // The window with a store that answers only when told: shown, its key
    // load given up after the store's limit and the box about it shown.
    App& start_given_up() {
        AppOptions options = default_options();
        options.key_store = store;
        App& a = start_app(std::move(options));
        EXPECT_TRUE(show_and_load_key());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !prompter->boxes().empty(); }, kWaitLimit))
            << "the store's silence was not reported";
        return a;
    }
    const std::chrono::milliseconds limit{300};
    std::shared_ptr<SlowStore> store = std::make_shared<SlowStore>("file-key", limit);
};

TEST_F(UnansweredStoreTest, AStoreThatNeverAnswersIsGivenUpAndTheWindowGoesOn) {
    App& a = start_given_up();
    const QString no_answer = QString::fromStdString(no_answer_description(limit));
    EXPECT_EQ(prompter->boxes(),
              only({"error", "Error",
                    "The API key could not be saved to or read from the credential store: " +
                        no_answer}));
    EXPECT_EQ(a.api_key.text(), QString());

    // Loading again starts a second call, which is given up too.
    prompter->clear();
    press_save_load();
    EXPECT_EQ(store->loads_begun(), 2);
    EXPECT_EQ(prompter->boxes(),
              only({"error", "Error", "The credential store failed: " + no_answer}));

    // Saving a typed key: a call of its own, given up the same way.
    prompter->clear();
    type_into(a.api_key_entry, QStringLiteral("typed"));
    press_save_load();
    EXPECT_EQ(store->saves_begun(), 1);
    EXPECT_EQ(prompter->boxes(),
              only({"error", "Error", "The API key could not be saved: " + no_answer}));

    // Answers that come after all find a typed key, which they leave as it is:
    // nothing more is shown, written or fetched.
    prompter->clear();
    ASSERT_TRUE(lists_fetched());
    service->clear_requests();
    store->answer();
    // The three late answers are back on the UI thread, and dropped there.
    ASSERT_TRUE(store_calls_handled());
    EXPECT_EQ(store->saved().size(), 1u);
    EXPECT_TRUE(prompter->boxes().empty());
    EXPECT_EQ(a.api_key.text(), QStringLiteral("typed"));
    EXPECT_TRUE(service->requests().empty());
}

// A keyring unlocked after the limit has passed: its answer still fills the
// empty key field, whose write fetches both lists.
TEST_F(UnansweredStoreTest, AStoreThatAnswersAfterItsLimitStillFillsAnEmptyField) {
    App& a = start_given_up();
    EXPECT_EQ(a.api_key.text(), QString());
    EXPECT_TRUE(service->requests().empty());

    store->answer();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return a.api_key.text() == QStringLiteral("file-key"); }, kWaitLimit))
        << a.api_key.text().toStdString();
    EXPECT_EQ(a.api_key_entry->text(), QStringLiteral("file-key"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return keys_sent() == TWICE("file-key"); }, kWaitLimit))
        << "the lists were not fetched with the file's key";
    EXPECT_EQ(prompter->boxes().size(), 1u);
}

// A returning user: the key is in the store, the settings file holds the voice
// and the model. The lists wait for the store's answer, so the result line
// never asks for a key that is there.
TEST_F(SettingsTest, AStoredKeyIsNeverAskedForAtStart) {
    write_file(work / "config.txt", "\nNova\nmodel_one\n");
    auto store = std::make_shared<SlowStore>("file-key");
    AppOptions options = default_options();
    options.key_store = store;
    App& a = start_app(std::move(options));
    QStringList shown{result()};
    QObject::connect(a.result_label, &ResultLine::text_set, a.result_label,
                     [&](const QString& text) { shown << text; });
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->loads_begun() == 1; }, kWaitLimit))
        << "the store was never asked";
    // What the window's showing posted runs while the store is still out.
    QCoreApplication::processEvents();
    store->answer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.start_up_key_load() == App::StartUpKeyLoad::done; },
                                kWaitLimit))
        << "the start-up key load did not finish";
    ASSERT_TRUE(QTest::qWaitFor([&] { return keys_sent() == TWICE("file-key"); }, kWaitLimit))
        << "the lists were not fetched with the file's key";
    ASSERT_TRUE(lists_fetched());
    EXPECT_FALSE(shown.contains(QStringLiteral("Please enter your API key.")))
        << shown.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(a.voice_type.text(), QStringLiteral("Nova"));
    EXPECT_EQ(result(), QStringLiteral("Available models loaded successfully."));
}

TEST_F(SettingsTest, ClosingWhileTheStoreIsAskedNeitherWaitsNorCrashes) {
    auto store = std::make_shared<SlowStore>("file-key");
    AppOptions options = default_options();
    options.key_store = store;
    App& a = start_app(std::move(options));
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->loads_begun() == 1; }, kWaitLimit))
        << "the store was never asked";
    type_into(a.api_key_entry, QStringLiteral("k"));
    QTest::mouseClick(a.save_load_button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->saves_begun() == 1; }, kWaitLimit))
        << "the save never reached the store";

    // The close sequence returns while both calls are out, and the window goes.
    const QPointer<QMainWindow> closed = window.release();
    a.on_closing();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull());
    app.reset();
    // The answers arrive after the window and the App are gone.
    store->answer();
    // Each call's thread holds the store until it has handed its answer on:
    // once only the test holds it, whatever they posted is in the queue.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.use_count() == 1; }, kWaitLimit))
        << "the store is still held by " << store.use_count() - 1 << " others";
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(store->saved().size(), 1u);
    EXPECT_TRUE(prompter->boxes().empty());
}

// Line 1 of the settings file is the only copy of a key found there until
// the credential store holds one; the close never writes any other key.
struct KeyLineCase {
    const char* name;
    std::string config;
    bool store_available;
    std::string typed_key;  // typed into the key field after start-up
    std::string line_one_after_close;
};

class KeyLineTest : public SettingsTest, public ::testing::WithParamInterface<KeyLineCase> {};

TEST_P(KeyLineTest, CloseKeepsLineOneUntilTheKeyIsStored) {
    const KeyLineCase& c = GetParam();
    write_file(work / "config.txt", c.config);
    AppOptions options = default_options();
    if (!c.store_available) options.key_store = std::make_shared<UnavailableStore>();
    App& a = start_app(std::move(options));
    ASSERT_TRUE(show_and_load_key());
    if (!c.typed_key.empty()) type_into(a.api_key_entry, QString::fromStdString(c.typed_key));

    a.save_config();

    const std::string written = read_file(work / "config.txt");
    EXPECT_EQ(written, c.line_one_after_close + "\nNova\nmodel_one\n");
}

INSTANTIATE_TEST_SUITE_P(
    Close, KeyLineTest,
    ::testing::Values(KeyLineCase{"StoreUnavailableKeepsTheLineExactly",
                                  "  file-key \r\nNova\r\nmodel_one\r\n", false, "", "  file-key "},
                      KeyLineCase{"StoreUnavailableAndAKeyTypedKeepsTheFilesKey",
                                  "file-key\nNova\nmodel_one\n", false, "x", "file-key"},
                      KeyLineCase{"StoreUnavailableWritesNoTypedKey", "\nNova\nmodel_one\n", false,
                                  "typed", ""},
                      KeyLineCase{"KeyMovedIntoTheStoreEmptiesTheLine",
                                  "file-key\nNova\nmodel_one\n", true, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace batchtool::testing
