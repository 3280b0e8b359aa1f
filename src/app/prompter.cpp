#include "app/prompter.h"

#include <QFileDialog>
#include <QMessageBox>

namespace batchtool {

void QtPrompter::information(const QString& title, const QString& text) {
    QMessageBox::information(parent_, title, text);
}

void QtPrompter::warning(const QString& title, const QString& text) {
    QMessageBox::warning(parent_, title, text);
}

void QtPrompter::error(const QString& title, const QString& text) {
    QMessageBox::critical(parent_, title, text);
}

bool QtPrompter::ask_ok_cancel(const QString& title, const QString& text) {
    return QMessageBox::question(parent_, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                                 QMessageBox::Ok) == QMessageBox::Ok;
}

bool QtPrompter::ask_yes_no(const QString& title, const QString& text) {
    return QMessageBox::question(parent_, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
}

QString QtPrompter::choose_folder() {
    return QFileDialog::getExistingDirectory(parent_);
}

QString QtPrompter::choose_open_file(const QString& filter) {
    return QFileDialog::getOpenFileName(parent_, QString(), QString(), filter);
}

}  // namespace batchtool
