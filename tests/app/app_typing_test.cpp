// The drop-downs as a person uses them: the window shown under a window
// manager and active, keys typed and clicks made through the X server. The
// fields hold exactly what was typed or picked.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "gui_support/app_fixture.h"
#include "service/list_fetches.h"
#include "settings/api_key_settings.h"

namespace batchtool::testing {
namespace {

// Runs xdotool (real key and pointer events through the X server). The event
// loop keeps running meanwhile: the window manager may wait for the window.
void xdotool(const QStringList& args) {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), args);
    ASSERT_TRUE(tool.waitForStarted(10000)) << "xdotool cannot be started";
    ASSERT_TRUE(QTest::qWaitFor([&] { return tool.state() == QProcess::NotRunning; }, kWaitLimit))
        << "xdotool did not end";
    ASSERT_EQ(tool.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
}

enum class Box { voice, model, hotkey };

class TypingTest : public AppTest {
  protected:
    // The window with both lists filled, shown, activated by the window
    // manager, with the keyboard focus in `box`, whose text is cleared.
    App& active_app() {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            ADD_FAILURE() << "runs on an X display, not on "
                          << QGuiApplication::platformName().toStdString();
        service->set_voices({{"Adam", "v1"}, {"Zoe", "v2"}, {"Nova 2", "v3"}});
        service->set_models({"tts_multi_v2", "eleven_sts_v2"});
        App& a = start_app(default_options());
        a.api_key.set(QStringLiteral("test-key"));
        EXPECT_TRUE(lists_fetched());
        EXPECT_EQ(combo_items(a.voice_combobox), (QStringList{"Adam", "Nova 2", "Zoe"}));
        show_active(a);
        return a;
    }
    // Shows the window and has the window manager activate it.
    void show_active(App& a) {
        a.root->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(a.root));
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                 QString::number(a.root->winId())});
        EXPECT_TRUE(QTest::qWaitFor([&] { return a.root->isActiveWindow(); }, kWaitLimit))
            << "the window did not become active";
    }

    QComboBox* combo(Box box) const {
        switch (box) {
            case Box::voice:
                return app->voice_combobox;
            case Box::model:
                return app->model_combobox;
            case Box::hotkey:
                return app->hotkey_combobox;
        }
        return nullptr;
    }
    Field& field(Box box) const {
        switch (box) {
            case Box::voice:
                return app->voice_type;
            case Box::model:
                return app->language_model;
            case Box::hotkey:
                break;
        }
        return app->selected_hotkey;
    }

    void focus(QWidget* c) {
        c->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return has_focus(c); }, kWaitLimit))
            << "the field did not take the focus";
    }
    static bool has_focus(const QWidget* c) {
        const QWidget* f = QApplication::focusWidget();
        return f != nullptr && (f == c || c->isAncestorOf(f));
    }

    // Types `text` with `delay_ms` between keys.
    void type(const QString& text, int delay_ms = 30) {
        xdotool(
            {QStringLiteral("type"), QStringLiteral("--delay"), QString::number(delay_ms), text});
    }
    // Presses a key (xdotool names: "Tab", "Down", "alt+Down", "Return").
    void press(const QString& key, const QComboBox* c) {
        xdotool({QStringLiteral("key"), key});
        if (key == QStringLiteral("alt+Down")) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return c->view()->isVisible(); }, kWaitLimit))
                << "no list shown";
        }
    }
    // Tab, and wait until the focus has left: every key before it has been
    // handled by then.
    void leave(const QComboBox* c) {
        press(QStringLiteral("Tab"), c);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !has_focus(c); }, kWaitLimit))
            << "Tab kept the focus";
    }
};

// ---- Typed text is kept as typed ---------------------------------------------------

struct TypedCase {
    const char* name;
    Box box;
    const char* typed;
    bool press_return;  // Return before leaving the box
};

void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.name; }

class TypedTextTest : public TypingTest, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedTextTest, TheFieldHoldsWhatWasTyped) {
    const TypedCase& c = GetParam();
    active_app();
    QComboBox* box = combo(c.box);
    box->lineEdit()->clear();
    focus(box);
    type(QString::fromUtf8(c.typed));
    if (c.press_return) press(QStringLiteral("Return"), box);
    leave(box);
    EXPECT_EQ(field(c.box).text(), QString::fromUtf8(c.typed));
    EXPECT_EQ(box->currentText(), QString::fromUtf8(c.typed));
    // Nothing was added to the choices.
    EXPECT_EQ(box->count(), c.box == Box::voice ? 3 : c.box == Box::model ? 2 : 6);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TypedTextTest,
    ::testing::Values(
        // Offered: voices Adam, Nova 2, Zoe; models tts_multi_v2, eleven_sts_v2;
        // hotkeys up, down, left, right, shift+1, alt+1.
        TypedCase{"VoiceInOtherCaseThanAChoice", Box::voice, "adam", false},
        TypedCase{"VoiceTheStartOfAChoiceInOtherCase", Box::voice, "zo", false},
        TypedCase{"VoiceTheStartOfAChoice", Box::voice, "Nova", false},
        TypedCase{"VoiceAllCapitals", Box::voice, "ADAM", false},
        TypedCase{"VoiceExactlyAChoice", Box::voice, "Zoe", false},
        TypedCase{"VoiceInOtherCaseThenReturn", Box::voice, "adam", true},
        TypedCase{"VoiceNoChoiceThenReturn", Box::voice, "Rachel", true},
        TypedCase{"ModelTheStartOfAChoice", Box::model, "tts", false},
        TypedCase{"ModelTheStartOfAChoiceThenReturn", Box::model, "eleven", true},
        TypedCase{"HotkeyOneLetter", Box::hotkey, "s", false},
        TypedCase{"HotkeyTheStartOfAChoice", Box::hotkey, "do", false},
        TypedCase{"HotkeyAKeyNotOffered", Box::hotkey, "F5", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Choosing from the list still works ----------------------------------------------

struct PickCase {
    const char* name;
    Box box;
    std::vector<const char*> keys;
    const char* picked;
};

void PrintTo(const PickCase& c, std::ostream* os) { *os << c.name; }

class KeyboardPickTest : public TypingTest, public ::testing::WithParamInterface<PickCase> {};

TEST_P(KeyboardPickTest, TheFieldHoldsTheChoicePicked) {
    const PickCase& c = GetParam();
    active_app();
    QComboBox* box = combo(c.box);
    focus(box);
    for (const char* key : c.keys) press(QString::fromLatin1(key), box);
    leave(box);
    EXPECT_FALSE(box->view()->isVisible());
    EXPECT_EQ(field(c.box).text(), QString::fromUtf8(c.picked));
    EXPECT_EQ(box->currentText(), QString::fromUtf8(c.picked));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyboardPickTest,
    ::testing::Values(
        PickCase{"HotkeyNextChoice", Box::hotkey, {"Down"}, "down"},
        PickCase{"HotkeyDownDownUp", Box::hotkey, {"Down", "Down", "Up"}, "down"},
        PickCase{
            "HotkeyFromTheOpenList", Box::hotkey, {"alt+Down", "Down", "Down", "Return"}, "left"},
        PickCase{"EmptyVoiceBoxTakesTheFirstChoice", Box::voice, {"Down"}, "Adam"},
        PickCase{
            "ModelFromTheOpenList", Box::model, {"alt+Down", "Down", "Return"}, "eleven_sts_v2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TypingTest, AChoiceClickedInTheOpenListFillsTheField) {
    App& a = active_app();
    QComboBox* box = a.voice_combobox;
    // The arrow at the box's right end opens the list.
    const QPoint arrow = box->mapToGlobal(QPoint(box->width() - 8, box->height() / 2));
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(arrow.x()),
             QString::number(arrow.y()), QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->view()->isVisible(); }, kWaitLimit))
        << "no list shown";
    QAbstractItemView* list = box->view();
    const QPoint item =
        list->viewport()->mapToGlobal(list->visualRect(list->model()->index(2, 0)).center());
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(item.x()),
             QString::number(item.y()), QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }, kWaitLimit))
        << "the list stayed open";
    EXPECT_EQ(a.voice_type.text(), QStringLiteral("Zoe"));
    focus(box);
    leave(box);
    EXPECT_EQ(a.voice_type.text(), QStringLiteral("Zoe"));
}

// ---- A service slow to accept a connection ----------------------------------------

// The window with its lists' fetches waiting on a service that does not accept
// their connection (each held in its TLS handshake), within the program's own
// limits (10 s to connect, 30 s for a list).
class SlowServiceTest : public TypingTest {
  protected:
    App& slow_app() {
        service->set_voices({{"Adam", "v1"}, {"Zoe", "v2"}, {"Nova 2", "v3"}});
        service->set_models({"tts_multi_v2", "eleven_sts_v2"});
        service->hold_handshakes(true);
        // No key of an earlier test comes from the credential store.
        clear_key_store();
        AppOptions options = default_options();
        options.service.connect_timeout = ServiceConfig{}.connect_timeout;
        options.service.list_timeout = ServiceConfig{}.list_timeout;
        App& a = start_app(std::move(options));
        show_active(a);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return a.start_up_key_load() == App::StartUpKeyLoad::done; }, kWaitLimit))
            << "the start-up key load did not finish";
        return a;
    }
    void TearDown() override {
        service->hold_handshakes(false);
        TypingTest::TearDown();
    }
    // The keys sent with the list requests, in order, with their paths.
    std::vector<std::pair<std::string, std::string>> sent() const {
        std::vector<std::pair<std::string, std::string>> all;
        for (const auto& r : service->requests()) all.emplace_back(r.path, sent_key(r));
        return all;
    }
};

TEST_F(SlowServiceTest, AListFetchAgainstASlowServiceLeavesTypingWorking) {
    App& a = slow_app();
    const QString key = QStringLiteral("test-key");
    focus(a.api_key_entry);
    type(key);
    // Every key reached the field while the first fetch still waits to be
    // accepted: none has come back, each keystroke asked for its two, and
    // only the last keystroke's wait behind the first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.api_key.text() == key; }, kWaitLimit))
        << a.api_key.text().toStdString();
    EXPECT_EQ(service->handshakes_waiting(), 1u);
    EXPECT_EQ(a.list_fetches().asked(), static_cast<std::uint64_t>(2 * key.size()));
    EXPECT_EQ(a.list_fetches().out(), 3);
    EXPECT_TRUE(result().isEmpty()) << result().toStdString();

    // Another field takes typing, and a button its click, meanwhile.
    focus(a.output_filename_entry);
    type(QStringLiteral("take one"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return a.output_filename.text() == QStringLiteral("take one"); }, kWaitLimit))
        << a.output_filename.text().toStdString();
    const QPoint button =
        a.fetch_voices_button->mapToGlobal(a.fetch_voices_button->rect().center());
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(button.x()),
             QString::number(button.y()), QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return a.list_fetches().asked() == static_cast<std::uint64_t>(2 * key.size() + 1); },
        kWaitLimit))
        << "fetches asked: " << a.list_fetches().asked();
    EXPECT_TRUE(result().isEmpty()) << result().toStdString();
    EXPECT_EQ(service->handshakes_waiting(), 1u);
    // The press is a newer voice fetch: it takes the waiting one's place.
    EXPECT_EQ(a.list_fetches().out(), 3);

    // Once accepted, the first keystroke's voices come back, then the whole
    // key's models and the press's voices are sent; the press shows last.
    service->hold_handshakes(false);
    ASSERT_TRUE(lists_fetched());
    const std::vector<std::pair<std::string, std::string>> expected{
        {"/v1/voices", "t"}, {"/v1/models", key.toStdString()}, {"/v1/voices", key.toStdString()}};
    EXPECT_EQ(sent(), expected);
    EXPECT_EQ(result(), QStringLiteral("Available voices loaded successfully."));
    EXPECT_EQ(combo_items(a.voice_combobox), (QStringList{"Adam", "Nova 2", "Zoe"}));
    EXPECT_EQ(combo_items(a.model_combobox), (QStringList{"tts_multi_v2", "eleven_sts_v2"}));
}

// A key typed at 20 characters a second against a service that takes a
// second over each list, whatever the key. What was asked for with a key
// half typed and not yet sent when the next keystroke came is never sent;
// the whole key's two lists go next; and the result line never shows an
// outcome older than the whole key's.
TEST_F(SlowServiceTest, AKeyTypedAgainstASlowServiceHasItsListsNext) {
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    constexpr auto DELAY = 1s;
    const std::string key = "sk_5f0c2a9e8b7d6c4f3a2e1d0c9b8a7";
    ASSERT_EQ(key.size(), 32u);
    service->set_api_key(key);
    service->set_voices({{"Adam", "v1"}, {"Zoe", "v2"}});
    service->set_models({"tts_multi_v2"});
    service->set_list_delay(DELAY);
    clear_key_store();
    App& a = start_app(default_options());
    show_active(a);
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.start_up_key_load() == App::StartUpKeyLoad::done; },
                                kWaitLimit))
        << "the start-up key load did not finish";
    ASSERT_TRUE(service->requests().empty());

    // Each write of the key as the window took it, once its fetches were
    // asked for, and every text of the result line with the number of
    // writes made before it.
    std::vector<Clock::time_point> writes;
    a.api_key.add_listener([&] { writes.push_back(Clock::now()); });
    std::vector<std::pair<std::size_t, QString>> shown;
    QObject::connect(a.result_label, &ResultLine::text_set, &a,
                     [&](const QString& text) { shown.emplace_back(writes.size(), text); });

    focus(a.api_key_entry);
    type(QString::fromStdString(key), 100);  // 20 keys a second: xdotool halves its delay
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.api_key.text() == QString::fromStdString(key); },
                                kWaitLimit))
        << a.api_key.text().toStdString();
    ASSERT_EQ(writes.size(), key.size());
    ASSERT_TRUE(lists_fetched()) << service->requests().size() << " requests sent";

    // The whole key's two went last, voices then models.
    const std::vector<std::pair<std::string, std::string>> all = sent();
    ASSERT_GE(all.size(), 2u);
    const std::vector<std::pair<std::string, std::string>> last(all.end() - 2, all.end());
    EXPECT_EQ(last, (std::vector<std::pair<std::string, std::string>>{{"/v1/voices", key},
                                                                      {"/v1/models", key}}));
    // The others, each with a key half typed, were sent one at a time while
    // the keys were typed, each after the one before had taken its second:
    // no more than fit between the first keystroke and the last.
    const std::size_t partial = all.size() - 2;
    for (std::size_t i = 0; i < partial; ++i) EXPECT_LT(all[i].second.size(), key.size()) << i;
    const auto typing = writes.back() - writes.front();
    const std::size_t fit = 1 + static_cast<std::size_t>(typing / DELAY);
    EXPECT_LE(partial, fit) << "typed in " << std::chrono::duration<double>(typing).count() << " s";

    // After the last keystroke the result line showed the whole key's
    // outcome only; the lists are the whole key's.
    std::vector<QString> after_last;
    for (const auto& [writes_before, text] : shown) {
        if (writes_before == key.size()) after_last.push_back(text);
    }
    EXPECT_EQ(after_last,
              std::vector<QString>{QStringLiteral("Available models loaded successfully.")});
    EXPECT_EQ(result(), QStringLiteral("Available models loaded successfully."));
    EXPECT_EQ(combo_items(a.voice_combobox), (QStringList{"Adam", "Zoe"}));
    EXPECT_EQ(combo_items(a.model_combobox), QStringList{"tts_multi_v2"});
}

// The close sequence runs to its end while a fetch is held: the window goes,
// and the App after it, with the fetch still waiting to be accepted.
TEST_F(SlowServiceTest, ClosingWhileAListFetchIsHeldNeverWaitsForIt) {
    App& a = slow_app();
    focus(a.api_key_entry);
    type(QStringLiteral("k"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->handshakes_waiting() == 1; }, kWaitLimit))
        << "the list fetch never connected";
    ASSERT_EQ(a.list_fetches().out(), 2);

    const QPointer<QMainWindow> closed = window.release();
    a.on_closing();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull());
    EXPECT_EQ(a.list_fetches().out(), 2);
    EXPECT_EQ(service->handshakes_waiting(), 1u);
    EXPECT_TRUE(service->requests().empty());

    // The fetch's outcome, once it comes, finds the window gone and is
    // dropped; the one queued behind it is never sent.
    service->hold_handshakes(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !a.list_fetches().sending(); }, kWaitLimit))
        << "the held fetch did not end";
    QCoreApplication::processEvents();
    EXPECT_EQ(a.list_fetches().out(), 2);
    EXPECT_EQ(service->requests().size(), 1u);
    app.reset();
}

}  // namespace
}  // namespace batchtool::testing
