// A process for the tests under Wine that need a second program: the key
// watch's, and the program's start.
//   hook_probe watch OUT          the program's hotkey route; "installed" and
//                                 then each key event's name, a line each, in
//                                 OUT, until the file OUT.stop appears
//   hook_probe focus TITLE        brings the window titled TITLE to the
//                                 front; fails while there is none
//   hook_probe close TITLE        asks the window titled TITLE to close
//                                 (WM_CLOSE); fails while there is none
//   hook_probe text TITLE OUT     the text of the edit box in the window
//                                 titled TITLE (Notepad's), into OUT
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "hotkey/hotkey_route.h"

namespace {

int watch(const std::filesystem::path& out_path) {
    std::mutex mutex;
    std::ofstream out(out_path, std::ios::binary);
    const auto line = [&](const std::string& text) {
        const std::lock_guard lock(mutex);
        out << text << '\n';
        out.flush();
    };
    auto route = batchtool::make_hotkey_route(line, [&](const std::string& text) { line(text); });
    if (const batchtool::Status installed = route->wait_installed(); !installed) return 1;
    line("installed");
    std::filesystem::path stop = out_path;
    stop += ".stop";
    // The test's own signal to end; the route's thread does the watching.
    while (!std::filesystem::exists(stop))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    route.reset();
    line("ended");
    return 0;
}

int edit_text(const std::wstring& title, const std::filesystem::path& out_path) {
    HWND window = FindWindowW(nullptr, title.c_str());
    if (window == nullptr) return 1;
    HWND edit = FindWindowExW(window, nullptr, L"Edit", nullptr);
    if (edit == nullptr) return 1;
    wchar_t text[1024] = {};
    SendMessageW(edit, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
    std::ofstream out(out_path, std::ios::binary);
    for (const wchar_t* c = text; *c != 0; ++c) out << static_cast<char>(*c < 128 ? *c : '?');
    return out ? 0 : 1;
}

int focus(const std::wstring& title) {
    HWND window = FindWindowW(nullptr, title.c_str());
    if (window == nullptr) return 1;
    SetForegroundWindow(window);
    return GetForegroundWindow() == window ? 0 : 1;
}

int close_window(const std::wstring& title) {
    HWND window = FindWindowW(nullptr, title.c_str());
    if (window == nullptr) return 1;
    return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "watch" && argc == 3) return watch(argv[2]);
    if (command == "focus" && argc == 3) return focus(std::filesystem::path(argv[2]).wstring());
    if (command == "close" && argc == 3) {
        return close_window(std::filesystem::path(argv[2]).wstring());
    }
    if (command == "text" && argc == 4) {
        return edit_text(std::filesystem::path(argv[2]).wstring(), argv[3]);
    }
    return 2;
}
