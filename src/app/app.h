#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "app/field.h"
#include "common/executor.h"
#include "common/result.h"
#include "common/shared_text.h"
#include "common/timestamp.h"
#include "hotkey/hotkey_route.h"
#include "log/output_log.h"
#include "recording/recording_sink.h"
#include "service/catalogue.h"
#include "service/request_host.h"
#include "service/service_config.h"
#include "tts/in_flight_limit.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMainWindow;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace batchtool {

class ApiKeyBoxes;
class ApiKeySettings;
class AudioSystem;
class ConversionWindow;
class Conversions;
class Generations;
class GridForm;
class KeyStore;
class ListFetches;
class Prompter;
class RecordingSession;
class RenamingActions;
class ResultLine;
class SettingsFile;
class TrackingPrompter;
class TtsWindow;
class VoiceService;
enum class StartUpKeyLoad;  // settings/api_key_settings.h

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
class App final : public QObject, private RequestHost, private RecordingSink {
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
    // The voice or the model list, fetched from the service into its drop-down
    // off the UI thread; the outcome shows later, in the order of the asks.
    void fetch_available_voices();
    void fetch_available_models();
    const ListFetches& list_fetches() const { return *list_fetches_; }
    void start_generate_audio();
    void check_csv_batch_generate();
    void start_batch_generate();
    void toggle_pause();

    // Settings (UI thread).
    void save_config();

    // The start-up key load: waiting for the window's first show, out (the
    // store asked, its outcome not yet applied), or done.
    using StartUpKeyLoad = batchtool::StartUpKeyLoad;
    StartUpKeyLoad start_up_key_load() const;

    // Any thread: posts the row to the UI thread as one unit.
    void update_log(const std::string& filename, const std::string& text) override;

    // Playback and conversion (worker threads; each blocks its caller until
    // the sound has ended).
    void play_audio_from_file(const std::string& file_path);
    void send_audio(const std::string& input_filepath, const std::string& output_filepath,
                    bool regenerate = false);

    // Recording (UI thread).
    void toggle_recording();
    // A take's stream or file is still open (the poll has not closed it yet).
    bool is_capture_open() const;

    // The route started at start-up (the X hook, or the desktop's global
    // shortcut on Wayland); always there, even when it could not install
    // itself, which its wait_installed() says.
    const HotkeyRoute* hotkey_route() const { return hotkey_route_.get(); }

    const Executor& workers() const { return workers_; }
    // Work started and not yet ended. None may be left when the App is
    // destroyed (tests do that, the program never does): its Executor checks.
    int workers_running() const { return workers_.running(); }
    // Takes not yet handed over to a conversion or dropped: open, or ended
    // and waiting for the hand-over. With none left and no worker running,
    // nothing more of any take can reach the service (UI thread).
    int takes_held() const;
    // Credential-store calls whose thread has not yet handed its answer back
    // to the UI thread, abandoned ones included (UI thread).
    int key_store_calls_out() const;
    // The typed text's generations and the batch runs, and where the runs stand.
    const Generations& generations() const { return *generations_; }

    // Fields.
    Field api_key, voice_type, language_model, output_filename, output_path;
    Field target_directory, csv_file_path, selected_hotkey;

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
    std::unique_ptr<AudioSystem> p;
    // Planned output path and recording input path of the last recording
    // start.
    SharedText output_filepath, input_filepath;
    VoiceMap voices_map;

  private:
    // Settings: the file's content into the fields; the key into the
    // credential store (any thread but the UI thread).
    void load_config();
    Status save_api_key(const std::string& key);

    // Output log: playback and regeneration of a row. The handler runs on the
    // UI thread, the regeneration on a worker of its own.
    void on_log_double_click();
    void regenerate_audio(const std::string& filename);

    // The target check: decides the two paths, may ask about overwriting.
    bool check_existing_filename();
    void record_audio();

    // The table of widgets, in the order the keyboard focus moves through them.
    void create_widgets();
    void create_renaming_widgets(GridForm& form);
    void set_result(const QString& text);
    // Starts work that uses this object off the UI thread; a thread that
    // could not be had is told on the result line.
    void start_worker(const char* name, std::function<void()> work);

    // RecordingSink: the take's life runs in the recording session.
    void show_listening(bool listening) override;
    void tell_recording_failure(const std::string& text) override;
    void hand_over(const std::string& input_filepath, Result<UniqueFd> recording,
                   const std::string& output_filepath) override;

    // RequestHost, for the ConversionWindow and the TtsWindow: called from
    // worker threads.
    std::string key_text() const override { return api_key.utf8(); }
    std::string voice_text() const override { return voice_type.utf8(); }
    std::string model_text() const override { return language_model.utf8(); }
    std::string output_filename_text() const override { return output_filename.utf8(); }
    const VoiceService& service() const override { return *service_; }
    const VoiceMap& voices() const override { return voices_map; }
    std::chrono::system_clock::time_point now() const override { return clock_(); }
    void show_result(const std::string& text) override { set_result(QString::fromStdString(text)); }

    std::unique_ptr<VoiceService> service_;
    std::unique_ptr<ListFetches> list_fetches_;
    Clock clock_;
    // Every box, question and picker goes through one tracker, so that a hotkey
    // press that comes while one is open is dropped.
    std::shared_ptr<TrackingPrompter> prompter_;
    Field text_entry_field_;  // mirror of the text box, readable off the UI thread
    // The key's rules: the credential store, line 1 of the settings file.
    std::unique_ptr<ApiKeySettings> key_settings_;
    std::unique_ptr<ApiKeyBoxes> key_boxes_;  // the boxes its outcomes end in
    std::unique_ptr<SettingsFile> settings_file_;

    // Destroyed first: no capture callback runs after it.
    std::unique_ptr<RecordingSession> recording_session_;

    // Hotkey.
    void start_hotkey_listener(const HotkeyRouteOptions& options);
    // The hotkey listener thread: every key press and release of the desktop,
    // and the debounce that posts the toggle to the UI thread.
    void on_key_event(const std::string& name);
    void toggle_recording_hotkey();
    double last_hotkey_time_ = 0;
    // Tells the route the name the user has chosen in the hotkey field.
    void settle_hotkey();
    // What the route says (from any thread) goes on the result line.
    void report_hotkey(const QString& text);
    // The route's last words before the start-up's own fetches (the
    // settings' lists and the key load's) have all shown their outcomes,
    // said again after the last of them.
    QString held_hotkey_report_;
    bool start_up_lists_shown_ = false;
    std::unique_ptr<RenamingActions> renaming_;
    std::function<void()> hotkey_toggle_;
    // Speech-to-speech: the window's side of it, and the conversions.
    std::unique_ptr<ConversionWindow> conversion_window_;
    std::unique_ptr<Conversions> conversions_;
    // Text-to-speech: the window's side of it, and the operations under way.
    std::unique_ptr<TtsWindow> tts_window_;
    std::unique_ptr<Generations> generations_;
    // Ended first, in the destructor's body: its thread reads the fields and
    // posts to this object until it has ended.
    std::unique_ptr<HotkeyRoute> hotkey_route_;
    // Destroyed first (the route has ended in the destructor's body): from
    // then on nothing is handed back to this object, and it checks that no
    // worker still uses it.
    Executor workers_{this};
};

}  // namespace batchtool
