// A small Windows program the installer test runs under Wine to look at what
// a Windows user sees: the top-level windows, a shortcut's target and working
// folder, and the closing of a window as its close button does it.
//   win_probe windows               the visible top-level windows' titles
//   win_probe wait-window TITLE     waits until a visible top-level window
//                                   titled TITLE shows (exit 1 after a
//                                   minute without one), prints its title
//   win_probe close TITLE           asks each such window to close
//   win_probe link FILE.lnk         the shortcut's target, arguments and
//                                   working folder, one "name=value" a line
//   win_probe wait-programs-end     waits until no program runs but Windows'
//                                   own (those in the Windows folder), e.g.
//                                   an uninstaller's copy of itself (exit 1
//                                   after a minute: prints what still runs)
//   win_probe credential-write TARGET VALUE   stores a generic credential
//   win_probe credential-read TARGET          prints one (exit 1: none)
// Output is UTF-8.
#include <windows.h>

// After windows.h, which they need.
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>
#include <wincred.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

struct Window {
    HWND handle;
    std::wstring title;
};

std::vector<Window> visible_windows() {
    std::vector<Window> found;
    EnumWindows(
        [](HWND handle, LPARAM into) -> BOOL {
            if (!IsWindowVisible(handle)) return TRUE;
            wchar_t title[512] = {};
            GetWindowTextW(handle, title, 512);
            if (title[0] != L'\0')
                reinterpret_cast<std::vector<Window>*>(into)->push_back({handle, title});
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

int list_windows() {
    for (const Window& window : visible_windows()) std::printf("%s\n", utf8(window.title).c_str());
    return 0;
}

int wait_window(const std::wstring& title) {
    // A limit that only stops a hang: the window of a program started a
    // moment ago usually shows within a few seconds.
    for (int tries = 0; tries < 600; ++tries) {
        for (const Window& window : visible_windows()) {
            if (window.title == title) {
                std::printf("%s\n", utf8(window.title).c_str());
                return 0;
            }
        }
        Sleep(100);
    }
    std::fprintf(stderr, "win_probe: no window titled \"%s\"; the visible ones:\n",
                 utf8(title).c_str());
    for (const Window& window : visible_windows())
        std::fprintf(stderr, "  %s\n", utf8(window.title).c_str());
    return 1;
}

int close_windows(const std::wstring& title) {
    int closed = 0;
    for (const Window& window : visible_windows()) {
        if (window.title != title) continue;
        PostMessageW(window.handle, WM_CLOSE, 0, 0);
        ++closed;
    }
    if (closed == 0)
        std::fprintf(stderr, "win_probe: no window titled \"%s\" to close\n", utf8(title).c_str());
    return closed > 0 ? 0 : 1;
}

int read_link(const std::wstring& file) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    IShellLinkW* link = nullptr;
    IPersistFile* persist = nullptr;
    int status = 1;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
        SUCCEEDED(persist->Load(file.c_str(), STGM_READ))) {
        wchar_t target[MAX_PATH] = {}, arguments[1024] = {}, folder[MAX_PATH] = {};
        link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
        link->GetArguments(arguments, 1024);
        link->GetWorkingDirectory(folder, MAX_PATH);
        std::printf("target=%s\narguments=%s\nworking-folder=%s\n", utf8(target).c_str(),
                    utf8(arguments).c_str(), utf8(folder).c_str());
        status = 0;
    } else {
        std::fprintf(stderr, "win_probe: cannot read the shortcut %s\n", utf8(file).c_str());
    }
    if (persist) persist->Release();
    if (link) link->Release();
    CoUninitialize();
    return status;
}

// The programs running now that are not Windows' own, by their image paths.
std::vector<std::wstring> other_programs() {
    wchar_t windows_folder[MAX_PATH] = {};
    GetWindowsDirectoryW(windows_folder, MAX_PATH);
    std::wstring system_prefix = std::wstring(windows_folder) + L"\\";
    std::vector<std::wstring> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId() || entry.th32ProcessID == 0) continue;
        std::wstring image = entry.szExeFile;
        if (HANDLE process =
                OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID)) {
            wchar_t path[MAX_PATH] = {};
            DWORD size = MAX_PATH;
            if (QueryFullProcessImageNameW(process, 0, path, &size)) image = path;
            CloseHandle(process);
        }
        if (CompareStringOrdinal(image.c_str(),
                                 static_cast<int>(std::min(image.size(), system_prefix.size())),
                                 system_prefix.c_str(), static_cast<int>(system_prefix.size()),
                                 TRUE) == CSTR_EQUAL) {
            continue;
        }
        found.push_back(image);
    }
    CloseHandle(snapshot);
    return found;
}

int wait_programs_end() {
    for (int tries = 0; tries < 600; ++tries) {
        if (other_programs().empty()) return 0;
        Sleep(100);
    }
    std::fprintf(stderr, "win_probe: still running:\n");
    for (const std::wstring& image : other_programs())
        std::fprintf(stderr, "  %s\n", utf8(image).c_str());
    return 1;
}

int write_credential(const std::wstring& target, const std::wstring& value) {
    std::string blob = utf8(value);
    CREDENTIALW credential = {};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<wchar_t*>(target.c_str());
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = reinterpret_cast<BYTE*>(blob.data());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    if (CredWriteW(&credential, 0)) return 0;
    std::fprintf(stderr, "win_probe: CredWriteW failed (%lu)\n", GetLastError());
    return 1;
}

int read_credential(const std::wstring& target) {
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
        std::fprintf(stderr, "win_probe: no credential %s (%lu)\n", utf8(target).c_str(),
                     GetLastError());
        return 1;
    }
    std::printf("%.*s\n", static_cast<int>(credential->CredentialBlobSize),
                reinterpret_cast<const char*>(credential->CredentialBlob));
    CredFree(credential);
    return 0;
}

}  // namespace

// Built with -municode: the arguments come as UTF-16, whatever the code page.
int wmain(int argc, wchar_t** argv) {
    std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"windows" && argc == 2) return list_windows();
    if (command == L"wait-window" && argc == 3) return wait_window(argv[2]);
    if (command == L"close" && argc == 3) return close_windows(argv[2]);
    if (command == L"link" && argc == 3) return read_link(argv[2]);
    if (command == L"wait-programs-end" && argc == 2) return wait_programs_end();
    if (command == L"credential-write" && argc == 4) return write_credential(argv[2], argv[3]);
    if (command == L"credential-read" && argc == 3) return read_credential(argv[2]);
    std::fprintf(stderr,
                 "usage: win_probe windows | wait-window TITLE | close TITLE | link FILE.lnk |\n"
                 "       wait-programs-end |\n"
                 "       credential-write TARGET VALUE | credential-read TARGET\n");
    return 2;
}
