#include "tts/rows_in_flight.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace batchtool {

// Threads that send rows' requests, made as they are needed: one more only
// when every one is busy, so there are never more of them, nor of their
// connections (each thread keeps its own), than rows were ever out at once.
// They live as long as the run.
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
        for (std::thread& thread : threads_) thread.join();
    }

    std::size_t count() const { return threads_.size(); }

    // `rows_out` counts the rows whose job has not ended, this one included:
    // a worker whose job has just let the next row go is about to be idle,
    // and is not replaced by a new one.
    void run(std::function<void()> job, std::size_t rows_out) {
        std::unique_lock lock(mutex_);
        jobs_.push_back(std::move(job));
        if (idle_ < jobs_.size() && threads_.size() < rows_out) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // No thread to spare: a busy worker takes the job when it is
                // free, or, with none at all, the caller does it now.
                if (threads_.empty()) {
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
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool closing_ = false;
};

RowsInFlight::RowsInFlight(GenerationHost& host, const BatchPacing& pacing,
                           std::function<void(const std::string& text)> advance)
    : host_(host), advance_(std::move(advance)), limit_(pacing),
      workers_(std::make_unique<RowWorkers>()) {}

template <class Ready>
void RowsInFlight::wait_reporting(std::unique_lock<std::mutex>& lock, Ready ready) {
    for (;;) {
        report_done(lock);
        if (failure_ || ready()) return;
        changed_.wait(lock);
    }
}

RowsInFlight::~RowsInFlight() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return unfinished_ == 0; });
}

void RowsInFlight::wait_for_room() {
    std::unique_lock lock(mutex_);
    // Rows waiting out a busy reply go again before any new row.
    wait_reporting(lock, [this] {
        return in_flight_ + waiting_ < limit_.limit() && rows_.size() < kMostRowsAhead;
    });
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
    changed_.wait(lock, [this] { return unfinished_ == 0; });
    return failure_;
}

std::optional<RowFailure> RowsInFlight::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

void RowsInFlight::add_report(std::string text, std::string counted) {
    auto row = std::make_shared<Row>();
    row->report = std::move(text);
    row->text = std::move(counted);
    row->done = true;
    std::unique_lock lock(mutex_);
    if (failure_) return;
    rows_.push_back(std::move(row));
    report_done(lock);
}

void RowsInFlight::send(RowRequest request, std::string filename, std::string text,
                        std::string output_directory) {
    auto row = std::make_shared<Row>();
    row->filename = std::move(filename);
    row->text = std::move(text);
    row->target = std::filesystem::path(output_directory) / with_wav(row->filename);
    std::size_t rows_out = 0;
    {
        std::lock_guard lock(mutex_);
        row->epoch = limit_.epoch();
        rows_.push_back(row);
        ++in_flight_;
        rows_out = ++unfinished_;
    }
    workers_->run([this, row, request = std::move(request),
                  output_directory = std::move(output_directory)] {
        std::optional<RowOutcome> outcome;
        try {
            outcome.emplace(request_row(
                host_, request, row->filename, row->text, output_directory,
                FolderSync::by_caller,
                [this, &row](const BusyWait& wait) { on_busy(row, wait); },
                [this, &row] { before_retry(row); }));
            // Synced here, so that the rename in turn has no wait left.
            if (outcome->written) outcome->written->file.sync_content();
        } catch (const std::exception& e) {
            outcome.emplace(RowOutcome{
                .failure_text =
                    "Error generating audio for row " + row->filename + ": " + e.what()});
        }
        {
            std::lock_guard lock(mutex_);
            if (outcome->replied) limit_.on_reply();
            row->outcome.emplace(std::move(*outcome));
            row->done = true;
            // A failure that escaped during a wait left the row waiting.
            --(row->waiting ? waiting_ : in_flight_);
            --unfinished_;
        }
        changed_.notify_all();
    }, rows_out);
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
    if (failure_) return;
    std::string text = row_wait_text(wait, row->filename);
    if (!rows_.empty() && rows_.front() == row) {
        host_.show_result(text);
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
// come between two of them.
void RowsInFlight::report_done(std::unique_lock<std::mutex>&) {
    while (!failure_ && !rows_.empty()) {
        Row& row = *rows_.front();
        for (const std::string& text : row.waits) host_.show_result(text);
        row.waits.clear();
        if (!row.done) return;
        if (!row.outcome) {
            host_.show_result(row.report);
        } else if (row.outcome->failure) {
            // Ends the run; the rows after it are dropped as a run one
            // row at a time would never have sent them.
            failure_ = row.outcome->failure;
            rows_.clear();
            return;
        } else if (row.outcome->written) {
            commit_and_report(host_, row.outcome->written->file, row.filename, row.text);
        } else {
            host_.show_result(row.outcome->failure_text);
        }
        advance_(row.text);
        rows_.pop_front();
    }
}

}  // namespace batchtool
