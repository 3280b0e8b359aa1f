#include "tts/generation.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/csv_reader.h"
#include "common/file_io.h"
#include "common/text.h"
#include "service/catalogue.h"
#include "service/voice_service.h"
#include "tts/audio_file.h"

namespace batchtool {
namespace {

std::string with_wav(const std::string& name) {
    return name + ".wav";
}

// Longest name a file system takes for one folder entry (NAME_MAX on Linux).
constexpr std::size_t kLongestEntryName = 255;

// Why a typed name cannot become one file in the output folder, found before
// the paid request is sent; nullopt when it can. A NUL would cut the path
// short and save over another file; a "/" would reach into another folder.
std::optional<std::string> output_name_problem(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) {
        return "The file name cannot contain a NUL character.";
    }
    if (name.find('/') != std::string_view::npos) {
        return "The file name cannot contain \"/\"; choose the folder with \"Select Output "
               "Path\".";
    }
    if (with_wav(std::string(name)).size() > kLongestEntryName) {
        return "The file name is too long: with \".wav\" it may have at most " +
               std::to_string(kLongestEntryName) + " bytes.";
    }
    return std::nullopt;
}

bool exists_any(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace

void generate_audio(GenerationHost& host) {
    if (is_sts_model(host.model_text())) {
        host.show_warning("Warning",
                          "You have selected a language model containing 'sts'. Please select a "
                          "TTS compatible language model before generating text-to-speech audio.");
        return;
    }
    const std::string text = host.input_text();
    const std::string voice_name = host.voice_text();
    const std::string model_id = host.model_text();
    const std::string output_directory = host.output_path_text();
    std::string filename = host.output_filename_text();
    const std::string key(trim(host.key_text()));

    if (key.empty()) {
        host.show_result("Please enter your API key.");
        return;
    }
    if (const Status saved = host.save_api_key(key); !saved) {
        // The key stays in the field; the generation goes on with it.
        host.show_warning("Error", "The API key could not be saved: " + saved.error());
    }
    if (text.empty()) {
        host.show_result("Please enter some text.");
        return;
    }
    const std::string voice_id = host.voices().lookup(voice_name);
    if (voice_id.empty()) {
        host.show_result("Invalid voice selection.");
        return;
    }
    if (model_id.empty()) {
        host.show_result("Invalid model selection.");
        return;
    }
    if (output_directory.empty()) {
        // Refused before sending: the request costs the user service credit
        // and its reply would have no folder to go to.
        host.show_result("Please select an output path.");
        return;
    }
    if (filename.empty()) filename = "output_" + timestamp_text(host.now());
    if (const auto problem = output_name_problem(filename)) {
        host.show_result(*problem);
        return;
    }

    const Result<std::string> reply =
        host.service().text_to_speech(voice_id, key, text, model_id, [&](const BusyWait& wait) {
            host.show_result(busy_wait_text(wait, "trying"));
        });
    if (!reply) {
        host.show_result("Error generating audio: " + reply.error());
        return;
    }
    const auto saved = save_audio_file(*reply, output_directory, filename);
    if (!saved) {
        host.show_result("Error saving audio file: " + saved.error().description);
        return;
    }
    host.show_result("Audio file saved successfully!");
    host.update_log(with_wav(filename), text);
}

namespace {

// Puts a written row file in place and says how that went on the result
// line and, when saved, in the log.
void commit_and_report(GenerationHost& host, ReplacementFile& file, const std::string& filename,
                       const std::string& text) {
    if (const Status committed = file.commit(); !committed) {
        host.show_result("Error saving audio file: " + committed.error());
        return;
    }
    host.show_result("Audio file " + filename + ".wav saved successfully!");
    host.update_log(with_wav(filename), text);
}

// What a row that passed the row generation's checks sends.
struct RowRequest {
    std::string voice_id, key, model_id;
};

// The row generation's checks, in their order: the request to send, or the
// refusal to report, or the failure that ends a run.
struct RowCheck {
    std::optional<RowRequest> request;
    std::string refusal;
    std::optional<RowFailure> failure;
};

RowCheck check_row(GenerationHost& host, const std::string& filename,
                   const std::string& output_directory) {
    std::string key(trim(host.key_text()));
    if (key.empty()) return {.refusal = "Please enter your API key."};
    std::string voice_id = host.voices().lookup(host.voice_text());
    if (voice_id.empty()) return {.refusal = "Skipping row " + filename + ": Invalid voice selection."};
    std::string model_id = host.model_text();
    if (is_sts_model(model_id)) {
        return {.refusal =
                    "Skipping row " + filename + ": STS models are not allowed for TTS generation."};
    }
    if (output_directory.empty()) {
        // An empty output path names no folder to create, which ends the
        // caller's run; found before sending, since a request costs the user
        // service credit and its reply would have nowhere to go.
        return {.failure = RowFailure{
                    "no output folder is selected; choose one with \"Select Output Path\""}};
    }
    if (const auto problem = output_name_problem(filename)) {
        return {.refusal = "Skipping row " + filename + ": " + *problem};
    }
    return {.request = RowRequest{std::move(voice_id), std::move(key), std::move(model_id)}};
}

// What a sent row came to, before it is put in place and reported.
struct RowOutcome {
    std::optional<WrittenAudioFile> written;  // the rewrite, beside its target
    std::string failure_text;                 // shown instead when nothing was written
    std::optional<RowFailure> failure;        // ends a run
    bool replied = false;                     // the service sent audio
};

RowOutcome request_row(GenerationHost& host, const RowRequest& request,
                       const std::string& filename, const std::string& text,
                       const std::string& output_directory, FolderSync folder_sync,
                       const BusyObserver& on_busy, const BeforeRetry& before_retry = {}) {
    const Result<std::string> reply = host.service().text_to_speech(
        request.voice_id, request.key, text, request.model_id, on_busy, before_retry);
    if (!reply) {
        return {.failure_text = "Error generating audio for row " + filename + ": " + reply.error()};
    }
    auto written = write_audio_file(*reply, output_directory, filename, folder_sync);
    if (!written) {
        if (written.error().kind == SaveFailure::Kind::output_folder)
            return {.failure = RowFailure{written.error().description}, .replied = true};
        return {.failure_text = "Error saving audio file: " + written.error().description,
                .replied = true};
    }
    return {.written = std::move(*written), .replied = true};
}

std::string row_wait_text(const BusyWait& wait, const std::string& filename) {
    return busy_wait_text(wait, "trying row " + filename);
}

// Threads that send rows' requests, made as they are needed: one more only
// when every one is busy, so there are never more of them, nor of their
// connections (each thread keeps its own), than rows were ever out at once.
// They live as long as the run.
class RowWorkers final {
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

// A run's rows from their checks to their reports. Several rows may have
// their request out at once, as many as the InFlightLimit allows, each on a
// worker of its own; what the user sees of a row (its reports, its file put
// in place, its log entry, the progress) comes in row order all the same, so
// a run shows what one row at a time would have shown, only sooner. Workers
// write and sync each file beside its target; the rename comes in turn.
class RowsInFlight final {
public:
    // `advance` runs after each reported row's last report.
    RowsInFlight(GenerationHost& host, const BatchPacing& pacing,
                 std::function<void(const std::string& text)> advance)
        : host_(host), advance_(std::move(advance)), limit_(pacing) {}

    // Every row sent is waited for (workers hold this object); rows not
    // reported by then are dropped, their files never put in place.
    ~RowsInFlight() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return unfinished_ == 0; });
    }

    RowsInFlight(const RowsInFlight&) = delete;
    RowsInFlight& operator=(const RowsInFlight&) = delete;

    // Waits, reporting the rows that finish meanwhile, until another row may
    // be sent, or a reported row has ended the run.
    void wait_for_room() {
        std::unique_lock lock(mutex_);
        // Rows waiting out a busy reply go again before any new row.
        wait_reporting(lock, [this] {
            return in_flight_ + waiting_ < limit_.limit() && rows_.size() < kMostRowsAhead;
        });
    }

    // Waits, reporting, until no row for `target` is still to be put in place.
    void wait_for(const std::filesystem::path& target) {
        std::unique_lock lock(mutex_);
        wait_reporting(lock, [&] {
            return std::none_of(rows_.begin(), rows_.end(),
                                [&](const auto& row) { return row->target == target; });
        });
    }

    // Waits for every row sent and reports them all; the failure that ended
    // the run, if a row had one.
    std::optional<RowFailure> finish() {
        std::unique_lock lock(mutex_);
        wait_reporting(lock, [this] { return rows_.empty(); });
        changed_.wait(lock, [this] { return unfinished_ == 0; });
        return failure_;
    }

    std::optional<RowFailure> failure() const {
        std::lock_guard lock(mutex_);
        return failure_;
    }

    // A row whose outcome is known without a request: `text` is shown in
    // turn, and `counted` counts as processed.
    void add_report(std::string text, std::string counted) {
        auto row = std::make_shared<Row>();
        row->report = std::move(text);
        row->text = std::move(counted);
        row->done = true;
        std::unique_lock lock(mutex_);
        if (failure_) return;
        rows_.push_back(std::move(row));
        report_done(lock);
    }

    // Sends a checked row; wait_for_room() has made room for it.
    void send(RowRequest request, std::string filename, std::string text,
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
        workers_.run([this, row, request = std::move(request),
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

private:
    // Rows whose outcome is held back until the rows before them are
    // reported; past this many, the run waits rather than read ahead.
    static constexpr std::size_t kMostRowsAhead = 64;

    struct Row {
        std::string filename;
        std::string text;               // counted as processed; logged when saved
        std::filesystem::path target;   // empty for rows not sent
        std::string report;             // the outcome of a row not sent
        std::vector<std::string> waits;  // busy waits told while rows before were out
        std::optional<RowOutcome> outcome;  // once a sent row is done
        std::size_t epoch = 0;
        bool waiting = false;  // out of the limit while it waits out a busy reply
        bool done = false;
    };
    using RowPtr = std::shared_ptr<Row>;

    template <class Ready>
    void wait_reporting(std::unique_lock<std::mutex>& lock, Ready ready) {
        for (;;) {
            report_done(lock);
            if (failure_ || ready()) return;
            changed_.wait(lock);
        }
    }

    // A busy reply to a row's request, on its worker: the limit learns of it,
    // the row gives up its place while it waits, and the wait is told now
    // when the row is the first one unreported, or in turn otherwise.
    void on_busy(const RowPtr& row, const BusyWait& wait) {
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
    void before_retry(const RowPtr& row) {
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
    void report_done(std::unique_lock<std::mutex>&) {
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

    GenerationHost& host_;
    std::function<void(const std::string&)> advance_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    InFlightLimit limit_;
    std::deque<RowPtr> rows_;  // unreported, in row order
    std::size_t in_flight_ = 0;   // requests out now
    std::size_t waiting_ = 0;     // rows waiting out a busy reply
    std::size_t unfinished_ = 0;  // rows sent whose worker is not done
    std::optional<RowFailure> failure_;
    // Last, so it is destroyed first: its threads use everything above.
    RowWorkers workers_;
};

}  // namespace

std::expected<void, RowFailure> generate_audio_from_row(GenerationHost& host,
                                                        const std::string& filename,
                                                        const std::string& input_text,
                                                        const std::string& output_directory) {
    const RowCheck check = check_row(host, filename, output_directory);
    if (check.failure) return std::unexpected(*check.failure);
    if (!check.request) {
        host.show_result(check.refusal);
        return {};
    }
    RowOutcome outcome =
        request_row(host, *check.request, filename, input_text, output_directory,
                    FolderSync::each_file,
                    [&](const BusyWait& wait) { host.show_result(row_wait_text(wait, filename)); });
    if (outcome.failure) return std::unexpected(*outcome.failure);
    if (!outcome.written) {
        host.show_result(outcome.failure_text);
        return {};
    }
    commit_and_report(host, outcome.written->file, filename, input_text);
    return {};
}

void batch_generate(GenerationHost& host, const BatchPacing& pacing) {
    const std::optional<std::string> chosen = host.choose_csv_file();
    if (chosen && !chosen->empty()) {
        const Result<CsvRows> rows = read_csv_file(*chosen);
        if (!rows) {
            host.show_result("Error during batch generation: " + rows.error());
            return;
        }
        std::int64_t total = 0;
        for (const CsvRowView row : *rows) {
            if (row.size() >= 2) total += static_cast<std::int64_t>(count_code_points(row[1]));
        }
        host.total_chars().store(total);
        host.processed_chars().store(0);
        host.set_progress_maximum(total);

        // Each row's file is synced before its rename; the folders the run
        // wrote into are synced when it pauses and when it ends however it
        // ends, rather than after every row.
        std::vector<std::filesystem::path> written_folders;
        auto sync_written_folders = [&written_folders] {
            for (const auto& folder : written_folders) sync_folder(folder);
            written_folders.clear();
        };
        const struct SyncAtEnd {
            decltype(sync_written_folders)& sync;
            ~SyncAtEnd() { sync(); }
        } sync_at_end{sync_written_folders};

        auto advance = [&host](const std::string& text) {
            const std::int64_t length = static_cast<std::int64_t>(count_code_points(text));
            const std::int64_t processed = host.processed_chars().fetch_add(length) + length;
            host.update_progress(processed, host.total_chars().load());
        };
        auto end_run = [&host](const RowFailure& failure) {
            host.show_result("Error during batch generation: " + failure.description);
        };
        // Made after the folder sync, so its rows are all in place before
        // the folders are synced at the end.
        RowsInFlight in_flight(host, pacing, advance);

        for (const CsvRowView row : *rows) {
            // A row is taken only when it could be sent at once, so that its
            // fields are read as late as one row at a time would read them;
            // a pause lets the rows out finish and be reported first.
            for (;;) {
                in_flight.wait_for_room();
                if (!host.batch_paused().load() || in_flight.failure()) break;
                if (in_flight.finish()) break;
                sync_written_folders();
                host.batch_paused().wait(true);
            }
            if (in_flight.failure()) break;
            if (row.size() < 2) continue;
            const std::string name(row[0]);
            const std::string text(row[1]);
            if (!is_plain_file_name(name)) {
                in_flight.add_report("Skipping row '" + name +
                                         "': the file name must be a plain file name, without "
                                         "folders.",
                                     text);
                continue;
            }
            const std::string output_directory = host.output_path_text();
            const std::filesystem::path target =
                std::filesystem::path(output_directory) / with_wav(name);
            // A repeated name finds the first one's file in place.
            in_flight.wait_for(target);
            if (in_flight.failure()) break;
            if (exists_any(target)) {
                in_flight.add_report("Skipping " + with_wav(name) + ": File already exists.", text);
                continue;
            }
            RowCheck check = check_row(host, name, output_directory);
            if (check.failure) {
                const std::optional<RowFailure> earlier = in_flight.finish();
                end_run(earlier ? *earlier : *check.failure);
                return;
            }
            if (!check.request) {
                in_flight.add_report(std::move(check.refusal), text);
                continue;
            }
            if (std::find(written_folders.begin(), written_folders.end(), output_directory) ==
                written_folders.end()) {
                written_folders.emplace_back(output_directory);
            }
            in_flight.send(std::move(*check.request), name, text, output_directory);
        }
        if (const std::optional<RowFailure> failure = in_flight.finish()) {
            end_run(*failure);
            return;
        }
    }
    host.show_result("Batch generation completed successfully!");
}

}  // namespace batchtool
