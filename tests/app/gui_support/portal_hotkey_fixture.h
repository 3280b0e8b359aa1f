#pragma once

#include <QCoreApplication>
#include <QLineEdit>
#include <QString>
#include <QTest>
#include <QThread>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "gui_support/app_fixture.h"
#include "probes/app_probe.h"
#include "support/desktop_session.h"

namespace batchtool::testing {

// The window on the test's X server with its hotkey route on a Wayland
// desktop of the test's own, as it runs on such a desktop's session.
class PortalHotkeyTest : public AppTest {
  protected:
    // The App on the session's desktop, every accepted press counted.
    App& start_on(DesktopSession& session) {
        AppOptions options = default_options();
        options.hotkey_toggle = [this] {
            ++toggles;
            if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++off_ui_thread;
        };
        options.hotkey_route.bus_address = session.bus_address();
        options.hotkey_route.session = SessionEnvironment{session.wayland_display(), "wayland"};
        return start_app(std::move(options));
    }

    // Types the name and confirms it with Enter, as a user picks a key.
    void choose_hotkey(const QString& name) {
        QLineEdit* edit = app->hotkey_combobox->lineEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        type_into(edit, name);
        QTest::keyClick(edit, Qt::Key_Return);
        ASSERT_EQ(app->selected_hotkey.text(), name);
    }

    // Presses and releases the keys, waits until the route has handled
    // `events` more shortcut events, then lets the UI thread run what they
    // posted.
    void tap(DesktopSession& session, const std::vector<unsigned>& keys, std::uint64_t events) {
        const std::uint64_t target = AppProbe::hotkey_route(*app).events_seen() + events;
        session.tap(keys);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return AppProbe::hotkey_route(*app).events_seen() >= target; }, 20'000))
            << "shortcut events never arrived";
        QCoreApplication::processEvents();
    }

    int toggles = 0;
    int off_ui_thread = 0;
};

}  // namespace batchtool::testing
