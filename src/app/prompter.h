#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "common/result.h"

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
// pickers is open. A box is a question the user answers first: work that
// comes while one is open (a hotkey press) is dropped, never kept for when it
// has closed, and a box of its own never opens on top of it.
class TrackingPrompter final : public Prompter {
  public:
    explicit TrackingPrompter(std::shared_ptr<Prompter> inner) : inner_(std::move(inner)) {}
    // Any thread: a press is judged on the hook's thread as it comes.
    bool is_open() const { return open_.load() > 0; }

    // Runs `work` now unless a box or picker is open; tells whether it ran.
    bool run_unless_open(const std::function<void()>& work);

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

    std::shared_ptr<Prompter> inner_;
    std::atomic<int> open_{0};  // written on the UI thread only
};

// The pickers' filter for the CSV files the window reads.
inline const QString CSV_FILTER = QStringLiteral("CSV files (*.csv)");

// The box that ends something the user asked for: `failed` followed by the
// reason, or `succeeded`.
void tell_outcome(Prompter& boxes, const Status& outcome, const QString& failed,
                  const QString& succeeded);

}  // namespace batchtool
