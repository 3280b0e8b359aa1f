// Checks, as a Windows Qt Test program, that the Windows toolchain's Qt shows
// a window through its Windows platform plugin and takes typed text there
// (Core, Gui, Widgets and Test; moc from the build machine's Qt). run.sh runs
// it under Wine in Xvfb; its exit code is the number of failed tests.
#include <QApplication>
#include <QLineEdit>
#include <QTest>

class QtSmoke : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void platform_is_windows() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("windows"));
    }

    void typed_text_arrives() {
        QLineEdit edit;
        edit.setWindowTitle(QStringLiteral("Toolchain smoke"));
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        // Qt Test types ASCII only.
        const QString typed = QStringLiteral("Voice 42");
        QTest::keyClicks(&edit, typed);
        QCOMPARE(edit.text(), typed);
    }
};

QTEST_MAIN(QtSmoke)
#include "qt_smoke.moc"
