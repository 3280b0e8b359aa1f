#include "tts/rows_in_flight.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "common/executor.h"
#include "common/file_io.h"
#include "service/voice_service.h"

namespace batchtool {

// Threads that send rows' requests, made as they are needed: one more only
// when every one is busy, so there are never more of them, nor of their
// connections (each thread keeps its own), than rows were ever out at once.
// They live as long as the run, which joins them at its end.
class RowsInFlight::RowWorkers final {
  public:
    RowWorkers() = default;
    RowWorkers(const RowWorkers&) = delete;
    RowWorkers& operator=(const RowWorkers&) = delete;

    ~RowWorkers() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        ready_.notify_all();
        threads_.join();
    }

    std::size_t count() const { return started_; }

    // `rows_out` counts the rows whose job has not ended, this one included:
    // a worker whose job has just let the next row go is about to be idle,
    // and is not replaced by a new one.
    void run(std::function<void()> job, std::size_t rows_out) {
        std::unique_lock lock(mutex_);
        jobs_.push_back(std::move(job));
        if (idle_ < jobs_.size() && started_ < rows_out) {
            if (threads_.start("batch-row", [this] { work(); })) {
                ++started_;
            } else {
                // No thread to spare: a busy worker takes the job when it is
                // free, or, with none at all, the caller does it now.
                if (started_ == 0) {
                    std::function<void()> now = std::move(jobs_.front());
                    jobs_.pop_front();
                    lock.unlock();
                    now();
                    return;
                }
            }
        }
        lock.unlock();
        ready_.notify_one();
    }

  private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            ready_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
            --idle_;
            if (jobs_.empty()) return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::size_t started_ = 0;
    std::size_t idle_ = 0;
    bool closing_ = false;
    Executor threads_{nullptr};  // last: its threads use everything above
};

RowsInFlight::RowsInFlight(const VoiceService& service, RowSink& sink, BatchWait& wait,
                           const BatchPacing& pacing,
                           std::function<void(const std::string& text)> advance)
    : service_(service),
      sink_(sink),
      wait_(wait),
      advance_(std::move(advance)),
      limit_(pacing),
      read_ahead_(std::max<std::size_t>(pacing.most, 1)),
      workers_(std::make_unique<RowWorkers>()) {}

template <class Ready>
void RowsInFlight::wait_reporting(std::unique_lock<std::mutex>& lock, Ready ready) {
    for (;;) {
        report_done(lock);
        if (failure_ || closed_ || ready()) return;
        wait_.waits(sent_);
        changed_.wait(lock);
        wait_.goes_on();
    }
}

RowsInFlight::~RowsInFlight() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return unfinished_ == 0; });
}

void RowsInFlight::wait_for_room() {
    std::unique_lock lock(mutex_);
    // Rows waiting out a busy reply go again before any new row. No more
    // rows are sent ahead of the first unreported one than may be out at
    // once at the most, so that a change of the fields reaches every row
    // taken after it, and a long wait holds back few finished rows.
    wait_reporting(lock, [this] {
        return in_flight_ + waiting_ < limit_.limit() && unreported_sent_ < read_ahead_ &&
               rows_.size() < kMostRowsAhead;
    });
}

std::size_t RowsInFlight::sent() const {
    const std::lock_guard lock(mutex_);
    return sent_;
}

void RowsInFlight::wait_for(const std::filesystem::path& target) {
    std::unique_lock lock(mutex_);
    wait_reporting(lock, [&] {
        return std::none_of(rows_.begin(), rows_.end(),
                            [&](const auto& row) { return row->target == target; });
    });
}

std::optional<RowFailure> RowsInFlight::finish() {
    std::unique_lock lock(mutex_);
    wait_reporting(lock, [this] { return rows_.empty(); });
    // After a failure the rows behind it still come in, and are put in
    // place in turn.
    changed_.wait(lock, [this, &lock] {
        report_done(lock);
        return unfinished_ == 0;
    });
    report_done(lock);
    return failure_;
}

std::optional<RowFailure> RowsInFlight::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

bool RowsInFlight::stopped() const {
    std::lock_guard lock(mutex_);
    return failure_ || closed_;
}

bool RowsInFlight::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void RowsInFlight::add_report(std::string text, std::string counted) {
    auto row = std::make_shared<Row>();
    row->report = std::move(text);
    row->text = std::move(counted);
    row->done = true;
    std::unique_lock lock(mutex_);
    if (failure_ || closed_) return;
    rows_.push_back(std::move(row));
    report_done(lock);
}

void RowsInFlight::send(RowRequest request, std::string filename, std::string text,
                        std::string output_directory) {
    auto row = std::make_shared<Row>();
    row->filename = std::move(filename);
    row->text = std::move(text);
    row->target = std::filesystem::path(output_directory) / with_wav(row->filename);
    row->output_directory = std::move(output_directory);
    row->sent = true;
    std::size_t rows_out = 0;
    {
        std::lock_guard lock(mutex_);
        if (failure_ || closed_) return;
        row->epoch = limit_.epoch();
        rows_.push_back(row);
        ++in_flight_;
        ++unreported_sent_;
        ++sent_;
        rows_out = ++unfinished_;
    }
    workers_->run([this, row, request = std::move(request)] { job(row, request); }, rows_out);
}

void RowsInFlight::job(const RowPtr& row, const RowRequest& request) {
    std::optional<RowOutcome> outcome;
    bool writing = false;
    bool lost = false;
    try {
        const Result<std::string> reply = service_.text_to_speech(
            request.voice_id, request.key, row->text, request.model_id,
            [this, &row](const BusyWait& wait) { on_busy(row, wait); },
            [this, &row] { before_retry(row); });
        if (!reply) {
            outcome.emplace(request_failed(row->filename, reply.error()));
        } else {
            {
                std::lock_guard lock(mutex_);
                // The close has already swept the part files: one written
                // now would stay behind.
                lost = closing_;
                writing = !lost;
                if (writing) ++writing_;
            }
            if (writing) {
                outcome.emplace(
                    write_row(*reply, row->filename, row->output_directory, FolderSync::by_caller));
                // Synced here, so that the rename in turn has no wait left.
                if (outcome->written) outcome->written->file.sync_content();
            } else {
                outcome.emplace(RowOutcome{.replied = true});
            }
        }
    } catch (const std::exception& e) {
        outcome.emplace(request_failed(row->filename, e.what()));
    }
    {
        std::lock_guard lock(mutex_);
        if (writing) --writing_;
        if (outcome->replied) limit_.on_reply();
        row->outcome.emplace(std::move(*outcome));
        row->lost = lost;
        row->done = true;
        // A failure that escaped during a wait left the row waiting.
        --(row->waiting ? waiting_ : in_flight_);
        --unfinished_;
    }
    changed_.notify_all();
}

void RowsInFlight::keep_delivered() {
    std::unique_lock lock(mutex_);
    if (closed_) return;
    closing_ = true;
    changed_.wait(lock, [this] { return writing_ == 0; });
    // The run will not get to sync the folders of what is put in place now.
    std::vector<std::filesystem::path> folders;
    for (const RowPtr& row : rows_) {
        if (row->done && row->outcome && row->outcome->written &&
            std::find(folders.begin(), folders.end(), row->output_directory) == folders.end())
            folders.emplace_back(row->output_directory);
    }
    // In row order up to the first one still out, as usual.
    report_done(lock);
    closed_ = true;
    // After it, every written row, without a report: the log and the
    // progress go on in row order or not at all.
    for (auto it = rows_.begin(); it != rows_.end();) {
        Row& row = **it;
        if (!row.done) {
            ++it;
            continue;
        }
        if (row.outcome && row.outcome->written) put_in_place_unreported(row);
        if (row.sent) --unreported_sent_;
        it = rows_.erase(it);
    }
    lock.unlock();
    changed_.notify_all();
    for (const auto& folder : folders) sync_folder(folder);
}

// A busy reply to a row's request, on its worker: the limit learns of it,
// the row gives up its place while it waits, and the wait is told now
// when the row is the first one unreported, or in turn otherwise.
void RowsInFlight::on_busy(const RowPtr& row, const BusyWait& wait) {
    std::lock_guard lock(mutex_);
    limit_.on_busy(row->epoch, in_flight_);
    --in_flight_;
    ++waiting_;
    row->waiting = true;
    changed_.notify_all();
    if (failure_ || closed_) return;
    std::string text = row_wait_text(wait, row->filename);
    if (!rows_.empty() && rows_.front() == row) {
        sink_.show_result(text);
    } else {
        row->waits.push_back(std::move(text));
    }
}

// After a row's wait: it goes again once the limit has room for it.
void RowsInFlight::before_retry(const RowPtr& row) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return in_flight_ < limit_.limit(); });
    --waiting_;
    ++in_flight_;
    row->waiting = false;
    row->epoch = limit_.epoch();
}

// Reports the finished rows at the front, in turn, and then the waits
// of the row that is first from then on. Reports only post to the UI
// thread; they are made under the lock so that a worker's wait cannot
// come between two of them. Once the run has stopped, finished rows are
// put in place in turn without a report.
void RowsInFlight::report_done(std::unique_lock<std::mutex>&) {
    while (!rows_.empty()) {
        const RowPtr front = rows_.front();
        Row& row = *front;
        const bool stopped = failure_ || closed_;
        if (!stopped) {
            for (const std::string& text : row.waits) sink_.show_result(text);
            row.waits.clear();
        }
        // A reply that came after the close began was not written: a gap.
        if (!row.done || (row.lost && !stopped)) return;
        if (row.sent) --unreported_sent_;
        rows_.pop_front();
        if (stopped) {
            if (row.outcome && row.outcome->written) put_in_place_unreported(row);
            continue;
        }
        if (!row.outcome) {
            sink_.show_result(row.report);
        } else if (row.outcome->failure) {
            // Ends the run: no more rows are sent, and those sent after it
            // are put in place as they come, with no report.
            failure_ = row.outcome->failure;
            continue;
        } else if (row.outcome->written) {
            commit_and_report(sink_, row.outcome->written->file, row.filename, row.text, clock_);
        } else {
            sink_.show_result(row.outcome->failure_text);
        }
        advance_(row.text);
    }
}

void RowsInFlight::put_in_place_unreported(Row& row) {
    (void)put_in_place(row.outcome->written->file, clock_);
    row.outcome->written.reset();
}

}  // namespace batchtool
