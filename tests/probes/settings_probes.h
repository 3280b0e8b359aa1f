#pragma once

#include "settings/api_key_settings.h"
#include "settings/key_store_calls.h"

namespace batchtool {

// What tests read of the credential store's calls to wait until every answer
// is back on the UI thread.
class KeyStoreCallsProbe {
  public:
    // Calls started by load() and save() whose thread has not yet handed its
    // answer back, those given up included. UI thread.
    static int calls_out(const KeyStoreCalls& calls) { return calls.calls_out_; }
};

// What tests read of the key's rules: where the start-up's load stands and
// the store calls still out.
class ApiKeySettingsProbe {
  public:
    static StartUpKeyLoad start_up_load(const ApiKeySettings& settings) {
        return settings.start_up_load_;
    }
    static int calls_out(const ApiKeySettings& settings) {
        return KeyStoreCallsProbe::calls_out(*settings.calls_);
    }
};

}  // namespace batchtool
