#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "service/service_config.h"

namespace batchtool {

// A busy reply (429 or 503) that the client waits out before it sends the
// request again.
struct BusyWait {
    long status = 0;
    std::chrono::seconds wait{0};
    int retry = 0;  // 1 before the first retry
};
// Told before each such wait, on the requesting thread.
using BusyObserver = std::function<void(const BusyWait&)>;
// Runs after each such wait, just before the request goes again; a caller
// that limits its requests out at once waits there for room.
using BeforeRetry = std::function<void()>;

// What a reply said besides its body: its status, and the wait it asked
// for in a Retry-After.
struct ReplyHead {
    long status = 0;
    std::optional<std::chrono::seconds> retry_after;
};

// Whether a reply status asks the client to come back later.
bool is_busy_status(long status);

// The wait before retry number `retry` (from 1): the Retry-After the service
// sent, when it sent one, else the policy's first back-off doubled for each
// retry before; never longer than the policy's longest wait.
std::chrono::seconds busy_wait_before(const BusyRetry& policy,
                                      std::optional<std::chrono::seconds> retry_after, int retry);

// "The voice service asked to wait (HTTP 429): {doing} again in 2 s." for the
// result line, e.g. with `doing` = "trying row take_1".
std::string busy_wait_text(const BusyWait& wait, std::string_view doing);

// One sending of a request: its reply, and its head filled in.
using RequestAttempt = std::function<Result<std::string>(ReplyHead& head)>;

// `attempt` made, and made again after a wait while the service answers that
// it is busy, as `policy` says; the last attempt's reply.
Result<std::string> until_not_busy(const BusyRetry& policy, const BusyObserver& on_busy,
                                   const BeforeRetry& before_retry, const RequestAttempt& attempt);

}  // namespace batchtool
