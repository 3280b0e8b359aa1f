#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"

namespace batchtool {

class KeyStore;
class KeyStoreCalls;
struct ConfigContent;

// The start-up's key load: waiting for the window's first show, out (the
// store asked, its outcome not yet applied), or done.
enum class StartUpKeyLoad { waiting, out, done };

// The API key's rules between the key field, the credential store and line 1
// of the settings file. The store is asked on threads of its own (see
// KeyStoreCalls) and answers on the UI thread; the window only shows what a
// call ended with. UI thread, except where said otherwise.
class ApiKeySettings final {
  public:
    // How the rules reach the key field: read its text, write it (a write
    // that must count as one, see field_written()).
    struct KeyField {
        std::function<std::string()> text;
        std::function<void(const std::string&)> write;
    };

    // No store: the desktop's Secret Service.
    ApiKeySettings(std::shared_ptr<KeyStore> store, KeyField field);
    ~ApiKeySettings();
    ApiKeySettings(const ApiKeySettings&) = delete;
    ApiKeySettings& operator=(const ApiKeySettings&) = delete;

    // What a load ended with: the credential store's failure, if there was
    // one, and whether a write of the key field made while the store was
    // asked (a key typed meanwhile) kept the field from being written.
    struct LoadOutcome {
        std::optional<std::string> problem;
        bool superseded = false;
        bool filled = false;  // the load wrote the field (whose write fetches the lists)
    };

    using StartUpLoad = StartUpKeyLoad;
    StartUpLoad start_up_load() const { return start_up_load_; }

    // Line 1 of the settings file as read; kept when it held a key. Until the
    // store is known to hold a key, the close writes it back unchanged, so a
    // key whose move into the store failed is not lost with the file's only
    // copy.
    void read_from_settings(const ConfigContent& content);
    // The line 1 to write on close: the program never writes a key that the
    // file did not hold, and drops it once the store holds one.
    std::string first_line_to_save() const;

    // Every write of the key field, from any source, is told here.
    void field_written() { ++writes_; }

    // Asks the store; its key fills the field unless the field was written
    // meanwhile. Without one, the key file's key (or the field's own) is
    // saved to the store. `done` runs once the load has ended. A store that
    // answers only after its time limit (a keyring unlocked late) still fills
    // the field with its key then, if the field is empty: a typed key is kept.
    void load(std::function<void(LoadOutcome)> done);
    // The start-up's load: load(), with start_up_load() following it.
    void load_at_start_up(std::function<void(LoadOutcome)> done);
    // Saves `key` to the store; `done` runs with the outcome.
    void save(std::string key, std::function<void(Status)> done);
    // Any thread but the UI thread: saves and waits, at most the store's limit.
    Status save_and_wait(const std::string& key);
    // Store calls whose answer has not yet come back to the UI thread, those
    // given up included.
    int calls_out() const;

  private:
    void save_found_key(LoadOutcome outcome, std::function<void(LoadOutcome)> done);
    void take_late_key(const Result<std::string>& stored);

    std::unique_ptr<KeyStoreCalls> calls_;
    KeyField field_;
    std::string first_line_;
    std::atomic<bool> key_in_store_{false};
    std::uint64_t writes_ = 0;
    StartUpLoad start_up_load_ = StartUpLoad::waiting;
};

}  // namespace batchtool
