#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "tts/batch_wait.h"
#include "tts/generation_fields.h"
#include "tts/generation_sink.h"
#include "tts/in_flight_limit.h"

namespace batchtool {

class RowsInFlight;

// What every batch run shares: the pause flag, which serves every run and
// which only the pause control changes, and the two character counters,
// which each run sets afresh at its start (also while another goes on) and
// to which every run adds, one atomic step at a time.
class BatchControls final {
  public:
    // Flips the pause flag and wakes the runs waiting on it; whether they are
    // paused now.
    bool toggle_pause();
    bool paused() const { return paused_.load(); }
    // Waits while the runs are paused; returns at the resume, or at a
    // wake_all() once `give_up` holds.
    void wait_while_paused(const std::function<bool()>& give_up);
    // Wakes every run waiting at the pause, to look at its `give_up` again.
    void wake_all();

    std::atomic<std::int64_t> total_chars{0};
    std::atomic<std::int64_t> processed_chars{0};

  private:
    std::atomic<bool> paused_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
};

// One CSV batch run: the picker, the whole file read, then the rows in file
// order. Several rows may have their request out at once (as the pacing and
// the service allow, in the run's RowsInFlight and its pool); what the sink
// hears of the rows comes in file order all the same. The fields are read
// as each row comes up. Its owner starts run() on a worker and may close()
// it from the UI thread at any time.
class BatchRun final {
  public:
    BatchRun(RowParts parts, BatchSink& sink, BatchControls& controls, BatchPacing pacing = {});
    BatchRun(const BatchRun&) = delete;
    BatchRun& operator=(const BatchRun&) = delete;

    // The whole run, on the calling thread; returns at its end.
    void run();

    // For the close sequence, from any thread but the run's own: each row
    // whose audio has arrived is put in place at once (reported as usual up
    // to the first row still out, without a report after it), and nothing
    // more is sent or told; replies that come later are not written. A run
    // at the pause, or not yet at its rows, ends without sending. Waits only
    // for files being written, never for the service.
    void close();

  private:
    // Tests read where the run's thread stands through it (tests/probes).
    friend class BatchRunProbe;

    void generate();
    // Tells the sink unless the run has been closed; nothing is told once
    // close() has returned.
    void tell(const std::function<void()>& telling);
    // The rows' RowsInFlight, reachable by close() while the rows go; false
    // when the run was closed before its rows began.
    bool attach(RowsInFlight* rows);
    void forget_rows();

    RowParts parts_;
    BatchSink& sink_;
    BatchControls& controls_;
    BatchPacing pacing_;
    BatchWait wait_;
    std::atomic<bool> ended_{false};  // run() has returned

    std::mutex mutex_;  // held while the run tells, and while it is closed
    std::atomic<bool> closed_{false};
    RowsInFlight* rows_ = nullptr;
};

}  // namespace batchtool
