#include "tts/generation.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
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

    const Result<std::string> reply = host.service().text_to_speech(voice_id, key, text, model_id);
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

}  // namespace

SyncBehind::SyncBehind(GenerationHost& host, std::function<void(const std::string&)> saved)
    : host_(host), saved_(std::move(saved)) {}

SyncBehind::~SyncBehind() {
    wait();
}

bool SyncBehind::holds(const std::filesystem::path& target) const {
    return row_.has_value() && row_->written.target == target;
}

void SyncBehind::finish(Row& row) {
    commit_and_report(host_, row.written.file, row.filename, row.text);
    saved_(row.text);
}

void SyncBehind::show_result(const std::string& text) {
    wait();
    host_.show_result(text);
}

void SyncBehind::start(WrittenAudioFile written, std::string filename, std::string text) {
    wait();
    row_.emplace(Row{std::move(written), std::move(filename), std::move(text)});
    ++rows_taken_;
    try {
        finisher_ = std::thread([this] { finish(*row_); });
    } catch (const std::system_error&) {
        // No thread to spare: the row is finished here instead.
        wait();
    }
}

void SyncBehind::wait() {
    if (finisher_.joinable()) {
        finisher_.join();
    } else if (row_) {
        finish(*row_);
    }
    row_.reset();
}

std::expected<void, RowFailure> generate_audio_from_row(GenerationHost& host,
                                                        const std::string& filename,
                                                        const std::string& input_text,
                                                        const std::string& output_directory,
                                                        SyncBehind* behind) {
    // The previous row's reports come first.
    auto report = [&](const std::string& text) {
        if (behind != nullptr) {
            behind->show_result(text);
        } else {
            host.show_result(text);
        }
    };
    const std::string key(trim(host.key_text()));
    if (key.empty()) {
        report("Please enter your API key.");
        return {};
    }
    const std::string voice_id = host.voices().lookup(host.voice_text());
    if (voice_id.empty()) {
        report("Skipping row " + filename + ": Invalid voice selection.");
        return {};
    }
    const std::string model_id = host.model_text();
    if (is_sts_model(model_id)) {
        report("Skipping row " + filename + ": STS models are not allowed for TTS generation.");
        return {};
    }
    if (output_directory.empty()) {
        // An empty output path names no folder to create, which ends the
        // caller's run; found before sending, since a request costs the user
        // service credit and its reply would have nowhere to go.
        return std::unexpected(
            RowFailure{"no output folder is selected; choose one with \"Select Output Path\""});
    }
    if (const auto problem = output_name_problem(filename)) {
        report("Skipping row " + filename + ": " + *problem);
        return {};
    }
    const Result<std::string> reply =
        host.service().text_to_speech(voice_id, key, input_text, model_id);
    if (!reply) {
        report("Error generating audio for row " + filename + ": " + reply.error());
        return {};
    }
    const FolderSync folder_sync = behind != nullptr ? FolderSync::by_caller : FolderSync::each_file;
    auto written = write_audio_file(*reply, output_directory, filename, folder_sync);
    if (!written) {
        if (written.error().kind == SaveFailure::Kind::output_folder)
            return std::unexpected(RowFailure{written.error().description});
        report("Error saving audio file: " + written.error().description);
        return {};
    }
    if (behind != nullptr) {
        behind->start(std::move(*written), filename, input_text);
        return {};
    }
    commit_and_report(host, written->file, filename, input_text);
    return {};
}

void batch_generate(GenerationHost& host) {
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
        // Made after the folder sync, so it is done, and its last row in
        // place, before the folders are synced at the end.
        SyncBehind behind(host, advance);
        auto report = [&behind](const std::string& text) { behind.show_result(text); };

        for (const CsvRowView row : *rows) {
            if (host.batch_paused().load()) {
                behind.wait();
                sync_written_folders();
            }
            host.batch_paused().wait(true);
            if (row.size() < 2) continue;
            const std::string name(row[0]);
            const std::string text(row[1]);
            if (!is_plain_file_name(name)) {
                report("Skipping row '" + name +
                       "': the file name must be a plain file name, without folders.");
                advance(text);
                continue;
            }
            const std::string output_directory = host.output_path_text();
            const std::filesystem::path target =
                std::filesystem::path(output_directory) / with_wav(name);
            // A repeated name finds the first one's file in place.
            if (behind.holds(target)) behind.wait();
            if (exists_any(target)) {
                report("Skipping " + with_wav(name) + ": File already exists.");
                advance(text);
                continue;
            }
            const std::size_t taken = behind.rows_taken();
            const auto outcome = generate_audio_from_row(host, name, text, output_directory, &behind);
            if (!output_directory.empty() &&
                std::find(written_folders.begin(), written_folders.end(), output_directory) ==
                    written_folders.end()) {
                written_folders.emplace_back(output_directory);
            }
            if (!outcome) {
                report("Error during batch generation: " + outcome.error().description);
                return;
            }
            // A row handed on moves the progress once it is reported (also
            // when it was finished at once, for want of a thread).
            if (behind.rows_taken() == taken) advance(text);
        }
        behind.wait();
    }
    host.show_result("Batch generation completed successfully!");
}

}  // namespace batchtool
