#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace batchtool::testing {

// Real key events through the XTEST extension, sent by xdotool to the X
// display of $DISPLAY, e.g. {"keydown", "Shift_L", "keydown", "1"}. Throws
// std::runtime_error when xdotool fails.
void send_keys(const std::vector<std::string>& xdotool_args);

// An X client of the test's own: a mapped window that holds the input focus
// and keeps every key event it receives, as "press Up", "release exclam"
// (the symbol X itself gives for the event's key and state).
class FocusedWindow final {
  public:
    FocusedWindow();
    ~FocusedWindow();
    FocusedWindow(const FocusedWindow&) = delete;
    FocusedWindow& operator=(const FocusedWindow&) = delete;

    // The key events received so far, once at least `count` have come (or
    // after a generous guard against a hang, with fewer).
    std::vector<std::string> wait_for_keys(std::size_t count);

  private:
    Display* display_;
    unsigned long window_;
    std::vector<std::string> keys_;
};

// Turns key auto-repeat off on $DISPLAY while it lives, so that a key held
// down gives exactly one press however long it is held.
class AutoRepeatOff final {
  public:
    AutoRepeatOff();
    ~AutoRepeatOff();
    AutoRepeatOff(const AutoRepeatOff&) = delete;
    AutoRepeatOff& operator=(const AutoRepeatOff&) = delete;

  private:
    Display* display_;
};

// Sets $DISPLAY (or unsets it, for nullopt) while it lives.
class DisplayVariable final {
  public:
    explicit DisplayVariable(const std::optional<std::string>& value);
    ~DisplayVariable();
    DisplayVariable(const DisplayVariable&) = delete;
    DisplayVariable& operator=(const DisplayVariable&) = delete;

  private:
    std::optional<std::string> previous_;
};

// An X server of the test's own (Xvfb on a free display number), with extra
// arguments such as {"-extension", "RECORD"}.
class PrivateXServer final {
  public:
    explicit PrivateXServer(const std::vector<std::string>& extra_args = {});
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    const std::string& display() const { return display_; }
    // Ends the server now, as a crash of the desktop would.
    void stop();

  private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace batchtool::testing
