// The global keyboard hook against real X servers: key events sent through
// XTEST arrive with their names, and a hook that cannot watch says why and
// leaves the process running.
#include "hotkey/keyboard_hook.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/x_session.h"

namespace batchtool::testing {
namespace {

// What a hook reported, read from the test's thread.
class Reports final {
  public:
    KeyboardHook::KeyHandler key_handler() {
        return [this](const std::string& name) {
            std::lock_guard lock(mutex_);
            names_.push_back(name);
        };
    }
    KeyboardHook::FailureHandler failure_handler() {
        return [this](const std::string& reason) {
            std::lock_guard lock(mutex_);
            failures_.push_back(reason);
        };
    }
    std::vector<std::string> names() const {
        std::lock_guard lock(mutex_);
        return names_;
    }
    std::vector<std::string> failures() const {
        std::lock_guard lock(mutex_);
        return failures_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
    std::vector<std::string> failures_;
};

// Waits until the hook has handled `count` events in all; a guard only.
bool wait_for_events(const KeyboardHook& hook, std::uint64_t count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (hook.events_seen() < count) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct NameCase {
    const char* name;
    std::vector<std::string> xdotool;
    std::vector<std::string> expected;
};

class KeyboardHookNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(KeyboardHookNames, EveryPressAndReleaseArrivesWithItsName) {
    const NameCase& c = GetParam();
    const AutoRepeatOff no_repeat;
    Reports reports;
    const KeyboardHook hook(reports.key_handler(), reports.failure_handler());
    ASSERT_TRUE(hook.wait_installed().has_value());

    send_keys(c.xdotool);
    // A last key of known name closes the sequence, so that an event too many
    // shows as well as one too few.
    send_keys({"key", "Escape"});
    const std::size_t total = c.expected.size() + 2;
    ASSERT_TRUE(wait_for_events(hook, total)) << ::testing::PrintToString(reports.names());

    std::vector<std::string> expected = c.expected;
    expected.insert(expected.end(), {"escape", "escape"});
    EXPECT_EQ(reports.names(), expected);
    EXPECT_TRUE(reports.failures().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyboardHookNames,
    ::testing::Values(
        NameCase{"ArrowUp", {"keydown", "Up", "keyup", "Up"}, {"up", "up"}},
        NameCase{"ArrowsAll",
                 {"key", "Down", "key", "Left", "key", "Right"},
                 {"down", "down", "left", "left", "right", "right"}},
        NameCase{"F5", {"keydown", "F5", "keyup", "F5"}, {"f5", "f5"}},
        NameCase{"LetterAndSpace", {"key", "a", "key", "space"}, {"a", "a", "space", "space"}},
        // The combination is named from the unshifted key: "shift+1", never
        // the shifted symbol's name; the modifier's own events keep its name.
        NameCase{"ShiftOne",
                 {"keydown", "Shift_L", "keydown", "1", "keyup", "1", "keyup", "Shift_L"},
                 {"shift_l", "shift+1", "shift+1", "shift_l"}},
        NameCase{"AltOne",
                 {"keydown", "Alt_L", "keydown", "1", "keyup", "1", "keyup", "Alt_L"},
                 {"alt_l", "alt+1", "alt+1", "alt_l"}},
        NameCase{"CtrlF5",
                 {"keydown", "Control_L", "keydown", "F5", "keyup", "F5", "keyup", "Control_L"},
                 {"control_l", "ctrl+f5", "ctrl+f5", "control_l"}},
        // Released after the modifier, the key no longer carries it.
        NameCase{"ShiftLetGoFirst",
                 {"keydown", "Shift_L", "keydown", "1", "keyup", "Shift_L", "keyup", "1"},
                 {"shift_l", "shift+1", "shift_l", "1"}}),
    [](const auto& info) { return std::string(info.param.name); });

enum class Server { unset, unreachable, without_record };

struct UnavailableCase {
    const char* name;
    Server server;
    const char* reason;
};

class KeyboardHookUnavailable : public ::testing::TestWithParam<UnavailableCase> {};

TEST_P(KeyboardHookUnavailable, SaysWhyOnceAndLeavesTheProcessRunning) {
    const UnavailableCase& c = GetParam();
    std::optional<PrivateXServer> server;
    std::optional<std::string> display;
    if (c.server == Server::unreachable) display = ":" + std::to_string(1000 + getpid() % 1000);
    if (c.server == Server::without_record) {
        server.emplace(std::vector<std::string>{"-extension", "RECORD"});
        display = server->display();
    }
    const DisplayVariable variable(display);
    Reports reports;
    {
        const KeyboardHook hook(reports.key_handler(), reports.failure_handler());
        const Status installed = hook.wait_installed();
        ASSERT_FALSE(installed.has_value());
        EXPECT_EQ(installed.error(), c.reason);
    }
    EXPECT_EQ(reports.failures(), std::vector<std::string>{c.reason});
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyboardHookUnavailable,
    ::testing::Values(UnavailableCase{"NoDisplayVariable", Server::unset,
                                      "no X display could be opened"},
                      UnavailableCase{"NoServerAtTheDisplay", Server::unreachable,
                                      "no X display could be opened"},
                      UnavailableCase{"ServerWithoutRecord", Server::without_record,
                                      "the X server has no RECORD extension"}),
    [](const auto& info) { return std::string(info.param.name); });

// Installs a hook on a private server, stops the server right after, and
// returns what the hook reported by the time it gave up.
std::vector<std::string> failures_when_the_server_goes_away() {
    PrivateXServer server;
    const DisplayVariable variable(server.display());
    Reports reports;
    const KeyboardHook hook(reports.key_handler(), reports.failure_handler());
    EXPECT_TRUE(hook.wait_installed().has_value());

    server.stop();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (reports.failures().empty() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return reports.failures();
}

const std::vector<std::string> CONNECTION_LOST{"the connection to the X display was lost"};

TEST(KeyboardHook, ServerThatGoesAwayEndsTheHookNotTheProcess) {
    EXPECT_EQ(failures_when_the_server_goes_away(), CONNECTION_LOST);
}

TEST(KeyboardHook, AHookMadeAfterAServerWentAwayStillInstalls) {
    // The server goes away just as the hook starts recording; Xlib's and
    // libXext's state for the lost connections stays in the process, and the
    // next hook, on a live server, must still install.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(failures_when_the_server_goes_away(), CONNECTION_LOST);
        PrivateXServer server;
        const DisplayVariable variable(server.display());
        Reports reports;
        const KeyboardHook hook(reports.key_handler(), reports.failure_handler());
        const Status installed = hook.wait_installed();
        ASSERT_TRUE(installed.has_value()) << installed.error();
    }
}

TEST(KeyboardHook, AWriteToAPeerThatIsGoneFailsOnItsThreadWithoutEndingTheProcess) {
    // Xlib writes to the server from the hook's thread. When the server has
    // just closed the connection, that write must fail, not raise SIGPIPE,
    // which would end the process. The failure handler runs on that thread:
    // a write to a pipe nobody reads stands in for the write to the server.
    const DisplayVariable variable(std::nullopt);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    std::promise<int> write_error;
    {
        const KeyboardHook hook([](const std::string&) {},
                                [&](const std::string&) {
                                    write_error.set_value(write(fds[1], "x", 1) == -1 ? errno : 0);
                                });
        EXPECT_EQ(write_error.get_future().get(), EPIPE);
    }
    close(fds[1]);
}

TEST(KeyboardHook, StopsAtOnceAndStartsAgainAtOnce) {
    // The destructor wakes the sleeping thread (a hang fails by time-out), and
    // a new hook right after an old one still connects.
    for (int i = 0; i < 40; ++i) {
        Reports reports;
        const KeyboardHook hook(reports.key_handler(), reports.failure_handler());
        if (i % 2 == 0) {
            const Status installed = hook.wait_installed();
            ASSERT_TRUE(installed.has_value()) << installed.error();
        }
    }
}

}  // namespace
}  // namespace batchtool::testing
