/*
 * Repeats a request while its reply is busy, telling the observer and pausing before each new
 * attempt. The pause comes from the reply's own head or, without a Retry-After, from the policy's
 * back-off.
 */
#include "service/busy_retry.h"

#include <algorithm>
#include <thread>

namespace batchtool {

bool is_busy_status(long status) { return status == 429 || status == 503; }

std::chrono::seconds busy_wait_before(const BusyRetry& policy,
                                      std::optional<std::chrono::seconds> retry_after, int retry) {
    // clamp() needs an upper bound not below its lower one, so a negative limit counts as zero.
    const std::chrono::seconds longest = std::max(policy.longest_wait, std::chrono::seconds(0));
    if (retry_after) return std::clamp(*retry_after, std::chrono::seconds(0), longest);
    std::chrono::seconds wait = std::max(policy.first_backoff, std::chrono::seconds(0));
    // With a first back-off of 2 s and a limit of 30 s the waits are 2, 4, 8, 16 and 30; doubling
    // ends at the limit.
    for (int i = 1; i < retry && wait < longest; ++i) wait *= 2;
    return std::min(wait, longest);
}

std::string busy_wait_text(const BusyWait& wait, std::string_view doing) {
    return "The voice service asked to wait (HTTP " + std::to_string(wait.status) +
           "): " + std::string(doing) + " again in " + std::to_string(wait.wait.count()) + " s.";
}

Result<std::string> until_not_busy(const BusyRetry& policy, const BusyObserver& on_busy,
                                   const BeforeRetry& before_retry, const RequestAttempt& attempt) {
    for (int retry = 1;; ++retry) {
        ReplyHead head;
        Result<std::string> reply = attempt(head);
        // With 3 retries the fourth busy reply is returned as it is.
        if (reply || !is_busy_status(head.status) || retry > policy.retries) return reply;
        const BusyWait wait{head.status, busy_wait_before(policy, head.retry_after, retry), retry};
        if (on_busy) on_busy(wait);
        const std::chrono::milliseconds pause = wait.wait;
        if (policy.sleep) {
            policy.sleep(pause);
        } else {
            std::this_thread::sleep_for(pause);
        }
        if (before_retry) before_retry();
    }
}

}  // namespace batchtool
