/*
 * Keeps the API key as a generic credential in the Windows Credential Manager, and supplies the
 * system key store on this platform. The key travels as raw bytes with an explicit length, and
 * both the buffer Windows returns and the local copy made for writing are zeroed after use. A
 * missing credential counts as an empty key when loading and as success when removing. Other
 * errors become text through describe(), from a code fetched with GetLastError() right after the
 * failing call.
 */
#include "settings/credential_manager_key_store.h"

#include <windows.h>
// After windows.h, which it needs.
#include <wincred.h>

#include <string_view>

#include "settings/system_key_store.h"

namespace batchtool {
namespace {

constexpr const wchar_t* COMMENT = L"Veltaris' Batch Tool API key";
constexpr const wchar_t* USER_NAME = L"api_key";

// Windows' text for an error code, without the line end it carries.
std::string system_message(DWORD code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER, Windows allocates the text and stores its address through the buffer
    // argument, hence the cast; LocalFree must release it. IGNORE_INSERTS leaves placeholders such
    // as %1 alone, since no arguments are passed for them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (length > 0 && text != nullptr) {
        // The first call only measures the UTF-8 size and the second fills the string. Passing the
        // length keeps a terminating null out of the count.
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr,
                                              0, nullptr, nullptr);
        message.resize(static_cast<std::size_t>(bytes));
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), message.data(), bytes,
                            nullptr, nullptr);
    }
    if (text != nullptr) LocalFree(text);
    // Drops the closing full stop as well: "Access is denied.\r\n" becomes "Access is denied".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    if (message.empty()) message = "error " + std::to_string(code);
    return message;
}

std::string describe(DWORD code) { return "credential store: " + system_message(code); }

class CredentialManagerKeyStore final : public KeyStore {
  public:
    CredentialManagerKeyStore(std::wstring target, std::chrono::milliseconds time_limit)
        : target_(std::move(target)), time_limit_(time_limit) {}

    std::chrono::milliseconds time_limit() const override { return time_limit_; }

    Result<std::string> load() override {
        PCREDENTIALW credential = nullptr;
        if (!CredReadW(target_.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
            const DWORD error = GetLastError();
            if (error == ERROR_NOT_FOUND) return std::string();
            return failure(describe(error));
        }
        std::string key(reinterpret_cast<const char*>(credential->CredentialBlob),
                        credential->CredentialBlobSize);
        // Must come before CredFree, after which the buffer may no longer be touched. The key has
        // been copied out by then.
        SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
        CredFree(credential);
        return key;
    }

    Status save(std::string_view key) override {
        // The credential needs a writable pointer, so the key is copied; the copy can then be
        // wiped. It must outlive CredWriteW, because the structure only points at it.
        std::string blob(key);
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target_.data();
        credential.Comment = const_cast<wchar_t*>(COMMENT);
        credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
        // Kept across logons, on this machine only: the key is not roamed.
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        credential.UserName = const_cast<wchar_t*>(USER_NAME);
        const bool stored = CredWriteW(&credential, 0) != FALSE;
        // Fetched before the wipe and the building of the message, as later calls could change the
        // thread's last error.
        const DWORD error = stored ? 0 : GetLastError();
        SecureZeroMemory(blob.data(), blob.size());
        if (!stored) return failure(describe(error));
        return {};
    }

  private:
    std::wstring target_;
    std::chrono::milliseconds time_limit_;
};

}  // namespace

std::unique_ptr<KeyStore> make_credential_manager_key_store(std::wstring target,
                                                            std::chrono::milliseconds time_limit) {
    return std::make_unique<CredentialManagerKeyStore>(std::move(target), time_limit);
}

Status remove_credential(const std::wstring& target) {
    if (CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) return {};
    const DWORD error = GetLastError();
    if (error == ERROR_NOT_FOUND) return {};
    return failure(describe(error));
}

std::unique_ptr<KeyStore> make_system_key_store(std::chrono::milliseconds time_limit) {
    return make_credential_manager_key_store(CREDENTIAL_TARGET, time_limit);
}

}  // namespace batchtool
