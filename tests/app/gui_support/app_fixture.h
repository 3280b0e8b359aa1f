#pragma once

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QPushButton>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>

#include "app/app.h"
#include "app/result_line.h"
#include "gui_support/test_prompter.h"
#include "support/stand_in_service.h"

// Failures show texts as text, not as arrays of UTF-16 units.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace batchtool::testing {

class TempFolder;

// Fails the running test when one of the window's widgets that workers report
// to (the result line, the batch bar, the output log) is changed off the UI
// thread. Watches through direct connections, which run on the writing thread.
void watch_ui_thread(App& app);

// How long a window test waits, with QTest::qWaitFor, for a state the
// program reaches on its own, in milliseconds. It only stops a hang: a loaded
// machine takes far less.
inline constexpr int kWaitLimit = 20'000;

// Whether the window shows a take listening: its start/stop control reads
// "Stop Listening".
inline bool listening(const App& app) {
    return app.toggle_button->text() == QStringLiteral("Stop Listening");
}

// QTest::qWaitFor with a limit in std::chrono units; true when `done` held.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::milliseconds(kWaitLimit));

// A fresh working folder (the process's current folder while the test runs),
// a stand-in voice service and a window whose boxes the test answers.
class AppTest : public ::testing::Test {
  protected:
    // Out of line, where TempFolder is complete.
    AppTest();
    ~AppTest() override;

    void SetUp() override;
    void TearDown() override;

    // Builds the App in the working folder; the start-up sequence runs here.
    // From then on a write to the result line, the batch bar's value or the
    // log's rows made off the UI thread fails the test.
    App& start_app(AppOptions options = {});
    AppOptions default_options();
    // Shows the window, which starts the key load of start-up, and waits
    // until the load's outcome has been applied; false when it never was.
    bool show_and_load_key();
    // Waits until every voice and model fetch asked for so far has shown its
    // outcome (they run off the UI thread); false when one never did.
    bool lists_fetched();

    // Text of the result line, the log rows.
    QString result() const;
    QStringList log_rows() const;
    QStringList combo_items(const QComboBox* combo) const;
    // The window's label showing `text`; null when there is none.
    QLabel* label(const QString& text) const;

    // Types text into a widget as a user would, one key at a time.
    void type_into(QWidget* widget, const QString& text);

    std::filesystem::path work;  // the working folder
    std::unique_ptr<StandInService> service;
    std::shared_ptr<TestPrompter> prompter = std::make_shared<TestPrompter>();
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<App> app;

  private:
    std::unique_ptr<TempFolder> folder_;
    std::filesystem::path previous_;
};

// The credential store is one entry shared by every test of the session;
// tests that touch it clear it first. These go through secret-tool, a client
// of the store that is not ours.
void clear_key_store();
std::string secret_tool_lookup();  // empty when there is no entry
void secret_tool_store(const std::string& key);

}  // namespace batchtool::testing
