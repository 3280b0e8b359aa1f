// The desktop's credential store with its collection locked, as on a desktop
// whose login keyring was not unlocked at login: every call waits on an
// unlock prompt that nobody answers. Runs in a keyring of its own
// (tests/support/with-own-keyring.sh), whose prompt shows on an X server of
// its own, so the lock reaches no other test.
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <cstdlib>

#include "gui_support/app_fixture.h"
#include "settings/key_store.h"

namespace batchtool::testing {
namespace {

// Locks the login collection, the default one, through the Secret Service's
// own Lock method.
bool lock_default_collection() {
    QProcess dbus_send;
    dbus_send.start(QStringLiteral("dbus-send"),
                    {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                     QStringLiteral("--dest=org.freedesktop.secrets"),
                     QStringLiteral("/org/freedesktop/secrets"),
                     QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                     QStringLiteral("array:objpath:/org/freedesktop/secrets/collection/login")});
    return dbus_send.waitForFinished(30000) && dbus_send.exitCode() == 0 &&
           dbus_send.readAllStandardOutput().contains("object path");
}

class LockedKeyringTest : public AppTest {
  protected:
    void SetUp() override {
        if (std::getenv("BATCHTOOL_OWN_KEYRING") == nullptr)
            GTEST_SKIP() << "locks the keyring: run under tests/support/with-own-keyring.sh";
        AppTest::SetUp();
        secret_tool_store("stored-key");
        ASSERT_EQ(secret_tool_lookup(), "stored-key");
        ASSERT_TRUE(lock_default_collection());
    }

    // Presses "Save/Load API Key" and waits for the box its outcome brings.
    void press_save_load() {
        const std::size_t before = prompter->boxes().size();
        QTest::mouseClick(app->save_load_button, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return prompter->boxes().size() > before; }, kWaitLimit))
            << "no box after Save/Load";
    }
};

TEST_F(LockedKeyringTest, TheWindowComesUpAndStaysUsableAndIsToldWhyNoKeyCame) {
    const auto limit = std::chrono::seconds(1);
    const QString no_answer = QString::fromStdString(no_answer_description(limit));
    AppOptions options = default_options();
    options.key_store = make_secret_service_key_store(limit);
    App& a = start_app(std::move(options));

    // The window shows; the start-up key load is given up after the limit.
    ASSERT_TRUE(show_and_load_key());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompter->boxes().empty(); }, kWaitLimit))
        << "nothing said why no key came";
    ASSERT_EQ(prompter->boxes().size(), 1u) << ::testing::PrintToString(prompter->boxes());
    EXPECT_EQ(prompter->boxes()[0].text,
              "The API key could not be saved to or read from the credential store: " + no_answer);
    EXPECT_EQ(a.api_key.text(), QString());

    // The window takes typing, and the button starts a new call that fails
    // rather than waits: given up after the limit, or refused by the keyring
    // while its first prompt is still up.
    type_into(a.api_key_entry, QStringLiteral("typed"));
    EXPECT_EQ(a.api_key.text(), QStringLiteral("typed"));
    prompter->clear();
    press_save_load();
    const auto boxes = prompter->boxes();
    ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(boxes);
    EXPECT_EQ(boxes[0].kind, QStringLiteral("error"));
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("The API key could not be saved: ")))
        << boxes[0].text.toStdString();
    EXPECT_EQ(a.api_key.text(), QStringLiteral("typed"));

    // Closing while those calls may still wait on their prompts returns at once.
    const QPointer<QMainWindow> closed = window.release();
    a.on_closing();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull());
    app.reset();
}

}  // namespace
}  // namespace batchtool::testing
