#include "app/app.h"

#include <QComboBox>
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

#include "app/prompter.h"
#include "app/settings/config_file.h"
#include "app/settings/key_store.h"
#include "common/text.h"
#include "rename/batch_rename.h"

namespace batchtool {
namespace {

constexpr int PAD = 5;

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

}  // namespace

App::App(QMainWindow* main_window, AppOptions options)
    : root(main_window),
      poster_(this),
      service_(std::move(options.service)),
      clock_(std::move(options.clock)),
      key_store_(std::move(options.key_store)),
      prompter_(std::move(options.prompter)) {
    if (!key_store_) key_store_ = make_secret_service_key_store();
    if (!prompter_) prompter_ = std::make_shared<QtPrompter>(root);

    // 1. Title and size.
    root->setWindowTitle(QString::fromUtf8(TITLE));
    root->resize(1010, 600);
    // 2.-3. Fields (members, all empty) and widgets.
    last_hotkey_time = 0;
    create_widgets();
    // 4.-7. Audio system, voice activity detector and capture constants.
    p = std::make_unique<AudioSystem>();
    is_recording = false;
    vad = std::make_unique<VoiceActivityDetector>(2);
    silence_buffer.clear();
    silence_threshold = 2;
    frame_duration = 20;
    sample_rate = 16000;
    frame_size = sample_rate * frame_duration / 1000 * 2;
    // 8. Settings.
    load_config();
    // 9. From here on every write of the key fetches both lists.
    api_key.add_listener([this] { fetch_available_voices(); });
    api_key.add_listener([this] { fetch_available_models(); });
    // 10. Recordings folder; an entry of that name of any kind is left alone.
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status("Recordings", ec))) {
        std::filesystem::create_directory("Recordings", ec);
    }
    // 11. The hotkey listener joins here.
    // 12. The key.
    load_api_key();
}

App::~App() = default;

void App::create_widgets() {
    auto* central = new QWidget(root);
    root->setCentralWidget(central);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(PAD, PAD, PAD, PAD);
    grid->setHorizontalSpacing(2 * PAD);
    grid->setVerticalSpacing(2 * PAD);
    // The grid keeps its natural size at the top left, whatever the window's size.
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->addLayout(grid);
    column->addStretch(1);
    auto* outer = new QHBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    // The window keeps the size it is given even where the grid needs more:
    // the grid is then cut off at the right, and the user may enlarge it.
    outer->setSizeConstraint(QLayout::SetNoConstraint);
    central->setMinimumSize(1, 1);
    outer->addLayout(column);
    outer->addStretch(1);

    std::vector<QWidget*> focus_order;
    auto place = [&](QWidget* w, int row, int col, int row_span = 1, int col_span = 1,
                     Qt::Alignment align = Qt::AlignCenter) {
        grid->addWidget(w, row, col, row_span, col_span, align);
        if (w->focusPolicy() != Qt::NoFocus) focus_order.push_back(w);
    };
    auto label = [&](const char* text, int row, int col, QWidget* buddy = nullptr) {
        auto* l = new QLabel(QString::fromUtf8(text), central);
        if (buddy) l->setBuddy(buddy);
        place(l, row, col);
        return l;
    };
    auto entry_width = [](QWidget* w, int chars) { w->setFixedWidth(char_width(w, chars) + 12); };

    // 1-2
    api_key_entry = new QLineEdit(central);
    api_key_entry->setEchoMode(QLineEdit::Password);
    entry_width(api_key_entry, 30);
    label("Enter API Key:", 0, 0, api_key_entry);
    place(api_key_entry, 0, 1);
    api_key.bind(api_key_entry);
    // 3-4
    text_entry_box = new QPlainTextEdit(central);
    text_entry_box->setTabChangesFocus(false);
    text_entry_box->setFixedSize(char_width(text_entry_box, 40) + 12,
                                 line_height(text_entry_box, 5) + 12);
    text_entry_box->setAccessibleName(QStringLiteral("Text to speak"));
    label("Enter Text:", 1, 0, text_entry_box);
    place(text_entry_box, 1, 1, 1, 2);
    text_entry_field_.bind(text_entry_box);
    // 5-6
    auto make_combo = [&](int chars) {
        auto* c = new QComboBox(central);
        c->setEditable(true);
        c->setInsertPolicy(QComboBox::NoInsert);
        entry_width(c, chars);
        return c;
    };
    voice_combobox = make_combo(27);
    label("Select Voice:", 3, 0, voice_combobox);
    place(voice_combobox, 3, 1);
    voice_type.bind(voice_combobox);
    // 7-8
    model_combobox = make_combo(27);
    label("Select Model:", 2, 0, model_combobox);
    place(model_combobox, 2, 1);
    language_model.bind(model_combobox);
    // 9-11
    output_entry = new QLineEdit(central);
    entry_width(output_entry, 27);
    label("Output Path:", 5, 0, output_entry);
    place(output_entry, 5, 1);
    output_path.bind(output_entry);
    output_button = new QPushButton(QStringLiteral("Select Output Path"), central);
    place(output_button, 5, 2);
    connect(output_button, &QPushButton::clicked, this, &App::select_output_path);
    // 12-14
    output_filename_entry = new QLineEdit(central);
    entry_width(output_filename_entry, 27);
    label("Output Filename:", 6, 0, output_filename_entry);
    place(output_filename_entry, 6, 1);
    output_filename.bind(output_filename_entry);
    generate_button = new QPushButton(QStringLiteral("Generate Audio"), central);
    place(generate_button, 6, 2);
    connect(generate_button, &QPushButton::clicked, this, &App::start_generate_audio);
    // 15-17
    hotkey_combobox = make_combo(27);
    hotkey_combobox->addItems({QStringLiteral("up"), QStringLiteral("down"), QStringLiteral("left"),
                               QStringLiteral("right"), QStringLiteral("shift+1"),
                               QStringLiteral("alt+1")});
    label("Select Hotkey:", 7, 0, hotkey_combobox);
    place(hotkey_combobox, 7, 1);
    selected_hotkey.bind(hotkey_combobox);
    hotkey_combobox->setCurrentIndex(0);
    toggle_button = new QPushButton(QStringLiteral("Start Listening"), central);
    place(toggle_button, 7, 2);
    // 18
    batch_generate_button = new QPushButton(QStringLiteral("CSV Batch Generate"), central);
    place(batch_generate_button, 8, 2);
    connect(batch_generate_button, &QPushButton::clicked, this, &App::check_csv_batch_generate);
    // 19-21
    save_load_button = new QPushButton(QStringLiteral("Save/Load API Key"), central);
    place(save_load_button, 0, 2);
    connect(save_load_button, &QPushButton::clicked, this, &App::save_or_load_api_key);
    fetch_voices_button = new QPushButton(QStringLiteral("Get Available Voices"), central);
    place(fetch_voices_button, 3, 2);
    connect(fetch_voices_button, &QPushButton::clicked, this, &App::fetch_available_voices);
    fetch_models_button = new QPushButton(QStringLiteral("Get Available Models"), central);
    place(fetch_models_button, 2, 2);
    connect(fetch_models_button, &QPushButton::clicked, this, &App::fetch_available_models);
    // 22-24
    progress_bar = new QProgressBar(central);
    progress_bar->setOrientation(Qt::Horizontal);
    progress_bar->setRange(0, 100);
    progress_bar->setValue(0);
    progress_bar->setTextVisible(false);
    progress_bar->setFixedWidth(200);
    progress_bar->setAccessibleName(QStringLiteral("Batch progress"));
    place(progress_bar, 13, 4, 1, 2);
    progress_label = new QLabel(QStringLiteral("Progress: 0/0 characters"), central);
    place(progress_label, 12, 4, 1, 2);
    result_label = new QLabel(central);
    result_label->setAccessibleName(QStringLiteral("Result"));
    place(result_label, 14, 4, 1, 3);
    // 25
    log_listbox = new QListWidget(central);
    log_listbox->setSelectionMode(QAbstractItemView::SingleSelection);
    log_listbox->setFixedSize(char_width(log_listbox, 72) + 12, line_height(log_listbox, 28) + 12);
    log_listbox->setAccessibleName(QStringLiteral("Output log"));
    place(log_listbox, 0, 4, 12, 1);
    // 26
    pause_button = new QPushButton(QStringLiteral("Pause CSV Gen"), central);
    place(pause_button, 8, 1);
    connect(pause_button, &QPushButton::clicked, this, &App::toggle_pause);

    create_renaming_widgets();
    (void)label;

    for (std::size_t i = 1; i < focus_order.size(); ++i)
        QWidget::setTabOrder(focus_order[i - 1], focus_order[i]);
}

void App::create_renaming_widgets() {
    auto* central = root->centralWidget();
    auto* grid = central->findChild<QGridLayout*>();
    auto left = Qt::AlignLeft | Qt::AlignVCenter;
    auto add = [&](QWidget* w, int row, int col, int col_span = 1,
                   Qt::Alignment align = Qt::AlignCenter) {
        grid->addWidget(w, row, col, 1, col_span, align);
    };
    auto* heading = new QLabel(QStringLiteral("Batch File Renaming"), central);
    heading->setContentsMargins(0, PAD, 0, PAD);  // 10 pixels above and below in all
    add(heading, 10, 0, 2, left);

    // A label, a 50-character entry bound to its field, and a picker button.
    auto picker_row = [&](int row, const char* label_text, QLineEdit*& entry, Field& field,
                          QPushButton*& button, const char* button_text, void (App::*pick)()) {
        entry = new QLineEdit(central);
        entry->setFixedWidth(char_width(entry, 50) + 12);
        auto* label = new QLabel(QString::fromUtf8(label_text), central);
        label->setBuddy(entry);
        add(label, row, 0, 1, left);
        add(entry, row, 1);
        field.bind(entry);
        button = new QPushButton(QString::fromUtf8(button_text), central);
        add(button, row, 2);
        connect(button, &QPushButton::clicked, this, pick);
    };
    picker_row(11, "Target Directory:", target_directory_entry, target_directory,
               target_directory_button, "Select Directory", &App::select_target_directory);
    picker_row(12, "Naming CSV:", csv_file_entry, csv_file_path, csv_file_button,
               "Select CSV File", &App::select_csv_file);

    revert_names_button = new QPushButton(QStringLiteral("RESPONSE Names"), central);
    add(revert_names_button, 13, 1, 1, left);
    connect(revert_names_button, &QPushButton::clicked, this, &App::revert_names);
    convert_names_button = new QPushButton(QStringLiteral("FILE Names"), central);
    add(convert_names_button, 13, 2, 1, left);
    connect(convert_names_button, &QPushButton::clicked, this, &App::convert_names);

    QWidget::setTabOrder(pause_button, target_directory_entry);
    QWidget::setTabOrder(target_directory_entry, target_directory_button);
    QWidget::setTabOrder(target_directory_button, csv_file_entry);
    QWidget::setTabOrder(csv_file_entry, csv_file_button);
    QWidget::setTabOrder(csv_file_button, revert_names_button);
    QWidget::setTabOrder(revert_names_button, convert_names_button);
}

void App::on_closing() {
    save_config();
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
    std::thread([work = std::move(work)] {
        try {
            work();
        } catch (...) {
        }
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
    if (!c.key.empty()) api_key.set(q(c.key));
    if (c.voice) voice_type.set(q(*c.voice));
    if (c.model) language_model.set(q(*c.model));
    fetch_available_voices();
    fetch_available_models();
}

void App::save_config() {
    const Status saved =
        write_config_file(std::string(CONFIG_FILENAME), voice_type.utf8(), language_model.utf8());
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
    if (const auto problem = load_key()) tell_key_store_problem(*problem);
}

std::optional<std::string> App::load_key() {
    // An unreachable store counts as holding no key, so the key file is still read.
    const Result<std::string> stored = key_store_->load();
    if (stored && !stored->empty()) {
        api_key.set(q(*stored));
        return std::nullopt;
    }
    std::optional<std::string> problem;
    if (!stored) problem = stored.error();
    const auto from_file = read_key_file(std::string(API_KEY_FILE));
    if (from_file && *from_file) api_key.set(q(**from_file));
    const std::string key(trim(api_key.utf8()));
    if (!key.empty()) {
        if (const Status saved = save_api_key(key); !saved) problem = saved.error();
    }
    return problem;
}

Status App::save_api_key(const std::string& key) {
    return key_store_->save(key);
}

void App::save_or_load_api_key() {
    const std::string key(trim(api_key.utf8()));
    if (!key.empty()) {
        if (const Status saved = save_api_key(key); !saved) {
            prompter_->error(QStringLiteral("Error"),
                             QStringLiteral("The API key could not be saved: ") + q(saved.error()));
            return;
        }
        prompter_->information(QStringLiteral("Success"),
                               QStringLiteral("API Key saved successfully!"));
        return;
    }
    const std::optional<std::string> problem = load_key();
    if (!trim(api_key.utf8()).empty()) {
        prompter_->information(QStringLiteral("Success"),
                               QStringLiteral("API Key loaded successfully!"));
    }
    if (problem) {
        prompter_->error(QStringLiteral("Error"),
                         QStringLiteral("The credential store failed: ") + q(*problem));
    } else if (trim(api_key.utf8()).empty()) {
        prompter_->error(QStringLiteral("Error"), QStringLiteral("No API Key found."));
    }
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
    start_worker([this] { batch_generate(*this); });
}

std::optional<std::string> App::choose_csv_file() {
    const QString chosen = poster_.post_and_wait(
        [this] { return prompter_->choose_open_file(QStringLiteral("CSV files (*.csv)")); });
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.toStdString();
}

void App::set_progress_maximum(std::int64_t total) {
    poster_.post([this, total] {
        progress_bar->setMaximum(static_cast<int>(std::min<std::int64_t>(total, INT32_MAX)));
    });
}

void App::update_progress(std::int64_t processed, std::int64_t total) {
    poster_.post([this, processed, total] {
        progress_bar->setValue(static_cast<int>(std::min<std::int64_t>(processed, INT32_MAX)));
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
    const QString file = prompter_->choose_open_file(QStringLiteral("CSV files (*.csv)"));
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
