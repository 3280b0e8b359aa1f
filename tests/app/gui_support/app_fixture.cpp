#include "gui_support/app_fixture.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QTest>
#include <QThread>

#include "service/list_fetches.h"
#include "settings/api_key_settings.h"
#include "settings/key_store.h"
#include "support/temp_folder.h"

namespace batchtool::testing {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return QTest::qWaitFor(done, static_cast<int>(limit.count()));
}

namespace {

// Goes at the end of each secret-tool command, so store, lookup and clear all address the same
// entry.
const QStringList ENTRY = {QStringLiteral("service"), QStringLiteral("Veltaris Batch Tool"),
                           QStringLiteral("account"), QStringLiteral("api_key")};

QByteArray secret_tool(const QString& verb, const QStringList& extra,
                       const QByteArray& input = {}) {
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), QStringList{verb} + extra + ENTRY);
    tool.write(input);
    // End of input tells the store command that the key is complete; without it the tool would go
    // on reading.
    tool.closeWriteChannel();
    tool.waitForFinished(30000);
    return tool.readAllStandardOutput();
}

}  // namespace

void clear_key_store() { secret_tool(QStringLiteral("clear"), {}); }

std::string secret_tool_lookup() { return secret_tool(QStringLiteral("lookup"), {}).toStdString(); }

void secret_tool_store(const std::string& key) {
    secret_tool(QStringLiteral("store"), {QStringLiteral("--label=Veltaris' Batch Tool API key")},
                QByteArray::fromStdString(key));
}

void watch_ui_thread(App& app) {
    const auto check = [](const char* widget) {
        return [widget] {
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                ADD_FAILURE() << widget << " was changed off the UI thread";
        };
    };
    // A direct connection runs the check on the thread that emits the signal. A queued one would
    // run it on the App's own thread and hide a change made elsewhere.
    const auto direct = Qt::DirectConnection;
    QObject::connect(app.result_label, &ResultLine::text_set, &app, check("result_label"), direct);
    QObject::connect(app.progress_bar, &QProgressBar::valueChanged, &app, check("progress_bar"),
                     direct);
    const QAbstractItemModel* rows = app.log_listbox->model();
    QObject::connect(rows, &QAbstractItemModel::rowsInserted, &app, check("log_listbox"), direct);
    QObject::connect(rows, &QAbstractItemModel::rowsRemoved, &app, check("log_listbox"), direct);
    QObject::connect(rows, &QAbstractItemModel::dataChanged, &app, check("log_listbox"), direct);
    QObject::connect(rows, &QAbstractItemModel::modelReset, &app, check("log_listbox"), direct);
}

AppTest::AppTest() = default;
AppTest::~AppTest() = default;

void AppTest::SetUp() {
    previous_ = std::filesystem::current_path();
    folder_ = std::make_unique<TempFolder>();
    work = folder_->path();
    // Relative paths such as "out" now land in the temporary folder; previous_ had to be read
    // before this.
    std::filesystem::current_path(work);
    service = std::make_unique<StandInService>();
}

void AppTest::TearDown() {
    // Executor use the App to their last posted result: every one ends before
    // the App does, then what they posted runs before the window goes away.
    if (app) {
        // The wait keeps handling events, so a worker blocked until the UI thread answers can
        // still finish.
        EXPECT_TRUE(QTest::qWaitFor([&] { return app->workers_running() == 0; }, 60'000))
            << app->workers_running() << " workers still running at the end of the test";
    }
    QCoreApplication::processEvents();
    app.reset();
    window.reset();
    service.reset();
    // The process leaves the temporary folder before its owner is destroyed.
    std::filesystem::current_path(previous_);
    folder_.reset();
}

AppOptions AppTest::default_options() {
    AppOptions options;
    options.service = service->config();
    options.prompter = prompter;
    return options;
}

App& AppTest::start_app(AppOptions options) {
    // The App is given a plain pointer to the window, so the window is made first and outlives it.
    window = std::make_unique<QMainWindow>();
    app = std::make_unique<App>(window.get(), std::move(options));
    watch_ui_thread(*app);
    return *app;
}

bool AppTest::lists_fetched() {
    // False if fetches are still out when the limit passes.
    return QTest::qWaitFor([&] { return app->list_fetches().out() == 0; }, kWaitLimit);
}

bool AppTest::show_and_load_key() {
    window->show();
    return QTest::qWaitFor([&] { return app->start_up_key_load() == App::StartUpKeyLoad::done; },
                           kWaitLimit);
}

QString AppTest::result() const { return app->result_label->text(); }

QStringList AppTest::log_rows() const {
    QStringList rows;
    for (int i = 0; i < app->log_listbox->count(); ++i) rows << app->log_listbox->item(i)->text();
    return rows;
}

QStringList AppTest::combo_items(const QComboBox* combo) const {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
}

// The first label whose text matches exactly, or null when there is none.
QLabel* AppTest::label(const QString& text) const {
    for (QLabel* l : app->root->findChildren<QLabel*>())
        if (l->text() == text) return l;
    return nullptr;
}

void AppTest::type_into(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        // keyClick takes a plain character only within ASCII: "a" (97) goes that way, while "é"
        // (233) is sent as the text of an unknown key.
        if (c.unicode() < 128) {
            QTest::keyClick(widget, c.toLatin1());
        } else {
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

}  // namespace batchtool::testing
