// Texts that come from outside (CSV cells, file names, typed text) reach the
// user and the service exactly as they are: nothing in them is taken as
// markup on the way, and nothing is swapped for a look-alike character.
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "app/prompter.h"
#include "gui_support/app_fixture.h"
#include "settings/key_store.h"

namespace batchtool::testing {
namespace {

namespace fs = std::filesystem;

// Keeps the desktop's credential store, shared by the whole session, out of it.
class QuietKeyStore final : public KeyStore {
  public:
    Result<std::string> load() override { return std::string(); }
    Status save(std::string_view) override { return {}; }
};

// True when `label` lays its text out as the same characters in plain text
// would be: markup taken as such changes the size (tags vanish, styles apply).
bool shows_as_written(const QLabel& label) {
    QLabel plain;
    plain.setTextFormat(Qt::PlainText);
    plain.setFont(label.font());
    plain.setWordWrap(label.wordWrap());
    plain.setText(label.text());
    if (label.wordWrap()) {
        // The owner may size a wrapping label as it likes; the lines that
        // its text needs at one width tell the same.
        return plain.heightForWidth(60) == label.heightForWidth(60) &&
               plain.minimumSizeHint().width() == label.minimumSizeHint().width();
    }
    return plain.sizeHint() == label.sizeHint();
}

class ShownTextTest : public AppTest {
  protected:
    App& ready_app() {
        AppOptions options = default_options();
        options.key_store = std::make_shared<QuietKeyStore>();
        App& a = start_app(std::move(options));
        a.api_key.set(QStringLiteral("test-key"));
        EXPECT_TRUE(lists_fetched());
        a.voice_type.set(QStringLiteral("Rachel"));
        a.language_model.set(QStringLiteral("tts-standard-v1"));
        a.output_path.set(QString::fromStdString((work / "out").string()));
        service->clear_requests();
        a.result_label->clear();
        return a;
    }
};

TEST_F(ShownTextTest, AFileNameThatLooksLikeMarkupShowsOnTheResultLineAsWritten) {
    App& a = ready_app();
    // Not UTF-8, so the run ends on the description that names the file.
    const fs::path csv = work / "<i>rows.csv";
    std::ofstream(csv, std::ios::binary) << "\xff,hello\n";
    prompter->next_file(QString::fromStdString(csv.string()));

    QTest::mouseClick(a.batch_generate_button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !result().isEmpty(); }, kWaitLimit))
        << "the result line stayed empty";
    EXPECT_TRUE(result().startsWith(QStringLiteral("Error during batch generation: ")));
    EXPECT_TRUE(result().contains(QStringLiteral("<i>rows.csv"))) << result().toStdString();
    EXPECT_TRUE(shows_as_written(*a.result_label));
}

TEST_F(ShownTextTest, AMessageBoxShowsMarkupInItsTextAsWritten) {
    QWidget parent;
    QtPrompter boxes(&parent);
    const QString text = QStringLiteral(
        "An error occurred during batch renaming: cannot rename "
        "'<b>take</b>.wav'");
    bool seen = false;
    bool as_written = false;
    QString shown;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        seen = true;
        if (const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            shown = label->text();
            as_written = shows_as_written(*label);
        }
        box->button(QMessageBox::Ok)->click();
    });
    boxes.error(QStringLiteral("Error"), text);
    ASSERT_TRUE(seen);
    EXPECT_EQ(shown, text);
    EXPECT_TRUE(as_written);
}

TEST_F(ShownTextTest, ANoBreakSpaceTypedInTheTextBoxIsSentAsTyped) {
    App& a = ready_app();
    a.output_filename.set(QStringLiteral("take"));
    a.text_entry_box->setFocus();
    type_into(a.text_entry_box, QStringLiteral("a") + QChar(0x00A0) + QStringLiteral("b"));

    QTest::mouseClick(a.generate_button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !result().isEmpty(); }, kWaitLimit))
        << "the result line stayed empty";
    EXPECT_EQ(result(), QStringLiteral("Audio file saved successfully!"));
    const auto requests = service->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find(R"("text": "a\u00a0b")"), std::string::npos)
        << requests[0].body;
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.log_listbox->count() == 1; }, kWaitLimit))
        << "the log row never showed";
}

}  // namespace
}  // namespace batchtool::testing
