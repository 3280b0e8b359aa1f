// A small Windows program the installer test runs under Wine to look at what
// a Windows user sees: the top-level windows, a shortcut's target and working
// folder, and the closing of a window as its close button does it.
//   win_probe windows               the visible top-level windows' titles
//   win_probe wait-window TITLE     waits until a visible top-level window
//                                   titled TITLE shows (exit 1 after a
//                                   minute without one), prints its title
//   win_probe close TITLE           asks each such window to close
//   win_probe focus TITLE           brings the window titled TITLE to the
//                                   front (exit 1 when it is not in front)
//   win_probe link FILE.lnk         the shortcut's target, arguments and
//                                   working folder, one "name=value" a line
//   win_probe wait-programs-end     waits until no program runs but Windows'
//                                   own (those in the Windows folder), e.g.
//                                   an uninstaller's copy of itself (exit 1
//                                   after a minute: prints what still runs)
//   win_probe ui-list TITLE         the window's UI Automation elements (its
//                                   widgets): control type and name a line
//   win_probe ui-click TITLE KIND NAME  clicks the middle of the widget of
//                                   that kind (edit, button, ...) and name
//   win_probe ui-value TITLE NAME   prints the edit field NAME's text
//   win_probe wait-text TITLE TEXT  waits until the window has a text TEXT
//                                   (exit 1 after a minute: prints its texts)
//   win_probe type TEXT             types TEXT into the window in front
//   win_probe credential-write TARGET VALUE   stores a generic credential
//   win_probe credential-read TARGET          prints one (exit 1: none)
// Output is UTF-8.
#include <windows.h>

// After windows.h, which they need.
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>
#include <uiautomation.h>
#include <wincred.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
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

int focus_window(const std::wstring& title) {
    for (const Window& window : visible_windows()) {
        if (window.title != title) continue;
        SetForegroundWindow(window.handle);
        return GetForegroundWindow() == window.handle ? 0 : 1;
    }
    std::fprintf(stderr, "win_probe: no window titled \"%s\" to bring to the front\n",
                 utf8(title).c_str());
    return 1;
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

// The window titled TITLE once it shows (null after a minute without one).
HWND find_window(const std::wstring& title) {
    for (int tries = 0; tries < 600; ++tries) {
        for (const Window& window : visible_windows()) {
            if (window.title == title) return window.handle;
        }
        Sleep(100);
    }
    std::fprintf(stderr, "win_probe: no window titled \"%s\"\n", utf8(title).c_str());
    return nullptr;
}

std::wstring take(BSTR text) {
    std::wstring out = text ? text : L"";
    SysFreeString(text);
    return out;
}

// The window's widgets as UI Automation sees them (Qt's provider).
class Elements {
  public:
    explicit Elements(const std::wstring& title) {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        HWND window = find_window(title);
        IUIAutomationElement* root = nullptr;
        IUIAutomationCondition* everything = nullptr;
        if (window &&
            SUCCEEDED(CoCreateInstance(CLSID_CUIAutomation, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IUIAutomation,
                                       reinterpret_cast<void**>(&automation_))) &&
            SUCCEEDED(automation_->ElementFromHandle(window, &root)) &&
            SUCCEEDED(automation_->CreateTrueCondition(&everything))) {
            root->FindAll(TreeScope_Descendants, everything, &all_);
        }
        if (everything) everything->Release();
        if (root) root->Release();
    }
    ~Elements() {
        if (all_) all_->Release();
        if (automation_) automation_->Release();
        CoUninitialize();
    }
    Elements(const Elements&) = delete;
    Elements& operator=(const Elements&) = delete;

    bool ok() const { return all_ != nullptr; }
    int size() const {
        int length = 0;
        if (all_) all_->get_Length(&length);
        return length;
    }
    // The element at INDEX, its control type and name (null at an error).
    IUIAutomationElement* at(int index, CONTROLTYPEID& type, std::wstring& name) const {
        IUIAutomationElement* element = nullptr;
        if (FAILED(all_->GetElement(index, &element)) || !element) return nullptr;
        BSTR text = nullptr;
        element->get_CurrentControlType(&type);
        element->get_CurrentName(&text);
        name = take(text);
        return element;
    }
    // The first element of TYPE named NAME, or null.
    IUIAutomationElement* find(CONTROLTYPEID wanted, const std::wstring& wanted_name) const {
        for (int index = 0; index < size(); ++index) {
            CONTROLTYPEID type = 0;
            std::wstring name;
            IUIAutomationElement* element = at(index, type, name);
            if (element && type == wanted && name == wanted_name) return element;
            if (element) element->Release();
        }
        std::fprintf(stderr, "win_probe: no element of type %d named \"%s\"\n",
                     static_cast<int>(wanted), utf8(wanted_name).c_str());
        return nullptr;
    }

  private:
    IUIAutomation* automation_ = nullptr;
    IUIAutomationElementArray* all_ = nullptr;
};

// The names win_probe gives the control types it tells apart.
const std::vector<std::pair<std::wstring, CONTROLTYPEID>> kinds = {
    {L"button", UIA_ButtonControlTypeId},        {L"edit", UIA_EditControlTypeId},
    {L"combo", UIA_ComboBoxControlTypeId},       {L"text", UIA_TextControlTypeId},
    {L"progress", UIA_ProgressBarControlTypeId}, {L"list", UIA_ListControlTypeId}};

int ui_list(const std::wstring& title) {
    Elements elements(title);
    if (!elements.ok()) return 1;
    for (int index = 0; index < elements.size(); ++index) {
        CONTROLTYPEID type = 0;
        std::wstring name;
        if (IUIAutomationElement* element = elements.at(index, type, name)) {
            std::wstring kind = L"other";
            for (const auto& [kind_name, kind_type_id] : kinds) {
                if (kind_type_id == type) kind = kind_name;
            }
            std::printf("%s\t%s\n", utf8(kind).c_str(), utf8(name).c_str());
            element->Release();
        }
    }
    return 0;
}

CONTROLTYPEID kind_type(const std::wstring& kind) {
    for (const auto& [name, type] : kinds) {
        if (name == kind) return type;
    }
    return 0;
}

// A left click in the middle of the widget, as the mouse makes it.
int ui_click(const std::wstring& title, const std::wstring& kind, const std::wstring& name) {
    Elements elements(title);
    IUIAutomationElement* element = elements.ok() ? elements.find(kind_type(kind), name) : nullptr;
    if (!element) return 1;
    RECT box = {};
    const HRESULT got = element->get_CurrentBoundingRectangle(&box);
    element->Release();
    if (FAILED(got) || box.right <= box.left || box.bottom <= box.top) {
        std::fprintf(stderr, "win_probe: \"%s\" has no place on the screen\n", utf8(name).c_str());
        return 1;
    }
    SetCursorPos((box.left + box.right) / 2, (box.top + box.bottom) / 2);
    INPUT press[2] = {};
    press[0].type = press[1].type = INPUT_MOUSE;
    press[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    press[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    return SendInput(2, press, sizeof(INPUT)) == 2 ? 0 : 1;
}

// The window's texts (labels and lines) now.
std::vector<std::wstring> texts(const std::wstring& title) {
    std::vector<std::wstring> found;
    Elements elements(title);
    for (int index = 0; elements.ok() && index < elements.size(); ++index) {
        CONTROLTYPEID type = 0;
        std::wstring name;
        if (IUIAutomationElement* element = elements.at(index, type, name)) {
            if (type == UIA_TextControlTypeId) found.push_back(name);
            element->Release();
        }
    }
    return found;
}

int wait_text(const std::wstring& title, const std::wstring& text) {
    // A limit that only stops a hang, counted in time since each look at the
    // window takes long on a loaded machine.
    const ULONGLONG give_up = GetTickCount64() + 60000;
    while (GetTickCount64() < give_up) {
        for (const std::wstring& shown : texts(title)) {
            if (shown == text) return 0;
        }
        Sleep(200);
    }
    std::fprintf(stderr, "win_probe: no text \"%s\"; the window's texts:\n", utf8(text).c_str());
    for (const std::wstring& shown : texts(title))
        std::fprintf(stderr, "  %s\n", utf8(shown).c_str());
    return 1;
}

// The edit field's text, as UI Automation's Value property gives it.
int ui_value(const std::wstring& title, const std::wstring& name) {
    Elements elements(title);
    IUIAutomationElement* edit =
        elements.ok() ? elements.find(UIA_EditControlTypeId, name) : nullptr;
    if (!edit) return 1;
    VARIANT value;
    VariantInit(&value);
    const HRESULT got = edit->GetCurrentPropertyValue(UIA_ValueValuePropertyId, &value);
    edit->Release();
    if (FAILED(got) || value.vt != VT_BSTR) {
        std::fprintf(stderr, "win_probe: \"%s\" has no value\n", utf8(name).c_str());
        VariantClear(&value);
        return 1;
    }
    std::printf("%s\n", utf8(value.bstrVal ? value.bstrVal : L"").c_str());
    VariantClear(&value);
    return 0;
}

// Types TEXT, character by character, into the window that has the focus.
int type_text(const std::wstring& text) {
    for (wchar_t character : text) {
        INPUT key[2] = {};
        key[0].type = key[1].type = INPUT_KEYBOARD;
        key[0].ki.wScan = key[1].ki.wScan = character;
        key[0].ki.dwFlags = KEYEVENTF_UNICODE;
        key[1].ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
        if (SendInput(2, key, sizeof(INPUT)) != 2) return 1;
        Sleep(20);
    }
    return 0;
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
    if (command == L"focus" && argc == 3) return focus_window(argv[2]);
    if (command == L"link" && argc == 3) return read_link(argv[2]);
    if (command == L"wait-programs-end" && argc == 2) return wait_programs_end();
    if (command == L"ui-list" && argc == 3) return ui_list(argv[2]);
    if (command == L"ui-click" && argc == 5) return ui_click(argv[2], argv[3], argv[4]);
    if (command == L"ui-value" && argc == 4) return ui_value(argv[2], argv[3]);
    if (command == L"type" && argc == 3) return type_text(argv[2]);
    if (command == L"wait-text" && argc == 4) return wait_text(argv[2], argv[3]);
    if (command == L"credential-write" && argc == 4) return write_credential(argv[2], argv[3]);
    if (command == L"credential-read" && argc == 3) return read_credential(argv[2]);
    std::fprintf(stderr,
                 "usage: win_probe windows | wait-window TITLE | close TITLE | focus TITLE |\n"
                 "       link FILE.lnk |\n"
                 "       wait-programs-end |\n"
                 "       credential-write TARGET VALUE | credential-read TARGET\n");
    return 2;
}
