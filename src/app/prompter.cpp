/*
 * Shows modal boxes and pickers and counts how many are open. QtPrompter's boxes go through
 * show_box and its pickers through QFileDialog. TrackingPrompter wraps another Prompter and sends
 * its boxes and pickers through while_open, which keeps the count raised until the inner call
 * returns; run_unless_open reads that count to refuse work.
 */
#include "app/prompter.h"

#include <QFileDialog>
#include <QMessageBox>

namespace batchtool {
namespace {

// Box texts carry file names and failure descriptions from outside; Qt's
// static helpers would take anything that looks like a tag as markup.
QMessageBox::StandardButton show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                     const QString& text, QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton default_button) {
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(default_button);
    // exec() runs a nested event loop until the box closes, so other UI events are still handled
    // meanwhile. Its int is the standard button that ended the box.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

void QtPrompter::information(const QString& title, const QString& text) {
    show_box(parent_, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void QtPrompter::warning(const QString& title, const QString& text) {
    show_box(parent_, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void QtPrompter::error(const QString& title, const QString& text) {
    show_box(parent_, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool QtPrompter::ask_ok_cancel(const QString& title, const QString& text) {
    // Escape or closing the box counts as Cancel and gives false; Enter takes the default, OK.
    return show_box(parent_, QMessageBox::Question, title, text,
                    QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) == QMessageBox::Ok;
}

bool QtPrompter::ask_yes_no(const QString& title, const QString& text) {
    // The one yes/no question asks whether to overwrite a file: a warning.
    return show_box(parent_, QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No,
                    QMessageBox::Yes) == QMessageBox::Yes;
}

QString QtPrompter::choose_folder() { return QFileDialog::getExistingDirectory(parent_); }

QString QtPrompter::choose_open_file(const QString& filter) {
    return QFileDialog::getOpenFileName(parent_, QString(), QString(), filter);
}

template <class F>
auto TrackingPrompter::while_open(F show) -> decltype(show()) {
    // The destructor lowers the count on return and also when show() throws. It is a count, not a
    // flag: a box opened from another's nested event loop takes it from 1 to 2, and closing the
    // inner one still leaves is_open() true.
    struct Open {
        std::atomic<int>& open;
        explicit Open(std::atomic<int>& o) : open(o) { ++open; }
        ~Open() { --open; }
    } open(open_);
    return show();
}

bool TrackingPrompter::run_unless_open(const std::function<void()>& work) {
    // The count changes on the UI thread only, so for a caller on that thread no box can open
    // between this check and the work.
    if (is_open()) return false;
    work();
    return true;
}

void TrackingPrompter::information(const QString& title, const QString& text) {
    while_open([&] { inner_->information(title, text); });
}

void TrackingPrompter::warning(const QString& title, const QString& text) {
    while_open([&] { inner_->warning(title, text); });
}

void TrackingPrompter::error(const QString& title, const QString& text) {
    while_open([&] { inner_->error(title, text); });
}

bool TrackingPrompter::ask_ok_cancel(const QString& title, const QString& text) {
    return while_open([&] { return inner_->ask_ok_cancel(title, text); });
}

bool TrackingPrompter::ask_yes_no(const QString& title, const QString& text) {
    return while_open([&] { return inner_->ask_yes_no(title, text); });
}

QString TrackingPrompter::choose_folder() {
    return while_open([&] { return inner_->choose_folder(); });
}

QString TrackingPrompter::choose_open_file(const QString& filter) {
    return while_open([&] { return inner_->choose_open_file(filter); });
}

void tell_outcome(Prompter& boxes, const Status& outcome, const QString& failed,
                  const QString& succeeded) {
    if (!outcome) {
        // The reason follows `failed` directly, so the caller's text has to end with its own
        // separator.
        boxes.error(QStringLiteral("Error"), failed + QString::fromStdString(outcome.error()));
        return;
    }
    boxes.information(QStringLiteral("Success"), succeeded);
}

}  // namespace batchtool
