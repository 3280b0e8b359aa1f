#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/busy_retry.h"
#include "tts/batch_wait.h"
#include "tts/generation.h"
#include "tts/generation_sink.h"
#include "tts/in_flight_limit.h"
#include "tts/row_steps.h"

namespace batchtool {

// A run's rows from their checks to their reports. Several rows may have
// their request out at once, as many as the InFlightLimit allows, each on a
// worker of its own; what the user sees of a row (its reports, its file put
// in place, its log entry, the progress) comes in row order all the same, so
// a run shows what one row at a time would have shown, only sooner. Executor
// write and sync each file beside its target; the rename comes in turn.
//
// No audio that has arrived is thrown away. When a row's failure ends the
// run, the rows after it are still put in place as their replies come, in
// row order, without a report. When the window closes (keep_delivered()),
// the rows are reported as usual up to the first one still out, the written
// rows after it are put in place without a report, and replies that come
// later are not written.
class RowsInFlight final {
  public:
    // Rows are sent to `service` and told to `sink`; `wait` says when the
    // run's thread waits here. `advance` runs after each reported row's last
    // report.
    RowsInFlight(const VoiceService& service, RowSink& sink, BatchWait& wait,
                 const BatchPacing& pacing, std::function<void(const std::string& text)> advance);

    // Every row sent is waited for (workers hold this object); rows not
    // reported by then are dropped, their files never put in place.
    ~RowsInFlight();

    RowsInFlight(const RowsInFlight&) = delete;
    RowsInFlight& operator=(const RowsInFlight&) = delete;

    // Waits, reporting the rows that finish meanwhile, until another row may
    // be sent, or the run has stopped.
    void wait_for_room();
    // Rows sent in the run so far.
    std::size_t sent() const;

    // Waits, reporting, until no row for `target` is still to be put in place.
    void wait_for(const std::filesystem::path& target);

    // Waits for every row sent and reports them all; the failure that ended
    // the run, if a row had one.
    std::optional<RowFailure> finish();

    std::optional<RowFailure> failure() const;
    // A row's failure has ended the run, or the window has closed: no more
    // rows are sent.
    bool stopped() const;
    // The window has closed: nothing more is shown.
    bool closed() const;

    // A row whose outcome is known without a request: `text` is shown in
    // turn, and `counted` counts as processed.
    void add_report(std::string text, std::string counted);

    // Sends a checked row; wait_for_room() has made room for it.
    void send(RowRequest request, std::string filename, std::string text,
              std::string output_directory);

    // For the close sequence, on the UI thread: puts every row whose audio
    // has arrived in place now and stops the run. Waits only for files
    // being written, never for the service.
    void keep_delivered();

  private:
    // Rows whose outcome is held back until the rows before them are
    // reported; past this many, the run waits rather than read ahead.
    static constexpr std::size_t kMostRowsAhead = 64;

    struct Row {
        std::string filename;
        std::string output_directory;       // of a row sent
        std::string text;                   // counted as processed; logged when saved
        std::filesystem::path target;       // empty for rows not sent
        std::string report;                 // the outcome of a row not sent
        std::vector<std::string> waits;     // busy waits told while rows before were out
        std::optional<RowOutcome> outcome;  // once a sent row is done
        std::size_t epoch = 0;
        bool waiting = false;  // out of the limit while it waits out a busy reply
        bool done = false;
        bool sent = false;
        bool lost = false;  // its reply came after the window closed, and was not written
    };
    using RowPtr = std::shared_ptr<Row>;
    // The threads the rows' requests go out on.
    class RowWorkers;

    template <class Ready>
    void wait_reporting(std::unique_lock<std::mutex>& lock, Ready ready);
    void on_busy(const RowPtr& row, const BusyWait& wait);
    void before_retry(const RowPtr& row);
    void report_done(std::unique_lock<std::mutex>& lock);
    // Puts a written row in place without a report.
    void put_in_place_unreported(Row& row);
    void job(const RowPtr& row, const RowRequest& request);

    const VoiceService& service_;
    RowSink& sink_;
    BatchWait& wait_;
    std::function<void(const std::string&)> advance_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    InFlightLimit limit_;
    std::deque<RowPtr> rows_;          // unreported, in row order
    std::size_t in_flight_ = 0;        // requests out now
    std::size_t waiting_ = 0;          // rows waiting out a busy reply
    std::size_t unfinished_ = 0;       // rows sent whose worker is not done
    std::size_t unreported_sent_ = 0;  // rows sent and not yet reported: at most the ceiling
    std::size_t writing_ = 0;          // rows whose reply is being written
    std::size_t sent_ = 0;             // rows sent in the run so far
    std::size_t read_ahead_;           // the in-flight ceiling
    bool closing_ = false;             // replies that come now are not written
    bool closed_ = false;
    std::optional<RowFailure> failure_;
    PutInPlaceClock clock_;
    // Last, so it is destroyed first: its threads use everything above.
    std::unique_ptr<RowWorkers> workers_;
};

}  // namespace batchtool
