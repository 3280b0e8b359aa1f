#include "app/app.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <utility>

#include "app/api_key_boxes.h"
#include "app/conversion_window.h"
#include "app/drop_down_choices.h"
#include "app/grid_form.h"
#include "app/log_list.h"
#include "app/progress_bar.h"
#include "app/prompter.h"
#include "app/renaming_actions.h"
#include "app/result_line.h"
#include "app/tts_window.h"
#include "app/window_events.h"
#include "audio/audio_system.h"
#include "common/file_io.h"
#include "common/text.h"
#include "hotkey/hotkey.h"
#include "recording/conversion.h"
#include "recording/recording_session.h"
#include "recording/recording_target.h"
#include "service/list_fetches.h"
#include "service/voice_service.h"
#include "settings/api_key_settings.h"
#include "settings/settings_file.h"
#include "tts/generations.h"

namespace batchtool {
namespace {

constexpr int PAD = 5;

QString q(const std::string& text) { return QString::fromStdString(text); }

// A button's command: one of the App's actions.
std::function<void()> command_of(App* app, void (App::*action)()) {
    return [app, action] { (app->*action)(); };
}

}  // namespace

App::App(QMainWindow* main_window, AppOptions options)
    : root(main_window),
      service_(std::make_unique<VoiceService>(std::move(options.service))),
      list_fetches_(std::make_unique<ListFetches>(
          *service_, voices_map,
          [this](ListFetches::Outcome fetched) {
              const bool voices = fetched.list == ServiceList::voices;
              if (fetched.names) {
                  replace_choices(voices ? *voice_combobox : *model_combobox,
                                  (voices ? voice_type : language_model).text(), *fetched.names);
              }
              // Only the newest fetch's outcome is shown: an older key's
              // failure would stand on the line until the newer reply came.
              if (fetched.newest) set_result(q(fetched.message));
          })),
      clock_(std::move(options.clock)),
      prompter_(std::make_shared<TrackingPrompter>(
          options.prompter ? std::move(options.prompter) : std::make_shared<QtPrompter>(root))) {
    key_settings_ = std::make_unique<ApiKeySettings>(
        std::move(options.key_store),
        ApiKeySettings::KeyField{[this] { return api_key.utf8(); },
                                 [this](const std::string& key) { api_key.set(q(key)); }});
    settings_file_ = std::make_unique<SettingsFile>(std::string(CONFIG_FILENAME), *key_settings_);
    renaming_ = std::make_unique<RenamingActions>(*prompter_, target_directory, csv_file_path);
    key_boxes_ = std::make_unique<ApiKeyBoxes>(*key_settings_, *prompter_, api_key, this);

    // 1. Title and size.
    root->setWindowTitle(QString::fromUtf8(TITLE));
    root->resize(1010, 600);
    // 2.-3. Fields (members, all empty) and widgets.
    create_widgets();
    on_row_activation(log_listbox, [this] { on_log_double_click(); });
    tts_window_ = std::make_unique<TtsWindow>(TtsWindow::Parts{
        *this, output_path, text_entry_field_, workers_, *prompter_, *progress_bar, *progress_label,
        [this](const std::string& key) { return save_api_key(key); }});
    generations_ = std::make_unique<Generations>(
        Generations::Parts{*service_, voices_map, *tts_window_, clock_, *tts_window_, *tts_window_,
                           workers_, options.batch_pacing});
    // 4.-7. Audio system, and the recording session with its voice activity
    // detector, held frames and flag. The audio system opens at the first take or playback, which
    // waits for it: until then the sound back ends are not probed nor ALSA's plugins loaded, and a
    // run that only generates files never pays for them.
    p = std::make_unique<AudioSystem>(AudioSystem::Start::on_request);
    conversion_window_ = std::make_unique<ConversionWindow>(
        ConversionWindow::Parts{*this, workers_, *prompter_, *p});
    conversions_ = std::make_unique<Conversions>(Conversions::Parts{
        *service_, voices_map, *conversion_window_, clock_, *conversion_window_, workers_});
    recording_session_ = std::make_unique<RecordingSession>(*p, static_cast<RecordingSink&>(*this));
    // 8. Settings.
    load_config();
    // 9. From here on every write of the key fetches both lists.
    api_key.add_listener([this] { fetch_available_voices(); });
    api_key.add_listener([this] { fetch_available_models(); });
    api_key.add_listener([this] { key_settings_->field_written(); });
    // 10. Recordings folder.
    make_recordings_folder();
    // 11. The hotkey listener, on its own thread.
    hotkey_toggle_ = std::move(options.hotkey_toggle);
    if (!hotkey_toggle_) hotkey_toggle_ = [this] { toggle_recording(); };
    start_hotkey_listener(options.hotkey_route);
    // 12. The key. The credential store may take long to answer (a locked
    // keyring waits for its prompt), so it is asked on a thread of its own,
    // and only once the window is there: the window never waits for it. A
    // key typed before the answer arrives is kept.
    key_boxes_->load_once_shown(root, [this](const ApiKeySettings::LoadOutcome& outcome) {
        // The settings' lists, unless a key written meanwhile (by the load or
        // by the user) has fetched them already.
        if (settings_file_->lists_due(outcome)) {
            fetch_available_voices();
            fetch_available_models();
        }
        // What the hotkey said meanwhile, or says until these lists have
        // shown, is said again after them: it would be lost under them.
        list_fetches_->after([this] {
            start_up_lists_shown_ = true;
            if (!held_hotkey_report_.isEmpty()) set_result(std::exchange(held_hotkey_report_, {}));
        });
    });
}

App::~App() {
    // The hotkey's thread reads the fields and posts through the workers
    // until it has ended: it ends before any member goes.
    hotkey_route_.reset();
    // No capture callback may run after the session.
    recording_session_.reset();
    // A process that goes on after this App closed (the program never does)
    // may save again: this App's workers have ended (its Executor checks).
    reopen_temporary_files();
}

void App::create_widgets() {
    auto* central = new QWidget(root);
    root->setCentralWidget(central);
    GridForm form(central, this, PAD);

    // Widgets are created in the order of the table, which is also the order
    // in which the keyboard focus moves through them.
    api_key_entry = form.entry(0, "Enter API Key:", 30, api_key);  // 1-2
    api_key_entry->setEchoMode(QLineEdit::Password);

    text_entry_box = form.text_box(1, "Enter Text:", 40, 5, 2, text_entry_field_);  // 3-4

    voice_combobox = form.combo(3, "Select Voice:", voice_type);      // 5-6
    model_combobox = form.combo(2, "Select Model:", language_model);  // 7-8
    output_entry = form.entry(5, "Output Path:", 27, output_path);    // 9-10
    output_button =
        form.button(5, 2, "Select Output Path", command_of(this, &App::select_output_path));
    output_filename_entry = form.entry(6, "Output Filename:", 27, output_filename);  // 12-13
    generate_button =
        form.button(6, 2, "Generate Audio", command_of(this, &App::start_generate_audio));

    hotkey_combobox = form.combo(7, "Select Hotkey:", selected_hotkey);  // 15-16
    fill_choices(*hotkey_combobox, HOTKEY_CHOICES);
    toggle_button =
        form.button(7, 2, "Start Listening", command_of(this, &App::toggle_recording));  // 17
    batch_generate_button = form.button(8, 2, "CSV Batch Generate",
                                        command_of(this, &App::check_csv_batch_generate));  // 18
    save_load_button =
        form.button(0, 2, "Save/Load API Key", [this] { key_boxes_->save_or_load(); });  // 19
    fetch_voices_button = form.button(3, 2, "Get Available Voices",
                                      command_of(this, &App::fetch_available_voices));  // 20
    fetch_models_button = form.button(2, 2, "Get Available Models",
                                      command_of(this, &App::fetch_available_models));  // 21

    progress_bar = form.place(new ProgressBar(central), 13, 4, 1, 2);                          // 22
    progress_label = form.place(new QLabel(batch_progress_text(0, 0), central), 12, 4, 1, 2);  // 23
    result_label = form.place(new ResultLine(central), 14, 4, 1, 3);                           // 24
    log_listbox = form.place(new LogList(central), 0, 4, 12, 1);                               // 25

    pause_button = form.button(8, 1, "Pause CSV Gen", command_of(this, &App::toggle_pause));  // 26

    create_renaming_widgets(form);
}

void App::create_renaming_widgets(GridForm& form) {
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    form.heading(10, "Batch File Renaming", 2, left);  // 27

    target_directory_entry = form.entry(11, "Target Directory:", 50, target_directory, left);
    target_directory_button = form.button(
        11, 2, "Select Directory", [this] { renaming_->choose_target_directory(); });  // 28-30
    csv_file_entry = form.entry(12, "Naming CSV:", 50, csv_file_path, left);
    csv_file_button =
        form.button(12, 2, "Select CSV File", [this] { renaming_->choose_csv_file(); });  // 31-33
    revert_names_button =
        form.button(13, 1, "RESPONSE Names", [this] { renaming_->rename(1, 2); }, left);  // 34
    convert_names_button =
        form.button(13, 2, "FILE Names", [this] { renaming_->rename(2, 1); }, left);  // 35
}

void App::on_closing() {
    save_config();
    // List outcomes still to come would find the window gone.
    list_fetches_->stop();
    // A batch's rows whose audio has arrived are put in place before the
    // hidden files are swept; only requests still out are lost.
    generations_->close();
    // Saves still under way die with the process; their unfinished hidden
    // files must not stay behind in the user's folders, nor may one that a
    // save makes from here on.
    close_temporary_files();
    // What still runs is let go, not waited for, and ends with the process.
    (void)workers_.abandon();
    root->deleteLater();
    QCoreApplication::quit();
}

void App::set_result(const QString& text) {
    if (workers_.on_owner_thread()) {
        result_label->setText(text);
    } else {
        workers_.post([this, text] { result_label->setText(text); });
    }
}

void App::start_worker(const char* name, std::function<void()> work) {
    // Nothing waits for the work; a thread that could not be had is told on
    // the result line.
    if (const Status started = workers_.start(name, std::move(work)); !started) {
        set_result(QStringLiteral("Error: ") + q(started.error()));
    }
}

void App::select_output_path() {
    const QString folder = prompter_->choose_folder();
    if (!folder.isEmpty()) output_path.set(folder);
}

// ---- Voice and model lists -------------------------------------------------

void App::fetch_available_voices() { list_fetches_->fetch(ServiceList::voices, api_key.utf8()); }

void App::fetch_available_models() { list_fetches_->fetch(ServiceList::models, api_key.utf8()); }

// ---- Settings and key ------------------------------------------------------

void App::load_config() {
    const auto content = settings_file_->load();
    if (!content) {
        set_result(QStringLiteral("Settings not loaded: ") + q(content.error()));
        return;
    }
    if (!*content) return;
    const ConfigContent& c = **content;
    if (!c.key.empty()) api_key.set(q(c.key));
    if (c.voice) voice_type.set(q(*c.voice));
    if (c.model) language_model.set(q(*c.model));
}

void App::save_config() {
    const Status saved = settings_file_->save(voice_type.utf8(), language_model.utf8());
    if (!saved) {
        // The window closes all the same, after the user has read this.
        prompter_->error(QStringLiteral("Error"),
                         QStringLiteral("The settings could not be saved: ") + q(saved.error()));
    }
}

App::StartUpKeyLoad App::start_up_key_load() const { return key_settings_->start_up_load(); }

int App::takes_held() const { return recording_session_->takes_held(); }

int App::key_store_calls_out() const { return key_settings_->calls_out(); }

Status App::save_api_key(const std::string& key) { return key_settings_->save_and_wait(key); }

// ---- Text-to-speech --------------------------------------------------------

void App::start_generate_audio() {
    if (const Status started = generations_->start_generation(); !started)
        set_result(QStringLiteral("Error: ") + q(started.error()));
}

void App::check_csv_batch_generate() {
    if (is_sts_model(language_model.utf8())) {
        prompter_->warning(QStringLiteral("Warning"),
                           QStringLiteral("CSV batch generation is incompatible with the chosen "
                                          "language model containing 'sts'. Please select a TTS "
                                          "compatible language model."));
        return;
    }
    start_batch_generate();
}

void App::start_batch_generate() {
    if (const auto started = generations_->start_batch(); !started)
        set_result(QStringLiteral("Error: ") + q(started.error()));
}

void App::toggle_pause() {
    pause_button->setText(generations_->toggle_pause() ? QStringLiteral("Resume CSV Gen")
                                                       : QStringLiteral("Pause CSV Gen"));
}

// ---- Output log ------------------------------------------------------------

void App::update_log(const std::string& filename, const std::string& text) {
    workers_.post([this, filename, text] {
        show_added_row(*log_listbox, log.add(filename, text, is_sts_model(language_model.utf8())));
    });
}

}  // namespace batchtool
