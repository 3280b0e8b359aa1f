/*
 * Adapts the number of requests out at once to the service's answers, climbing by one per reply
 * and falling back on a busy one.
 */
#include "tts/in_flight_limit.h"

#include <algorithm>

namespace batchtool {

InFlightLimit::InFlightLimit(BatchPacing pacing)
    : pacing_(pacing),
      limit_(std::clamp<std::size_t>(pacing.first, 1, std::max<std::size_t>(pacing.most, 1))),
      ceiling_(std::max<std::size_t>(pacing.most, 1)) {}

void InFlightLimit::on_reply() {
    if (limit_ < ceiling_) {
        ++limit_;
        return;
    }
    if (ceiling_ < pacing_.most && ++replies_at_ceiling_ >= pacing_.replies_before_probe) {
        ++ceiling_;
        ++limit_;
        replies_at_ceiling_ = 0;
    }
}

// With 8 out at limit 8 and `most` 8, a busy reply sets the ceiling to 7 and the limit to 4; three
// replies regain 7.
bool InFlightLimit::on_busy(std::size_t sent_epoch, std::size_t in_flight) {
    if (sent_epoch != epoch_) return false;
    ceiling_ = std::clamp<std::size_t>(in_flight > 0 ? in_flight - 1 : 1, 1,
                                       std::max<std::size_t>(pacing_.most, 1));
    limit_ = std::min(std::max<std::size_t>(limit_ / 2, 1), ceiling_);
    replies_at_ceiling_ = 0;
    ++epoch_;
    return true;
}

}  // namespace batchtool
