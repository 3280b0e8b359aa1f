#include "tts/generation.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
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

        WrittenFolders written_folders;

        auto advance = [&host](const std::string& text) {
            const std::int64_t length = static_cast<std::int64_t>(count_code_points(text));
            const std::int64_t processed = host.processed_chars().fetch_add(length) + length;
            host.update_progress(processed, host.total_chars().load());
        };
        auto end_run = [&host](const RowFailure& failure) {
            host.show_result("Error during batch generation: " + failure.description);
        };
        // Made after the written folders, so its rows are all in place
        // before the folders are synced at the end.
        RowsInFlight in_flight(host, pacing, advance);

        for (const CsvRowView row : *rows) {
            // A row is taken only when it could be sent at once, so that its
            // fields are read as late as one row at a time would read them;
            // a pause lets the rows out finish and be reported first.
            for (;;) {
                in_flight.wait_for_room();
                if (!host.batch_paused().load() || in_flight.stopped()) break;
                if (in_flight.finish() || in_flight.stopped()) break;
                written_folders.sync();
                host.batch_waits(in_flight.sent());
                host.batch_paused().wait(true);
                host.batch_goes_on();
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
            const std::string output_directory = host.output_path_text();
            const std::filesystem::path target =
                std::filesystem::path(output_directory) / with_wav(name);
            // A repeated name finds the first one's file in place.
            in_flight.wait_for(target);
            if (in_flight.stopped()) break;
            if (exists_any(target)) {
                in_flight.add_report("Skipping " + with_wav(name) + ": File already exists.", text);
                continue;
            }
            RowCheck check = check_row(host, name, output_directory);
            if (check.failure) {
                const std::optional<RowFailure> earlier = in_flight.finish();
                if (!in_flight.closed()) end_run(earlier ? *earlier : *check.failure);
                return;
            }
            if (!check.request) {
                in_flight.add_report(std::move(check.refusal), text);
                continue;
            }
            written_folders.add(output_directory);
            in_flight.send(std::move(*check.request), name, text, output_directory);
        }
        const std::optional<RowFailure> failure = in_flight.finish();
        // After the window has closed nothing is shown.
        if (in_flight.closed()) return;
        if (failure) {
            end_run(*failure);
            return;
        }
    }
    host.show_result("Batch generation completed successfully!");
}

bool toggle_batch_pause(std::atomic<bool>& paused) {
    const bool now_paused = !paused.load();
    paused.store(now_paused);
    paused.notify_all();
    return now_paused;
}

}  // namespace batchtool
