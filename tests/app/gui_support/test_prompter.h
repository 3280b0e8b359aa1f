#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QString>
#include <QThread>
#include <QTimer>
#include <deque>
#include <functional>
#include <mutex>
#include <ostream>
#include <vector>

#include "app/prompter.h"

namespace batchtool::testing {

// Answers the window's boxes and pickers from queues the test fills, and
// records every box shown. Real boxes and pickers are widgets: each call
// notes its thread and fails the test when it is not the UI thread. Like a
// real one, each box and picker runs the event loop while it is open, for as
// long as a quick user takes to answer (kAnswerAfter): work posted to the UI
// thread, and timers that fall due, meanwhile run inside it, and only then
// does it answer. A test may act while one is open (while_open).
class TestPrompter final : public Prompter {
  public:
    struct Box {
        QString kind;  // information, warning, error, ok_cancel, yes_no
        QString title;
        QString text;
        bool operator==(const Box&) const = default;
        friend void PrintTo(const Box& box, std::ostream* os) {
            *os << box.kind.toStdString() << " \"" << box.title.toStdString() << "\": \""
                << box.text.toStdString() << '"';
        }
    };

    void information(const QString& title, const QString& text) override {
        show("information", title, text);
    }
    void warning(const QString& title, const QString& text) override {
        show("warning", title, text);
    }
    void error(const QString& title, const QString& text) override { show("error", title, text); }
    bool ask_ok_cancel(const QString& title, const QString& text) override {
        show("ok_cancel", title, text);
        return pop(answers_, false);
    }
    bool ask_yes_no(const QString& title, const QString& text) override {
        show("yes_no", title, text);
        return pop(answers_, false);
    }
    QString choose_folder() override {
        note_thread("choose_folder");
        stay_open();
        return pop(folders_, QString());
    }
    QString choose_open_file(const QString& filter) override {
        note_thread("choose_open_file");
        {
            std::lock_guard lock(mutex_);
            filters_.push_back(filter);
        }
        stay_open();
        return pop(files_, QString());
    }

    // How long each box and picker stays open: a person's quickest answer,
    // well past the program's own short timers (a hand-over, a poll).
    static constexpr int kAnswerAfter = 250;  // ms

    void next_folder(const QString& f) {
        std::lock_guard lock(mutex_);
        folders_.push_back(f);
    }
    void next_file(const QString& f) {
        std::lock_guard lock(mutex_);
        files_.push_back(f);
    }
    void next_answer(bool a) {
        std::lock_guard lock(mutex_);
        answers_.push_back(a);
    }
    // Runs once, on the UI thread, while the next box or picker is open
    // (before it runs the event loop): what a user does meanwhile.
    void while_open(std::function<void()> action) {
        while_open_.push_back({std::move(action), true});
    }
    // Like while_open, but the box is answered as soon as the action returns,
    // before the event loop has run anything: a user who answers before the
    // window has caught up with what came meanwhile.
    void while_open_then_answer(std::function<void()> action) {
        while_open_.push_back({std::move(action), false});
    }
    // Boxes and pickers opened while another was still open, one on top of
    // the other.
    int stacked() const { return stacked_; }
    bool is_open() const { return open_ > 0; }

    std::vector<Box> boxes() const {
        std::lock_guard lock(mutex_);
        return boxes_;
    }
    std::vector<QString> filters() const {
        std::lock_guard lock(mutex_);
        return filters_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        boxes_.clear();
    }
    // The calls made off the UI thread, by name ("warning", "choose_folder").
    std::vector<QString> off_ui_thread() const {
        std::lock_guard lock(mutex_);
        return off_ui_thread_;
    }

  private:
    void show(const char* kind, const QString& title, const QString& text) {
        record(kind, title, text);
        stay_open();
    }
    // Open on the UI thread: the test's action, then the event loop until
    // the answer is due. A timer started before that fires first, as Qt
    // runs timers in the order they fall due.
    void stay_open() {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) return;
        if (++open_ > 1) ++stacked_;
        if (!while_open_.empty()) {
            const Action action = take(while_open_);
            action.run();
            if (!action.run_event_loop) {
                --open_;
                return;
            }
        }
        QEventLoop loop;
        QTimer::singleShot(kAnswerAfter, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
        --open_;
    }
    void record(const char* kind, const QString& title, const QString& text) {
        note_thread(kind);
        std::lock_guard lock(mutex_);
        boxes_.push_back({QString::fromLatin1(kind), title, text});
    }
    void note_thread(const char* call) {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) return;
        ADD_FAILURE() << call << " was called off the UI thread";
        std::lock_guard lock(mutex_);
        off_ui_thread_.push_back(QString::fromLatin1(call));
    }
    template <class T>
    static T take(std::deque<T>& q) {
        T v = q.front();
        q.pop_front();
        return v;
    }
    template <class T>
    T pop(std::deque<T>& q, T fallback) {
        std::lock_guard lock(mutex_);
        return q.empty() ? fallback : take(q);
    }

    mutable std::mutex mutex_;
    std::vector<Box> boxes_;
    std::vector<QString> filters_;
    std::vector<QString> off_ui_thread_;
    std::deque<QString> folders_, files_;
    std::deque<bool> answers_;
    // UI thread only.
    struct Action {
        std::function<void()> run;
        bool run_event_loop;
    };
    std::deque<Action> while_open_;
    int open_ = 0;
    int stacked_ = 0;
};

}  // namespace batchtool::testing
