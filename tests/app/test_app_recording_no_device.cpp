// A machine without any sound input: this program runs with a sound
// configuration that offers no device at all.
#include <QPushButton>
#include <QTest>

#include "gui_support/app_fixture.h"

namespace batchtool::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(AppTest, NoMicrophoneIsAnErrorAndTheWindowIsBackToIdle) {
    App& a = start_app(default_options());
    a.voice_type.set(QStringLiteral("Rachel"));
    a.language_model.set(QStringLiteral("sts-standard-v1"));
    a.output_filename.set(QStringLiteral("take"));

    QTest::mouseClick(a.toggle_button, Qt::LeftButton);

    const auto boxes = prompter->boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, QStringLiteral("error"));
    EXPECT_EQ(boxes[0].title, QStringLiteral("Error"));
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("The recording could not be started: ")))
        << boxes[0].text.toStdString();
    EXPECT_EQ(a.toggle_button->text(), QStringLiteral("Start Listening"));
    EXPECT_FALSE(a.is_recording);
    EXPECT_FALSE(a.is_capture_open());
    // The folders stay; the empty take made for the recording does not.
    EXPECT_TRUE(fs::is_directory(work / "Recordings/Rachel/STS_Inputs"));
    EXPECT_FALSE(fs::exists(work / "Recordings/Rachel/STS_Inputs/take.wav"));

    // Pressing again tries again, with the same outcome.
    prompter->clear();
    QTest::mouseClick(a.toggle_button, Qt::LeftButton);
    EXPECT_EQ(prompter->boxes().size(), 1u);
    EXPECT_EQ(a.toggle_button->text(), QStringLiteral("Start Listening"));
}

}  // namespace
}  // namespace batchtool::testing
