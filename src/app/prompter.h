#pragma once

#include <QString>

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

}  // namespace batchtool
