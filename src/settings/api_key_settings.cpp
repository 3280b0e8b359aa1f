/*
 * Decides where the API key comes from and when the settings file may drop its copy. A load asks
 * the store through KeyStoreCalls; a stored key fills the field, otherwise the key file's key, or
 * the text already in the field, is saved to the store. A key taken from the store or a successful
 * save sets key_in_store_, which makes first_line_to_save() return nothing. The load notices a
 * field write made meanwhile by comparing writes_, so it relies on field_written() being called
 * for such writes.
 */
#include "settings/api_key_settings.h"

#include "common/text.h"
#include "settings/config_file.h"
#include "settings/key_store.h"
#include "settings/key_store_calls.h"
#include "settings/system_key_store.h"

namespace batchtool {

ApiKeySettings::ApiKeySettings(std::shared_ptr<KeyStore> store, KeyField field)
    : calls_(std::make_unique<KeyStoreCalls>(store ? std::move(store) : make_system_key_store())),
      field_(std::move(field)) {}

ApiKeySettings::~ApiKeySettings() = default;

void ApiKeySettings::read_from_settings(const ConfigContent& content) {
    if (!content.key.empty()) first_line_ = content.first_line;
}

std::string ApiKeySettings::first_line_to_save() const {
    return key_in_store_ ? std::string() : first_line_;
}

void ApiKeySettings::load_at_start_up(std::function<void(LoadOutcome)> done) {
    start_up_load_ = StartUpLoad::out;
    load([this, done = std::move(done)](LoadOutcome outcome) {
        // Set before the caller's callback runs, so the callback already sees the load as done.
        start_up_load_ = StartUpLoad::done;
        done(std::move(outcome));
    });
}

void ApiKeySettings::load(std::function<void(LoadOutcome)> done) {
    // Counts writes rather than comparing text: if this is 4 and one write happens before the
    // answer, writes_ is 5 and the load ends as superseded.
    const std::uint64_t writes_before = writes_;
    auto answered = [this, writes_before,
                     done = std::move(done)](Result<std::string> stored) mutable {
        LoadOutcome outcome;
        if (!stored) outcome.problem = stored.error();
        // The key field was written while the store was asked: what is there
        // now (typed by the user, say) is not replaced, and not saved either.
        if (writes_ != writes_before) {
            outcome.superseded = true;
            done(std::move(outcome));
            return;
        }
        if (stored && !stored->empty()) {
            key_in_store_ = true;
            field_.write(*stored);
            outcome.filled = true;
            done(std::move(outcome));
            return;
        }
        // An unreachable store counts as holding no key, so the key file is still read.
        const auto from_file = read_key_file(std::string(API_KEY_FILE));
        if (from_file && *from_file) {
            field_.write(**from_file);
            outcome.filled = true;
        }
        save_found_key(std::move(outcome), std::move(done));
    };
    calls_->load(std::move(answered),
                 [this](const Result<std::string>& stored) { take_late_key(stored); });
}

void ApiKeySettings::take_late_key(const Result<std::string>& stored) {
    // The load has already ended with a failure by now, and the key file may have filled the
    // field, so only a blank field takes the late key.
    if (!stored || stored->empty() || !trim(field_.text()).empty()) return;
    key_in_store_ = true;
    field_.write(*stored);
}

void ApiKeySettings::save_found_key(LoadOutcome outcome, std::function<void(LoadOutcome)> done) {
    // Read from the field, not from the file's result, so text that was there before the load is
    // saved too.
    std::string key(trim(field_.text()));
    if (key.empty()) {
        done(std::move(outcome));
        return;
    }
    save(std::move(key),
         [outcome = std::move(outcome), done = std::move(done)](Status saved) mutable {
             // A failed save replaces the load's own problem; a successful one leaves that problem
             // in place.
             if (!saved) outcome.problem = saved.error();
             done(std::move(outcome));
         });
}

void ApiKeySettings::save(std::string key, std::function<void(Status)> done) {
    calls_->save(std::move(key), [this, done = std::move(done)](Status saved) {
        if (saved) key_in_store_ = true;
        done(std::move(saved));
    });
}

Status ApiKeySettings::save_and_wait(const std::string& key) {
    Status saved = calls_->save_and_wait(key);
    // An empty key does not count as one held by the store. The flag is atomic because this runs
    // off the UI thread.
    if (saved && !key.empty()) key_in_store_ = true;
    return saved;
}

int ApiKeySettings::calls_out() const { return calls_->calls_out(); }

}  // namespace batchtool
