#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <deque>
#include <mutex>
#include <ostream>
#include <vector>

#include "app/prompter.h"

namespace batchtool::testing {

// Answers the window's boxes and pickers from queues the test fills, and
// records every box shown. Real boxes and pickers are widgets: each call
// notes its thread and fails the test when it is not the UI thread.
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
        record("information", title, text);
    }
    void warning(const QString& title, const QString& text) override {
        record("warning", title, text);
    }
    void error(const QString& title, const QString& text) override { record("error", title, text); }
    bool ask_ok_cancel(const QString& title, const QString& text) override {
        record("ok_cancel", title, text);
        return pop(answers_, false);
    }
    bool ask_yes_no(const QString& title, const QString& text) override {
        record("yes_no", title, text);
        return pop(answers_, false);
    }
    QString choose_folder() override {
        note_thread("choose_folder");
        return pop(folders_, QString());
    }
    QString choose_open_file(const QString& filter) override {
        note_thread("choose_open_file");
        std::lock_guard lock(mutex_);
        filters_.push_back(filter);
        return files_.empty() ? QString() : take(files_);
    }

    void next_folder(const QString& f) { std::lock_guard lock(mutex_); folders_.push_back(f); }
    void next_file(const QString& f) { std::lock_guard lock(mutex_); files_.push_back(f); }
    void next_answer(bool a) { std::lock_guard lock(mutex_); answers_.push_back(a); }

    std::vector<Box> boxes() const { std::lock_guard lock(mutex_); return boxes_; }
    std::vector<QString> filters() const { std::lock_guard lock(mutex_); return filters_; }
    void clear() { std::lock_guard lock(mutex_); boxes_.clear(); }
    // The calls made off the UI thread, by name ("warning", "choose_folder").
    std::vector<QString> off_ui_thread() const { std::lock_guard lock(mutex_); return off_ui_thread_; }

private:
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
};

}  // namespace batchtool::testing
