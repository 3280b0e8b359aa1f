#pragma once

#include <QString>
#include <deque>
#include <functional>
#include <memory>

#include "common/result.h"

class QObject;
class QWidget;

namespace batchtool {

// Modal boxes and pickers. The window uses the Qt ones; tests put in answers
// of their own instead of racing timers against modal loops. UI thread only.
class Prompter {
public:
    virtual ~Prompter() = default;
    virtual void information(const QString& title, const QString& text) = 0;
    virtual void warning(const QString& title, const QString& text) = 0;
    virtual void error(const QString& title, const QString& text) = 0;
    virtual bool ask_ok_cancel(const QString& title, const QString& text) = 0;
    virtual bool ask_yes_no(const QString& title, const QString& text) = 0;
    // Empty when cancelled.
    virtual QString choose_folder() = 0;
    virtual QString choose_open_file(const QString& filter) = 0;  // e.g. "CSV files (*.csv)"
};

class QtPrompter final : public Prompter {
public:
    explicit QtPrompter(QWidget* parent) : parent_(parent) {}
    void information(const QString& title, const QString& text) override;
    void warning(const QString& title, const QString& text) override;
    void error(const QString& title, const QString& text) override;
    bool ask_ok_cancel(const QString& title, const QString& text) override;
    bool ask_yes_no(const QString& title, const QString& text) override;
    QString choose_folder() override;
    QString choose_open_file(const QString& filter) override;

private:
    QWidget* parent_;
};

// Passes every call on and knows while one of the boxes, questions or
// pickers is open. A modal box runs the event loop while it waits for the
// user, so work that must never run inside one (a hotkey toggle, which may
// ask a question of its own) is handed to run_when_closed().
class TrackingPrompter final : public Prompter {
public:
    // Held work runs on `context`'s turns of the event loop, while it lives.
    TrackingPrompter(std::shared_ptr<Prompter> inner, QObject* context)
        : inner_(std::move(inner)), context_(context) {}
    bool is_open() const { return open_ > 0; }

    // Runs `work` now when no box is open and nothing held waits. Otherwise
    // it waits, behind what waits already, so that the order is kept; once
    // every box has closed the held work runs, one unit per turn of the event
    // loop. A box opened by one of them holds the rest again.
    void run_when_closed(std::function<void()> work);

    void information(const QString& title, const QString& text) override;
    void warning(const QString& title, const QString& text) override;
    void error(const QString& title, const QString& text) override;
    bool ask_ok_cancel(const QString& title, const QString& text) override;
    bool ask_yes_no(const QString& title, const QString& text) override;
    QString choose_folder() override;
    QString choose_open_file(const QString& filter) override;

private:
    template <class F>
    auto while_open(F show) -> decltype(show());
    void post_run_held();
    void run_held();

    std::shared_ptr<Prompter> inner_;
    QObject* context_;
    std::deque<std::function<void()>> held_;
    int open_ = 0;
};

// The pickers' filter for the CSV files the window reads.
inline const QString CSV_FILTER = QStringLiteral("CSV files (*.csv)");

// The box that ends something the user asked for: `failed` followed by the
// reason, or `succeeded`.
void tell_outcome(Prompter& boxes, const Status& outcome, const QString& failed,
                  const QString& succeeded);

}  // namespace batchtool
