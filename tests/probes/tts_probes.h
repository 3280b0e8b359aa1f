#pragma once

#include <cstddef>
#include <mutex>
#include <optional>

#include "tts/batch_run.h"
#include "tts/generations.h"

namespace batchtool {

// Where a batch run's thread stands, for tests that check that nothing more
// is sent while it waits, and whether it has ended.
class BatchRunProbe {
  public:
    // While the run's thread waits (at the pause, for room for another row,
    // or for a row's turn): the rows of the run it had sent, and nothing more
    // is sent until it goes on. nullopt while it goes on. Any thread.
    static std::optional<std::size_t> waiting_with_sent(const BatchRun& run) {
        return run.wait_.rows_sent_while_waiting();
    }
    // run() has returned. Any thread.
    static bool ended(const BatchRun& run) { return run.ended_.load(); }
};

class GenerationsProbe {
  public:
    // BatchRunProbe::waiting_with_sent() of the newest run under way; nullopt
    // when none is. Any thread.
    static std::optional<std::size_t> batch_waiting_with_sent(const Generations& generations) {
        const std::lock_guard lock(generations.mutex_);
        if (generations.runs_.empty()) return std::nullopt;
        return BatchRunProbe::waiting_with_sent(*generations.runs_.back());
    }
};

}  // namespace batchtool
