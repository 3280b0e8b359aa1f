#pragma once

#include <cstddef>

namespace batchtool {

// How many rows of a batch may have their request out at once. A service
// plan allows some number of requests at a time and answers one more with
// 429 Too Many Requests; a batch finds that number by itself.
struct BatchPacing {
    std::size_t first = 1;  // at the start of a run
    std::size_t most = 8;
    // Replies at a limit learnt from a busy reply before one more is tried,
    // since a plan's limit can rise (another program of the account ends).
    std::size_t replies_before_probe = 30;
};

// The limit itself: one more for every reply, up to `most` or to one below
// the number out when the service last said it was busy; halved when it says
// so. Several rows sent together are usually refused together: only the
// first busy reply of the rows sent under one limit cuts it.
class InFlightLimit final {
  public:
    explicit InFlightLimit(BatchPacing pacing = {});

    std::size_t limit() const { return limit_; }
    // Changes with every cut; a row notes it when it is sent.
    std::size_t epoch() const { return epoch_; }

    // A request came back with a reply that was not a busy one.
    void on_reply();
    // A busy reply to a request sent under `sent_epoch`, with `in_flight`
    // requests out, this one included. True when it cut the limit.
    bool on_busy(std::size_t sent_epoch, std::size_t in_flight);

  private:
    BatchPacing pacing_;
    std::size_t limit_;
    std::size_t ceiling_;
    std::size_t replies_at_ceiling_ = 0;
    std::size_t epoch_ = 0;
};

}  // namespace batchtool
