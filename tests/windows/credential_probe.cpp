// A process of its own for the credential store's tests: it saves, loads or
// removes a credential through the program's Credential Manager store and
// writes what it got into a file.
//   credential_probe save TARGET KEY OUT
//   credential_probe load TARGET OUT      (OUT: "key:" and the key, or "failed:" and why)
//   credential_probe remove TARGET OUT
#include <windows.h>

#include <fstream>
#include <string>

#include "settings/credential_manager_key_store.h"

namespace {

std::wstring wide(const std::string& text) {
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

}  // namespace

// The manifest makes the arguments UTF-8.
int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string command = argv[1];
    const std::wstring target = wide(argv[2]);
    std::ofstream out(argv[argc - 1], std::ios::binary);
    auto store = batchtool::make_credential_manager_key_store(target);
    if (command == "save" && argc == 5) {
        const batchtool::Status saved = store->save(argv[3]);
        out << (saved ? std::string("saved") : "failed:" + saved.error());
    } else if (command == "load") {
        const batchtool::Result<std::string> key = store->load();
        out << (key ? "key:" + *key : "failed:" + key.error());
    } else if (command == "remove") {
        const batchtool::Status removed = batchtool::remove_credential(target);
        out << (removed ? std::string("removed") : "failed:" + removed.error());
    } else {
        return 2;
    }
    return out ? 0 : 1;
}
