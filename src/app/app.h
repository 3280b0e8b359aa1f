#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/field.h"
#include "common/posting.h"
#include "common/shared_text.h"
#include "common/timestamp.h"
#include "log/output_log.h"
#include "recording/audio_system.h"
#include "recording/conversion.h"
#include "recording/hotkey_route.h"
#include "recording/keyboard_hook.h"
#include "recording/speech_frames.h"
#include "recording/voice_activity.h"
#include "service/catalogue.h"
#include "service/voice_service.h"
#include "tts/generation.h"

class QComboBox;
class QCompleter;
class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMainWindow;
class QPlainTextEdit;
class QProgressBar;
class QTimer;
class QPushButton;

namespace batchtool {

class KeyStore;
class KeyStoreCalls;
class Prompter;
class ResultLine;
class TrackingPrompter;

// What the entry point passes in; tests replace parts of it.
struct AppOptions {
    ServiceConfig service = ServiceConfig::from_build();
    Clock clock = system_clock();
    std::shared_ptr<KeyStore> key_store;  // none: the desktop Secret Service
    std::shared_ptr<Prompter> prompter;   // none: Qt's message boxes and pickers
    // What an accepted hotkey press runs on the UI thread; none: toggle_recording.
    std::function<void()> hotkey_toggle;
    // Where the hotkey's route looks for the desktop (none: this process's
    // environment and session bus).
    HotkeyRouteOptions hotkey_route;
    // How many rows of a batch may be out at once; tests pin it.
    BatchPacing batch_pacing;
};

// The one application object: owns the window's widgets, the fields and the
// shared state, and wires each user action to the subsystem that does the work.
class App final : public QObject, private GenerationHost, private ConversionHost {
    Q_OBJECT
public:
    static constexpr const char* TITLE = "Veltaris' Batch Tool V2.0";

    // Runs the whole start-up sequence.
    App(QMainWindow* root, AppOptions options = {});
    ~App() override;

    // Close sequence: saves the settings, then destroys the window.
    void on_closing();

    // Button commands (UI thread).
    void select_output_path();
    void fetch_available_voices();
    void fetch_available_models();
    void save_or_load_api_key();
    void start_generate_audio();
    void check_csv_batch_generate();
    void start_batch_generate();
    void toggle_pause();
    void select_target_directory();
    void select_csv_file();
    void revert_names();
    void convert_names();
    void batch_rename(int col_from, int col_to);

    // Settings (UI thread, but save_api_key from any thread but the UI thread).
    void load_config();
    void save_config();
    // Starts the key load; the credential store answers on a thread of its
    // own and the UI thread then writes the key field, so the outcome comes
    // later. Start-up calls it once the window has first shown.
    void load_api_key();
    Status save_api_key(const std::string& key) override;

    // The start-up key load: waiting for the window's first show, out (the
    // store asked, its outcome not yet applied), or done.
    enum class StartUpKeyLoad { waiting, out, done };
    StartUpKeyLoad start_up_key_load() const { return start_up_key_load_; }

    // Any thread: posts the row to the UI thread as one unit.
    void update_log(const std::string& filename, const std::string& text) override;

    // Playback and conversion (worker threads; each blocks its caller until
    // the sound has ended).
    void play_audio(const std::string& file_path) override;
    void play_audio_from_file(const std::string& file_path);
    void send_audio(const std::string& input_filepath, const std::string& output_filepath = {},
                    bool regenerate = false);

    // Output log: playback and regeneration of a row. The handler runs on the
    // UI thread, the regeneration on a worker of its own.
    void on_log_double_click();
    void regenerate_audio(const std::string& filename);

    // Recording (UI thread).
    void toggle_recording();
    // The target check: decides the two paths, may ask about overwriting.
    bool check_existing_filename();
    void record_audio();
    // A take's stream or file is still open (the poll has not closed it yet).
    bool is_capture_open() const;

    // Hotkey (the hotkey listener thread): every key press and release of the
    // desktop, and the debounce that posts the toggle to the UI thread.
    void on_key_event(const std::string& name);
    void toggle_recording_hotkey();
    // The listener started at start-up (the X hook, or the desktop's global
    // shortcut on Wayland); none when it could not start.
    const HotkeyRoute* keyboard_hook() const { return keyboard_hook_.get(); }

    const Poster& poster() const { return poster_; }
    // Workers started and not yet ended; whoever destroys the App (tests do,
    // the program never does) waits for none to be left.
    int workers_running() const { return workers_running_.load(); }

    // Fields.
    Field api_key, voice_type, language_model, output_filename, output_path;
    Field target_directory, csv_file_path, selected_hotkey;
    double last_hotkey_time = 0;

    // Widgets.
    QMainWindow* root;
    QLineEdit* api_key_entry = nullptr;
    QPlainTextEdit* text_entry_box = nullptr;
    QComboBox* voice_combobox = nullptr;
    QComboBox* model_combobox = nullptr;
    QLineEdit* output_entry = nullptr;
    QPushButton* output_button = nullptr;
    QLineEdit* output_filename_entry = nullptr;
    QPushButton* generate_button = nullptr;
    QComboBox* hotkey_combobox = nullptr;
    QPushButton* toggle_button = nullptr;
    QPushButton* batch_generate_button = nullptr;
    QPushButton* save_load_button = nullptr;
    QPushButton* fetch_voices_button = nullptr;
    QPushButton* fetch_models_button = nullptr;
    QProgressBar* progress_bar = nullptr;
    QLabel* progress_label = nullptr;
    ResultLine* result_label = nullptr;
    QListWidget* log_listbox = nullptr;
    QPushButton* pause_button = nullptr;
    QLineEdit* target_directory_entry = nullptr;
    QPushButton* target_directory_button = nullptr;
    QLineEdit* csv_file_entry = nullptr;
    QPushButton* csv_file_button = nullptr;
    QPushButton* revert_names_button = nullptr;
    QPushButton* convert_names_button = nullptr;

    // Shared state.
    OutputLog log;
    std::atomic<bool> batch_paused_flag{false};
    std::atomic<std::int64_t> total_chars_count{0};
    std::atomic<std::int64_t> processed_chars_count{0};
    std::unique_ptr<AudioSystem> p;
    std::atomic<bool> is_recording{false};
    std::unique_ptr<VoiceActivityDetector> vad;
    SpeechFrames silence_buffer;  // held non-speech, made before any stream runs
    int silence_threshold = 2;
    int frame_duration = 20;
    int sample_rate = 16000;
    int frame_size = 640;
    // Planned output path and recording input path of the last recording
    // start: written on the UI thread, read by that recording's conversion.
    SharedText output_filepath, input_filepath;
    VoiceMap voices_map;
    std::vector<std::string> models;

private:
    void create_widgets();
    void create_renaming_widgets();
    void bind_log_activation();
    // Grid helpers: a widget in its cell, a label naming the widget to its
    // right, an entry or drop-down row bound to its field, a button.
    void place(QWidget* widget, int row, int col, int row_span = 1, int col_span = 1,
               Qt::Alignment align = Qt::AlignCenter);
    QLabel* add_label(int row, const char* text, QWidget* buddy,
                      Qt::Alignment align = Qt::AlignCenter);
    QLineEdit* add_entry(int row, const char* label, int chars, Field& field,
                         Qt::Alignment label_align = Qt::AlignCenter);
    QComboBox* add_combo(int row, const char* label, Field& field, QCompleter* placeholder);
    QPushButton* add_button(int row, int col, const char* text, void (App::*action)(),
                            Qt::Alignment align = Qt::AlignCenter);
    void set_result(const QString& text);
    void start_worker(std::function<void()> work);
    void replace_choices(QComboBox* combo, Field& field, const std::vector<std::string>& values);
    void tell_key_store_problem(const std::string& description);
    // The key load. `done` runs on the UI thread once it has ended, with the
    // credential store's failure, if there was one, and whether a write of the
    // key field made while the store was asked (a key typed meanwhile) kept
    // the field from being written.
    struct KeyLoadOutcome {
        std::optional<std::string> problem;
        bool superseded = false;
    };
    void load_key(std::function<void(KeyLoadOutcome)> done);

    // Recording: one take is a capture stream with its file and the paths it
    // was started for; the poll, the stops and the automatic stop share it.
    struct RecordingTake;
    using TakePtr = std::shared_ptr<RecordingTake>;
    void check_stream(const TakePtr& take);
    void stop_stream(const TakePtr& take);
    void stop_stream_and_send_audio(const TakePtr& take);
    void on_automatic_stop(const TakePtr& take);
    // A closed take whose file could not be written, closed or kept where it
    // was made: true, with the error shown once.
    bool tell_take_file_failure(const TakePtr& take);
    void end_recording();

    // GenerationHost: called from worker threads.
    std::string key_text() const override { return api_key.utf8(); }
    std::string voice_text() const override { return voice_type.utf8(); }
    std::string model_text() const override { return language_model.utf8(); }
    std::string output_path_text() const override { return output_path.utf8(); }
    std::string output_filename_text() const override { return output_filename.utf8(); }
    std::string input_text() const override { return text_entry_field_.utf8(); }
    const VoiceService& service() const override { return service_; }
    const VoiceMap& voices() const override { return voices_map; }
    std::chrono::system_clock::time_point now() const override { return clock_(); }
    void show_result(const std::string& text) override;
    void show_warning(const std::string& title, const std::string& text) override;
    std::optional<std::string> choose_csv_file() override;
    void set_progress_maximum(std::int64_t total) override;
    void update_progress(std::int64_t processed, std::int64_t total) override;
    std::atomic<bool>& batch_paused() override { return batch_paused_flag; }
    std::atomic<std::int64_t>& total_chars() override { return total_chars_count; }
    std::atomic<std::int64_t>& processed_chars() override { return processed_chars_count; }

    // ConversionHost: called from conversion workers (the shared members
    // above serve it too).
    std::string planned_output_path() const override { return output_filepath.get(); }
    void show_error(const std::string& title, const std::string& text) override;

    QGridLayout* grid_ = nullptr;
    Poster poster_;
    VoiceService service_;
    Clock clock_;
    std::shared_ptr<KeyStore> key_store_;
    std::shared_ptr<Prompter> prompter_;
    Field text_entry_field_;  // mirror of the text box, readable off the UI thread
    bool key_store_problem_told_ = false;
    std::atomic<int> workers_running_{0};
    // Line 1 of the settings file as read when it held a key, and whether the
    // credential store is known to hold a key since: until it is, the close
    // writes line 1 back unchanged, so a key whose move into the store failed
    // is not lost with the file's only copy.
    std::string config_first_line_;
    std::atomic<bool> key_in_store_{false};
    // Writes of the key field so far, from any source (UI thread only).
    std::uint64_t key_writes_ = 0;
    StartUpKeyLoad start_up_key_load_ = StartUpKeyLoad::waiting;
    // Every credential-store call runs through it, never on the UI thread.
    std::unique_ptr<KeyStoreCalls> key_store_calls_;

    TakePtr recording_;  // the latest take, until it is closed
    void release_take(const TakePtr& take);

    // Hotkey.
    void start_hotkey_listener(const HotkeyRouteOptions& options);
    // Tells the route the name the user has chosen in the hotkey field.
    void settle_hotkey();
    // What the route says (from any thread) goes on the result line.
    void report_hotkey(const QString& text);
    // The route's last words before the start-up's key load has answered.
    QString held_hotkey_report_;
    // A toggle posted by the hotkey. While one of the program's boxes is open,
    // or earlier toggles still wait, it waits too; they run in order once the
    // boxes have closed, one per turn of the event loop.
    void run_hotkey_toggle();
    void run_held_hotkey_toggles();
    TrackingPrompter* boxes_ = nullptr;  // prompter_, as the tracker it is
    int held_hotkey_toggles_ = 0;
    std::function<void()> hotkey_toggle_;
    BatchPacing batch_pacing_;
    // Last, so it is destroyed first: its thread reads the fields and posts
    // to this object until it has ended.
    std::unique_ptr<HotkeyRoute> keyboard_hook_;
};

}  // namespace batchtool
