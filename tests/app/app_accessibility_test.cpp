// What assistive technology is told about the window: every input is named
// by its visible label, the result line by its current text; and the checks
// that keep widget work on the UI thread.
#include <gtest/gtest-spi.h>

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <thread>

#include "gui_support/app_fixture.h"

namespace batchtool::testing {
namespace {

QString accessible_name(QObject* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    return iface != nullptr ? iface->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

class AccessibilityTest : public AppTest {
  protected:
    App& ready_app() {
        service->set_voices({{"Zoe", "v1"}, {"Adam", "v2"}});
        service->set_models({"tts_turbo", "sts_model"});
        App& a = start_app(default_options());
        a.api_key.set(QStringLiteral("test-key"));  // fills both lists
        EXPECT_TRUE(lists_fetched());
        a.voice_type.set(QStringLiteral("Zoe"));
        a.language_model.set(QStringLiteral("tts_turbo"));
        return a;
    }
};

TEST_F(AccessibilityTest, EveryInputIsNamedByItsVisibleLabelAlsoWhenFilled) {
    App& a = ready_app();
    a.output_path.set(QStringLiteral("/tmp/out"));
    a.text_entry_box->setPlainText(QStringLiteral("Hello there"));
    ASSERT_EQ(a.voice_combobox->currentText(), QStringLiteral("Zoe"));
    ASSERT_EQ(a.hotkey_combobox->currentText(), QStringLiteral("up"));

    const std::vector<std::pair<const char*, QWidget*>> inputs = {
        {"Enter API Key:", a.api_key_entry},   {"Enter Text:", a.text_entry_box},
        {"Select Voice:", a.voice_combobox},   {"Select Model:", a.model_combobox},
        {"Output Path:", a.output_entry},      {"Output Filename:", a.output_filename_entry},
        {"Select Hotkey:", a.hotkey_combobox}, {"Target Directory:", a.target_directory_entry},
        {"Naming CSV:", a.csv_file_entry},
    };
    for (const auto& [text, widget] : inputs) {
        SCOPED_TRACE(text);
        const QString visible = QString::fromUtf8(text);
        ASSERT_NE(label(visible), nullptr);
        EXPECT_EQ(label(visible)->buddy(), widget);
        EXPECT_EQ(accessible_name(widget), visible);
        // The text part of a drop-down is named the same: focus lands there.
        if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            EXPECT_EQ(accessible_name(combo->lineEdit()), visible);
            EXPECT_EQ(QAccessible::queryAccessibleInterface(combo)->text(QAccessible::Value),
                      combo->currentText());
        }
    }
}

TEST_F(AccessibilityTest, TheResultLineIsReadAsItsCurrentText) {
    App& a = ready_app();
    QAccessibleInterface* line = QAccessible::queryAccessibleInterface(a.result_label);
    ASSERT_NE(line, nullptr);
    const std::vector<QString> reports = {
        QStringLiteral("Available models loaded successfully."),
        QStringLiteral("Audio file a&b <i>x</i>.wav saved successfully!"),
        QStringLiteral("Error fetching available voices: HTTP 401: Invalid API key"),
        QString(),
    };
    EXPECT_EQ(line->text(QAccessible::Name), result());
    for (const QString& report : reports) {
        SCOPED_TRACE(report.toStdString());
        a.result_label->setText(report);
        EXPECT_EQ(line->text(QAccessible::Name), report);
        EXPECT_EQ(line->text(QAccessible::Name), result());
    }
    // A report a worker posts: a generation with no text.
    QTest::mouseClick(a.generate_button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !result().isEmpty(); }, kWaitLimit))
        << "the result line stayed empty";
    EXPECT_EQ(result(), QStringLiteral("Please enter some text."));
    EXPECT_EQ(line->text(QAccessible::Name), result());
}

// ---- Widget work off the UI thread ---------------------------------------------------

struct OffThreadCase {
    const char* name;
    std::function<void(App&, TestPrompter&)> touch;
    const char* reported;  // what the failure names
};

void PrintTo(const OffThreadCase& c, std::ostream* os) { *os << c.name; }

class OffThreadTest : public AccessibilityTest,
                      public ::testing::WithParamInterface<OffThreadCase> {};

// A change that touched one of these from a worker would pass unnoticed with
// the test doubles and crash with real widgets; the tests must fail instead.
TEST_P(OffThreadTest, IsCaughtByTheTestDoubles) {
    App& a = ready_app();
    const OffThreadCase& c = GetParam();
    // The UI thread waits for the worker: nothing else touches the widget.
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(std::thread([&] { c.touch(a, *prompter); }).join(),
                                           c.reported);
    // The same on the UI thread is fine.
    c.touch(a, *prompter);
}

INSTANTIATE_TEST_SUITE_P(
    Widgets, OffThreadTest,
    ::testing::Values(
        OffThreadCase{"ResultLine",
                      [](App& a, TestPrompter&) { a.result_label->setText(QStringLiteral("x")); },
                      "result_label was changed off the UI thread"},
        OffThreadCase{"BatchBar", [](App& a, TestPrompter&) { a.progress_bar->setValue(42); },
                      "progress_bar was changed off the UI thread"},
        OffThreadCase{"OutputLog",
                      [](App& a, TestPrompter&) { a.log_listbox->addItem(QStringLiteral("x")); },
                      "log_listbox was changed off the UI thread"},
        OffThreadCase{"WarningBox",
                      [](App&, TestPrompter& p) { p.warning(QStringLiteral("Warning"), {}); },
                      "warning was called off the UI thread"},
        OffThreadCase{"Question",
                      [](App&, TestPrompter& p) { p.ask_yes_no(QStringLiteral("Q"), {}); },
                      "yes_no was called off the UI thread"},
        OffThreadCase{"FolderPicker", [](App&, TestPrompter& p) { p.choose_folder(); },
                      "choose_folder was called off the UI thread"},
        OffThreadCase{"FilePicker",
                      [](App&, TestPrompter& p) { p.choose_open_file(QStringLiteral("*.csv")); },
                      "choose_open_file was called off the UI thread"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace batchtool::testing
