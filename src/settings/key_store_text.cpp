#include "settings/key_store.h"

namespace batchtool {

// Shared by every platform's store, so that a call past the limit reads the
// same everywhere.
std::string no_answer_description(std::chrono::milliseconds limit) {
    const std::string limit_text = limit.count() % 1000 == 0
                                       ? std::to_string(limit.count() / 1000) + " s"
                                       : std::to_string(limit.count()) + " ms";
    return "credential store: no answer within " + limit_text +
           " (a locked keyring may be waiting to be unlocked)";
}

}  // namespace batchtool
