#include "app/app.h"

#include <QComboBox>
#include <QCompleter>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <utility>

#include "app/drop_down_accessible.h"
#include "app/key_store_calls.h"
#include "app/progress_bar.h"
#include "app/prompter.h"
#include "app/result_line.h"
#include "app/settings/config_file.h"
#include "app/settings/key_store.h"
#include "common/file_io.h"
#include "common/text.h"
#include "rename/batch_rename.h"
#include "tts/generation.h"

namespace batchtool {
namespace {

constexpr int PAD = 5;
const QString CSV_FILTER = QStringLiteral("CSV files (*.csv)");

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Widths in average character widths, as the widget table gives them.
int char_width(const QWidget* w, int chars) {
    return QFontMetrics(w->font()).averageCharWidth() * chars;
}

int line_height(const QWidget* w, int lines) {
    return QFontMetrics(w->font()).lineSpacing() * lines;
}

// Runs `then` once, on the event loop's next turn after `window` first shows.
// Owned by `owner`, whose destruction cancels it (Qt drops the event filter
// of a destroyed object).
class AfterFirstShow final : public QObject {
public:
    AfterFirstShow(QWidget* window, QObject* owner, std::function<void()> then)
        : QObject(owner), window_(window), then_(std::move(then)) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched == window_) {
            window_->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                then_();
                deleteLater();
            });
        }
        return false;
    }

private:
    QWidget* window_;
    std::function<void()> then_;
};

}  // namespace

App::App(QMainWindow* main_window, AppOptions options)
    : root(main_window),
      poster_(this),
      service_(std::move(options.service)),
      clock_(std::move(options.clock)),
      key_store_(std::move(options.key_store)),
      prompter_(std::move(options.prompter)),
      batch_pacing_(options.batch_pacing) {
    if (!key_store_) key_store_ = make_secret_service_key_store();
    key_store_calls_ = std::make_unique<KeyStoreCalls>(key_store_);
    if (!prompter_) prompter_ = std::make_shared<QtPrompter>(root);
    // Every box, question and picker goes through one tracker, so that a hotkey
    // toggle that arrives while one is open waits until it has closed.
    auto tracked = std::make_shared<TrackingPrompter>(std::move(prompter_), [this] {
        poster_.post([this] { run_held_hotkey_toggles(); });
    });
    boxes_ = tracked.get();
    prompter_ = std::move(tracked);

    // 1. Title and size.
    root->setWindowTitle(QString::fromUtf8(TITLE));
    root->resize(1010, 600);
    // 2.-3. Fields (members, all empty) and widgets.
    last_hotkey_time = 0;
    create_widgets();
    bind_log_activation();
    // 4.-7. Audio system, voice activity detector and capture constants.
    // Opened once the window shows (the first turn of the event loop), or
    // earlier where a recording or playback asks for it first.
    p = std::make_unique<AudioSystem>(AudioSystem::Start::on_request);
    QTimer::singleShot(0, this, [this] { p->start_opening(); });
    is_recording = false;
    vad = std::make_unique<VoiceActivityDetector>(2);
    silence_buffer.reset();
    silence_threshold = 2;
    frame_duration = 20;
    sample_rate = 16000;
    frame_size = sample_rate * frame_duration / 1000 * 2;
    // 8. Settings.
    load_config();
    // 9. From here on every write of the key fetches both lists.
    api_key.add_listener([this] { fetch_available_voices(); });
    api_key.add_listener([this] { fetch_available_models(); });
    api_key.add_listener([this] { ++key_writes_; });
    // 10. Recordings folder; an entry of that name of any kind is left alone.
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status("Recordings", ec))) {
        std::filesystem::create_directory("Recordings", ec);
    }
    // 11. The hotkey listener, on its own thread.
    hotkey_toggle_ = std::move(options.hotkey_toggle);
    start_hotkey_listener(options.hotkey_route);
    // 12. The key. The credential store may take long to answer (a locked
    // keyring waits for its prompt), so it is asked on a thread of its own,
    // and only once the window is there: the window never waits for it. A
    // key typed before the answer arrives is kept.
    new AfterFirstShow(root, this, [this] {
        start_up_key_load_ = StartUpKeyLoad::out;
        load_key([this](KeyLoadOutcome outcome) {
            if (outcome.problem) tell_key_store_problem(*outcome.problem);
            start_up_key_load_ = StartUpKeyLoad::done;
            if (!held_hotkey_report_.isEmpty()) set_result(std::exchange(held_hotkey_report_, {}));
        });
    });
}

App::~App() {
    // No capture callback may run on the detector and the held frames below.
    end_recording();
}

void App::create_widgets() {
    auto* central = new QWidget(root);
    root->setCentralWidget(central);
    grid_ = new QGridLayout;
    grid_->setContentsMargins(PAD, PAD, PAD, PAD);
    grid_->setHorizontalSpacing(2 * PAD);
    grid_->setVerticalSpacing(2 * PAD);
    // The grid keeps its natural size at the top left, whatever the window's size.
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->addLayout(grid_);
    column->addStretch(1);
    auto* outer = new QHBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    // The window keeps the size it is given even where the grid needs more:
    // the grid is then cut off at the right, and the user may enlarge it.
    outer->setSizeConstraint(QLayout::SetNoConstraint);
    central->setMinimumSize(1, 1);
    outer->addLayout(column);
    outer->addStretch(1);

    // Widgets are created in the order of the table, which is also the order
    // in which the keyboard focus moves through them.
    api_key_entry = add_entry(0, "Enter API Key:", 30, api_key);  // 1-2
    api_key_entry->setEchoMode(QLineEdit::Password);

    text_entry_box = new QPlainTextEdit(central);  // 3-4
    text_entry_box->setTabChangesFocus(false);
    text_entry_box->setFixedSize(char_width(text_entry_box, 40) + 12,
                                 line_height(text_entry_box, 5) + 12);
    add_label(1, "Enter Text:", text_entry_box);
    place(text_entry_box, 1, 1, 1, 2);
    text_entry_field_.bind(text_entry_box);

    QCompleter placeholder;  // for the drop-downs, which complete nothing
    voice_combobox = add_combo(3, "Select Voice:", voice_type, &placeholder);      // 5-6
    model_combobox = add_combo(2, "Select Model:", language_model, &placeholder);  // 7-8
    output_entry = add_entry(5, "Output Path:", 27, output_path);  // 9-10
    output_button = add_button(5, 2, "Select Output Path", &App::select_output_path);
    output_filename_entry = add_entry(6, "Output Filename:", 27, output_filename);  // 12-13
    generate_button = add_button(6, 2, "Generate Audio", &App::start_generate_audio);

    hotkey_combobox = add_combo(7, "Select Hotkey:", selected_hotkey, &placeholder);  // 15-16
    {
        const QSignalBlocker block(hotkey_combobox);
        hotkey_combobox->addItems({QStringLiteral("up"), QStringLiteral("down"),
                                   QStringLiteral("left"), QStringLiteral("right"),
                                   QStringLiteral("shift+1"), QStringLiteral("alt+1")});
    }
    hotkey_combobox->setCurrentIndex(-1);
    hotkey_combobox->setCurrentIndex(0);  // selects "up", which the field follows
    toggle_button = add_button(7, 2, "Start Listening", &App::toggle_recording);  // 17
    batch_generate_button =
        add_button(8, 2, "CSV Batch Generate", &App::check_csv_batch_generate);  // 18
    save_load_button = add_button(0, 2, "Save/Load API Key", &App::save_or_load_api_key);  // 19
    fetch_voices_button =
        add_button(3, 2, "Get Available Voices", &App::fetch_available_voices);  // 20
    fetch_models_button =
        add_button(2, 2, "Get Available Models", &App::fetch_available_models);  // 21

    progress_bar = new ProgressBar(central);  // 22
    progress_bar->setOrientation(Qt::Horizontal);
    progress_bar->setRange(0, 100);
    progress_bar->setValue(0);
    progress_bar->setTextVisible(false);
    progress_bar->setFixedWidth(200);
    progress_bar->setAccessibleName(QStringLiteral("Batch progress"));
    place(progress_bar, 13, 4, 1, 2);
    progress_label = new QLabel(QStringLiteral("Progress: 0/0 characters"), central);  // 23
    place(progress_label, 12, 4, 1, 2);
    result_label = new ResultLine(central);  // 24
    place(result_label, 14, 4, 1, 3);

    log_listbox = new QListWidget(central);  // 25
    log_listbox->setSelectionMode(QAbstractItemView::SingleSelection);
    log_listbox->setFixedSize(char_width(log_listbox, 72) + 12, line_height(log_listbox, 28) + 12);
    log_listbox->setAccessibleName(QStringLiteral("Output log"));
    place(log_listbox, 0, 4, 12, 1);

    pause_button = add_button(8, 1, "Pause CSV Gen", &App::toggle_pause);  // 26

    create_renaming_widgets();
}

void App::create_renaming_widgets() {
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    auto* heading = new QLabel(QStringLiteral("Batch File Renaming"), root->centralWidget());
    heading->setContentsMargins(0, PAD, 0, PAD);  // 10 pixels above and below in all
    place(heading, 10, 0, 1, 2, left);  // 27

    target_directory_entry = add_entry(11, "Target Directory:", 50, target_directory, left);
    target_directory_button =
        add_button(11, 2, "Select Directory", &App::select_target_directory);  // 28-30
    csv_file_entry = add_entry(12, "Naming CSV:", 50, csv_file_path, left);
    csv_file_button = add_button(12, 2, "Select CSV File", &App::select_csv_file);  // 31-33
    revert_names_button = add_button(13, 1, "RESPONSE Names", &App::revert_names, left);  // 34
    convert_names_button = add_button(13, 2, "FILE Names", &App::convert_names, left);     // 35
}

void App::place(QWidget* widget, int row, int col, int row_span, int col_span,
                Qt::Alignment align) {
    grid_->addWidget(widget, row, col, row_span, col_span, align);
}

QLabel* App::add_label(int row, const char* text, QWidget* buddy, Qt::Alignment align) {
    auto* label = new QLabel(QString::fromUtf8(text), root->centralWidget());
    label->setBuddy(buddy);
    // A screen reader names the widget by the label the user sees. Qt names a
    // filled drop-down after its current text instead, so say it outright.
    buddy->setAccessibleName(label->text());
    place(label, row, 0, 1, 1, align);
    return label;
}

QLineEdit* App::add_entry(int row, const char* label, int chars, Field& field,
                          Qt::Alignment label_align) {
    auto* entry = new QLineEdit(root->centralWidget());
    entry->setFixedWidth(char_width(entry, chars) + 12);
    add_label(row, label, entry, label_align);
    place(entry, row, 1);
    field.bind(entry);
    return entry;
}

QComboBox* App::add_combo(int row, const char* label, Field& field, QCompleter* placeholder) {
    install_drop_down_accessibility();
    auto* combo = new QComboBox(root->centralWidget());
    // Editable through a line edit of our own rather than setEditable(), which
    // also builds the pop-up list long before anyone opens it.
    auto* edit = new QLineEdit(combo);
    // QComboBox gives a line edit that has no completer one of its own, only
    // for it to be removed below; the placeholder spares building it.
    edit->setCompleter(placeholder);
    combo->setLineEdit(edit);
    combo->setInsertPolicy(QComboBox::NoInsert);
    // The field holds what the user typed or picked. Qt's default completer
    // would complete inline and ignore case, turning "adam" into "Adam", and
    // Return would then pick a choice that matches only without case.
    combo->setCompleter(nullptr);
    combo->setFixedWidth(char_width(combo, 27) + 12);
    add_label(row, label, combo);
    combo->lineEdit()->setAccessibleName(combo->accessibleName());
    place(combo, row, 1);
    field.bind(combo);
    return combo;
}

QPushButton* App::add_button(int row, int col, const char* text, void (App::*action)(),
                             Qt::Alignment align) {
    auto* button = new QPushButton(QString::fromUtf8(text), root->centralWidget());
    place(button, row, col, 1, 1, align);
    if (action != nullptr) connect(button, &QPushButton::clicked, this, action);
    return button;
}

void App::on_closing() {
    save_config();
    // A batch's rows whose audio has arrived are put in place before the
    // hidden files are swept; only requests still out are lost.
    keep_delivered_rows();
    // Saves still under way die with the process; their unfinished hidden
    // files must not stay behind in the user's folders.
    remove_live_temporary_files();
    root->deleteLater();
    QCoreApplication::quit();
}

void App::set_result(const QString& text) {
    if (poster_.on_target_thread()) {
        result_label->setText(text);
    } else {
        poster_.post([this, text] { result_label->setText(text); });
    }
}

void App::show_result(const std::string& text) {
    set_result(q(text));
}

void App::show_warning(const std::string& title, const std::string& text) {
    poster_.post([this, title = q(title), text = q(text)] { prompter_->warning(title, text); });
}

void App::start_worker(std::function<void()> work) {
    // Workers are never joined and do not keep the process alive; a failure
    // that escapes one ends that operation only.
    workers_running_.fetch_add(1);
    std::thread([this, work = std::move(work)] {
        try {
            work();
        } catch (...) {
        }
        workers_running_.fetch_sub(1);
    }).detach();
}

void App::select_output_path() {
    const QString folder = prompter_->choose_folder();
    if (!folder.isEmpty()) output_path.set(folder);
}

// ---- Voice and model lists -------------------------------------------------

void App::replace_choices(QComboBox* combo, Field& field, const std::vector<std::string>& values) {
    // A selection missing from the new list stays selected as typed.
    const QString selected = field.text();
    {
        const QSignalBlocker block(combo);
        combo->clear();
        for (const std::string& v : values) combo->addItem(q(v));
        combo->setCurrentIndex(combo->findText(selected, Qt::MatchExactly | Qt::MatchCaseSensitive));
        combo->setEditText(selected);
    }
}

void App::fetch_available_voices() {
    const std::string key(trim(api_key.utf8()));
    if (key.empty()) {
        set_result(QStringLiteral("Please enter your API key."));
        return;
    }
    Result<VoiceCatalogue> reply = service_.fetch_voices(key);
    if (!reply) {
        set_result(QStringLiteral("Error fetching available voices: ") + q(reply.error()));
        return;
    }
    replace_choices(voice_combobox, voice_type, reply->ordered_names);
    voices_map.replace(std::move(reply->voices));
    set_result(QStringLiteral("Available voices loaded successfully."));
}

void App::fetch_available_models() {
    const std::string key(trim(api_key.utf8()));
    if (key.empty()) {
        set_result(QStringLiteral("Please enter your API key."));
        return;
    }
    Result<std::vector<std::string>> reply = service_.fetch_models(key);
    if (!reply) {
        set_result(QStringLiteral("Error fetching available models: ") + q(reply.error()));
        return;
    }
    replace_choices(model_combobox, language_model, *reply);
    models = std::move(*reply);
    set_result(QStringLiteral("Available models loaded successfully."));
}

// ---- Settings and key ------------------------------------------------------

void App::load_config() {
    const auto content = read_config_file(std::string(CONFIG_FILENAME));
    if (!content) {
        set_result(QStringLiteral("Settings not loaded: ") + q(content.error()));
        return;
    }
    if (!*content) return;
    const ConfigContent& c = **content;
    if (!c.key.empty()) config_first_line_ = c.first_line;
    if (!c.key.empty()) api_key.set(q(c.key));
    if (c.voice) voice_type.set(q(*c.voice));
    if (c.model) language_model.set(q(*c.model));
    fetch_available_voices();
    fetch_available_models();
}

void App::save_config() {
    // The key on line 1 is dropped only once the store holds a key; the
    // program never writes a key that the file did not hold.
    const std::string first_line = key_in_store_ ? std::string() : config_first_line_;
    const Status saved = write_config_file(std::string(CONFIG_FILENAME), voice_type.utf8(),
                                           language_model.utf8(), first_line);
    if (!saved) {
        // The window closes all the same, after the user has read this.
        prompter_->error(QStringLiteral("Error"),
                         QStringLiteral("The settings could not be saved: ") + q(saved.error()));
    }
}

void App::tell_key_store_problem(const std::string& description) {
    if (key_store_problem_told_) return;
    key_store_problem_told_ = true;
    // Shown once the window is up, not in the middle of start-up.
    QTimer::singleShot(0, this, [this, text = q(description)] {
        prompter_->error(QStringLiteral("Error"),
                         QStringLiteral("The API key could not be saved to or read from the "
                                        "credential store: ") +
                             text);
    });
}

void App::load_api_key() {
    load_key([this](KeyLoadOutcome outcome) {
        if (outcome.problem) tell_key_store_problem(*outcome.problem);
    });
}

void App::load_key(std::function<void(KeyLoadOutcome)> done) {
    const std::uint64_t writes_before = key_writes_;
    key_store_calls_->load([this, writes_before,
                            done = std::move(done)](Result<std::string> stored) mutable {
        KeyLoadOutcome outcome;
        if (!stored) outcome.problem = stored.error();
        // The key field was written while the store was asked: what is there
        // now (typed by the user, say) is not replaced, and not saved either.
        if (key_writes_ != writes_before) {
            outcome.superseded = true;
            done(std::move(outcome));
            return;
        }
        if (stored && !stored->empty()) {
            key_in_store_ = true;
            api_key.set(q(*stored));
            done(std::move(outcome));
            return;
        }
        // An unreachable store counts as holding no key, so the key file is still read.
        const auto from_file = read_key_file(std::string(API_KEY_FILE));
        if (from_file && *from_file) api_key.set(q(**from_file));
        std::string key(trim(api_key.utf8()));
        if (key.empty()) {
            done(std::move(outcome));
            return;
        }
        key_store_calls_->save(std::move(key), [this, outcome = std::move(outcome),
                                                done = std::move(done)](Status saved) mutable {
            if (saved) {
                key_in_store_ = true;
            } else {
                outcome.problem = saved.error();
            }
            done(std::move(outcome));
        });
    });
}

Status App::save_api_key(const std::string& key) {
    Status saved = key_store_calls_->save_and_wait(key);
    if (saved && !key.empty()) key_in_store_ = true;
    return saved;
}

void App::save_or_load_api_key() {
    const std::string key(trim(api_key.utf8()));
    if (!key.empty()) {
        key_store_calls_->save(key, [this](Status saved) {
            if (!saved) {
                prompter_->error(QStringLiteral("Error"),
                                 QStringLiteral("The API key could not be saved: ") +
                                     q(saved.error()));
                return;
            }
            key_in_store_ = true;
            prompter_->information(QStringLiteral("Success"),
                                   QStringLiteral("API Key saved successfully!"));
        });
        return;
    }
    load_key([this](KeyLoadOutcome outcome) {
        // A key typed meanwhile was neither loaded nor is it missing.
        const bool found = !outcome.superseded && !trim(api_key.utf8()).empty();
        if (found) {
            prompter_->information(QStringLiteral("Success"),
                                   QStringLiteral("API Key loaded successfully!"));
        }
        if (outcome.problem) {
            prompter_->error(QStringLiteral("Error"),
                             QStringLiteral("The credential store failed: ") + q(*outcome.problem));
        } else if (!found && !outcome.superseded) {
            prompter_->error(QStringLiteral("Error"), QStringLiteral("No API Key found."));
        }
    });
}

// ---- Text-to-speech --------------------------------------------------------

void App::start_generate_audio() {
    start_worker([this] { generate_audio(*this); });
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
    start_worker([this] { batch_generate(*this, batch_pacing_); });
}

std::optional<std::string> App::choose_csv_file() {
    const QString chosen = poster_.post_and_wait(
        [this] { return prompter_->choose_open_file(CSV_FILTER); });
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.toStdString();
}

void App::set_progress_maximum(std::int64_t total) {
    poster_.post([this, total] { show_batch_maximum(*progress_bar, total); });
}

void App::update_progress(std::int64_t processed, std::int64_t total) {
    poster_.post([this, processed, total] {
        show_batch_progress(*progress_bar, processed, total);
        progress_label->setText(QStringLiteral("Progress: %1/%2 characters").arg(processed).arg(total));
    });
}

void App::toggle_pause() {
    const bool paused = !batch_paused_flag.load();
    batch_paused_flag.store(paused);
    batch_paused_flag.notify_all();
    pause_button->setText(paused ? QStringLiteral("Resume CSV Gen") : QStringLiteral("Pause CSV Gen"));
}

// ---- Output log ------------------------------------------------------------

void App::update_log(const std::string& filename, const std::string& text) {
    poster_.post([this, filename, text] {
        const OutputLog::Added added = log.add(filename, text, is_sts_model(language_model.utf8()));
        log_listbox->addItem(q(added.row_text));
        if (added.dropped_first) delete log_listbox->takeItem(0);
    });
}

// ---- Renaming --------------------------------------------------------------

void App::select_target_directory() {
    const QString folder = prompter_->choose_folder();
    if (!folder.isEmpty()) target_directory.set(folder);
}

void App::select_csv_file() {
    const QString file = prompter_->choose_open_file(CSV_FILTER);
    if (!file.isEmpty()) csv_file_path.set(file);
}

void App::revert_names() {
    batch_rename(1, 2);
}

void App::convert_names() {
    batch_rename(2, 1);
}

void App::batch_rename(int col_from, int col_to) {
    const std::string directory = target_directory.utf8();
    const std::string csv_file = csv_file_path.utf8();
    if (directory.empty() || csv_file.empty()) {
        prompter_->error(QStringLiteral("Error"),
                         QStringLiteral("Please select both target directory and CSV file."));
        return;
    }
    const Status renamed = batchtool::batch_rename(directory, csv_file, col_from, col_to);
    if (!renamed) {
        prompter_->error(QStringLiteral("Error"),
                         QStringLiteral("An error occurred during batch renaming: ") +
                             q(renamed.error()));
        return;
    }
    prompter_->information(QStringLiteral("Success"),
                           QStringLiteral("Batch renaming completed successfully!"));
}

}  // namespace batchtool
