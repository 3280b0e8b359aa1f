#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "settings/key_store.h"

namespace batchtool {

// The entry the program keeps its key under in the Windows Credential
// Manager: a generic credential, shown under "Windows Credentials".
inline constexpr const wchar_t* CREDENTIAL_TARGET = L"Veltaris Batch Tool/api_key";

// The Windows Credential Manager (CredReadW/CredWriteW): the key as the UTF-8
// bytes of a generic credential named `target`, kept for this user on this
// machine (its comment: "Veltaris' Batch Tool API key"). Failures carry
// Windows' own description. Its calls answer at once; `time_limit` is what
// its callers wait, as for every store.
std::unique_ptr<KeyStore> make_credential_manager_key_store(
    std::wstring target = CREDENTIAL_TARGET,
    std::chrono::milliseconds time_limit = KEY_STORE_TIME_LIMIT);

// Removes the credential `target`; one that is not there is no failure.
Status remove_credential(const std::wstring& target);

}  // namespace batchtool
