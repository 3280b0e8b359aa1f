/*
 * Lets tests send real key events through an X server and see what a focused window receives. Most
 * of the helpers tie a piece of X state to their own lifetime and undo it in the destructor. Keys
 * leave through xdotool's connection and come back as events on the window's, so the window must
 * hold the focus before anything is sent. A private server has to be up, and DISPLAY set to its
 * name, before the others connect to it.
 */
#include "support/x_session.h"

#include "hotkey/x_display.h"
#include "support/audio_fixtures.h"
// After our own headers: Xlib defines Status as a macro.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace batchtool::testing {
namespace {

// Only a guard against a hang: the waits below end as soon as what they
// wait for has come.
constexpr auto GUARD = std::chrono::seconds(20);

Display* open_display() {
    Display* display = open_x_display();
    if (display == nullptr) throw std::runtime_error("the test's X display cannot be opened");
    return display;
}

// Waits until `fd` is readable; false when the guard passed first.
bool wait_readable(int fd, std::chrono::steady_clock::time_point end) {
    for (;;) {
        // Worked out anew each turn, so a poll() broken off by a signal does not lengthen the
        // whole wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int n = poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

}  // namespace

void send_keys(const std::vector<std::string>& xdotool_args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), xdotool_args.begin(), xdotool_args.end());
    // xdotool fails before it sends anything when the server refuses its
    // connection for a moment (see open_x_display); it is then run again.
    auto sent = run_program(argv);
    // Up to nine more runs, 20 ms apart, so lasting trouble is reported after ten runs in all.
    for (int attempt = 1; !sent && attempt < 10; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sent = run_program(argv);
    }
    if (!sent) throw std::runtime_error(sent.error());
}

FocusedWindow::FocusedWindow() : display_(open_display()) {
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 200, 100, 0,
                                  BlackPixel(display_, screen), WhitePixel(display_, screen));
    // Chosen before the window is mapped, or the MapNotify awaited below could be missed.
    XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(display_, window_);
    // The focus can only go to a window that is shown.
    XEvent event;
    do {
        XWindowEvent(display_, window_, StructureNotifyMask, &event);
    } while (event.type != MapNotify);
    XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
    // Returns once the server has handled the focus request, so keys sent afterwards from another
    // connection find the window focused.
    XSync(display_, False);
}

FocusedWindow::~FocusedWindow() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

std::vector<std::string> FocusedWindow::wait_for_keys(std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + GUARD;
    // `count` is a total since the window was made, as keys_ is not emptied between calls: after
    // two events, waiting for two more takes 4.
    while (keys_.size() < count) {
        // Events may already lie in Xlib's own queue while the socket is quiet, so XPending() is
        // asked before poll().
        if (XPending(display_) == 0 && !wait_readable(ConnectionNumber(display_), end)) break;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type != KeyPress && event.type != KeyRelease) continue;
            KeySym sym = NoSymbol;
            char text[8];
            XLookupString(&event.xkey, text, sizeof text, &sym, nullptr);
            const char* name = XKeysymToString(sym);
            keys_.push_back(std::string(event.type == KeyPress ? "press " : "release ") +
                            (name != nullptr ? name : "?"));
        }
    }
    return keys_;
}

AutoRepeatOff::AutoRepeatOff() : display_(open_display()) {
    XAutoRepeatOff(display_);
    XSync(display_, False);
}

AutoRepeatOff::~AutoRepeatOff() {
    // The setting belongs to the server and outlives this connection, so closing the display alone
    // would leave auto-repeat off.
    XAutoRepeatOn(display_);
    XCloseDisplay(display_);
}

DisplayVariable::DisplayVariable(const std::optional<std::string>& value) {
    // Copied before setenv(), which may invalidate getenv()'s pointer. An unset variable leaves
    // previous_ empty, and the destructor then unsets it again.
    if (const char* old = std::getenv("DISPLAY")) previous_ = old;
    if (value) {
        setenv("DISPLAY", value->c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

DisplayVariable::~DisplayVariable() {
    if (previous_) {
        setenv("DISPLAY", previous_->c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

PrivateXServer::PrivateXServer(const std::vector<std::string>& extra_args) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args{"Xvfb", "-displayfd", std::to_string(ready[1]), "-nolisten",
                                  "tcp"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        fcntl(ready[1], F_SETFD, 0);  // the server writes its number here
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    // If the parent kept this end open, a child that died would not show up as end of file.
    close(ready[1]);
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    const auto end = std::chrono::steady_clock::now() + GUARD;
    char c = 0;
    while (wait_readable(ready[0], end) && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    close(ready[0]);
    // A failed fork, a failed exec and the guard running out can all end here with no number. Had
    // "99" and a newline come, the display would be ":99".
    if (pid_ < 0 || number.empty()) {
        stop();
        throw std::runtime_error("a private Xvfb did not start");
    }
    display_ = ":" + number;
}

PrivateXServer::~PrivateXServer() { stop(); }

void PrivateXServer::stop() {
    // Lets a second call do nothing, as when a test stops the server before the destructor does;
    // kill() with -1 would signal every process it may.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace batchtool::testing
