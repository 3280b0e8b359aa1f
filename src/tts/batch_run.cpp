#include "tts/batch_run.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "common/csv_reader.h"
#include "common/file_io.h"
#include "common/text.h"
#include "tts/row_steps.h"
#include "tts/rows_in_flight.h"

namespace batchtool {
namespace {

bool exists_any(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// The folders a run has written rows into. Each row's file is synced before
// its rename; the folders are synced when the run pauses and when it ends
// however it ends, rather than after every row.
class WrittenFolders final {
  public:
    WrittenFolders() = default;
    WrittenFolders(const WrittenFolders&) = delete;
    WrittenFolders& operator=(const WrittenFolders&) = delete;
    ~WrittenFolders() { sync(); }

    void add(const std::string& folder) {
        if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end()) {
            folders_.emplace_back(folder);
        }
    }

    void sync() {
        for (const auto& folder : folders_) sync_folder(folder);
        folders_.clear();
    }

  private:
    std::vector<std::filesystem::path> folders_;
};

}  // namespace

bool BatchControls::toggle_pause() {
    bool now_paused = false;
    {
        // Under the lock, so that a run about to wait cannot miss the change.
        std::lock_guard lock(mutex_);
        now_paused = !paused_.load();
        paused_.store(now_paused);
    }
    changed_.notify_all();
    return now_paused;
}

void BatchControls::wait_while_paused(const std::function<bool()>& give_up) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !paused_.load() || give_up(); });
}

void BatchControls::wake_all() {
    {
        std::lock_guard lock(mutex_);
    }
    changed_.notify_all();
}

BatchRun::BatchRun(RowParts parts, BatchSink& sink, BatchControls& controls, BatchPacing pacing)
    : parts_(parts), sink_(sink), controls_(controls), pacing_(pacing) {}

void BatchRun::run() {
    // However the run ends, a failure that escapes included.
    struct Ended {
        BatchRun& run;
        ~Ended() {
            run.wait_.goes_on();
            run.ended_.store(true);
        }
    } const on_end{*this};
    generate();
}

void BatchRun::generate() {
    // Closed before it began: not even the picker is shown.
    if (closed_.load()) return;
    const std::optional<std::string> chosen = sink_.choose_csv_file();
    if (chosen && !chosen->empty()) {
        const Result<CsvRows> rows = read_csv_file(*chosen);
        if (!rows) {
            tell([&] { sink_.show_result("Error during batch generation: " + rows.error()); });
            return;
        }
        std::int64_t total = 0;
        for (const CsvRowView row : *rows) {
            if (row.size() >= 2) total += static_cast<std::int64_t>(count_code_points(row[1]));
        }
        controls_.total_chars.store(total);
        controls_.processed_chars.store(0);
        tell([&] { sink_.set_progress_maximum(total); });

        WrittenFolders written_folders;

        auto advance = [this](const std::string& text) {
            const std::int64_t length = static_cast<std::int64_t>(count_code_points(text));
            const std::int64_t processed = controls_.processed_chars.fetch_add(length) + length;
            sink_.update_progress(processed, controls_.total_chars.load());
        };
        auto end_run = [this](const RowFailure& failure) {
            tell([&] {
                sink_.show_result("Error during batch generation: " + failure.description);
            });
        };
        // Made after the written folders, so its rows are all in place
        // before the folders are synced at the end.
        RowsInFlight in_flight(parts_.service, sink_, wait_, pacing_, advance);
        if (!attach(&in_flight)) return;
        struct ForgetRows {
            BatchRun& run;
            ~ForgetRows() { run.forget_rows(); }
        } const forgotten{*this};

        for (const CsvRowView row : *rows) {
            // A row is taken only when it could be sent at once, so that its
            // fields are read as late as one row at a time would read them;
            // a pause lets the rows out finish and be reported first.
            for (;;) {
                in_flight.wait_for_room();
                if (!controls_.paused() || in_flight.stopped()) break;
                if (in_flight.finish() || in_flight.stopped()) break;
                written_folders.sync();
                wait_.waits(in_flight.sent());
                controls_.wait_while_paused([this] { return closed_.load(); });
                wait_.goes_on();
            }
            if (in_flight.stopped()) break;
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
            const std::string output_directory = parts_.fields.output_path_text();
            const std::filesystem::path target =
                std::filesystem::path(output_directory) / with_wav(name);
            // A repeated name finds the first one's file in place.
            in_flight.wait_for(target);
            if (in_flight.stopped()) break;
            if (exists_any(target)) {
                in_flight.add_report("Skipping " + with_wav(name) + ": File already exists.", text);
                continue;
            }
            RowCheck check = check_row(parts_, name, output_directory);
            if (check.failure) {
                const std::optional<RowFailure> earlier = in_flight.finish();
                end_run(earlier ? *earlier : *check.failure);
                return;
            }
            if (!check.request) {
                in_flight.add_report(std::move(check.refusal), text);
                continue;
            }
            written_folders.add(output_directory);
            in_flight.send(std::move(*check.request), name, text, output_directory);
        }
        if (const std::optional<RowFailure> failure = in_flight.finish()) {
            end_run(*failure);
            return;
        }
    }
    tell([&] { sink_.show_result("Batch generation completed successfully!"); });
}

void BatchRun::close() {
    {
        std::lock_guard lock(mutex_);
        if (closed_.load()) return;
        closed_.store(true);
        if (rows_ != nullptr) rows_->keep_delivered();
    }
    controls_.wake_all();
}

void BatchRun::tell(const std::function<void()>& telling) {
    std::lock_guard lock(mutex_);
    if (!closed_.load()) telling();
}

bool BatchRun::attach(RowsInFlight* rows) {
    std::lock_guard lock(mutex_);
    if (closed_.load()) return false;
    rows_ = rows;
    return true;
}

void BatchRun::forget_rows() {
    std::lock_guard lock(mutex_);
    rows_ = nullptr;
}

}  // namespace batchtool
