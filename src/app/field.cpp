#include "app/field.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextDocument>

namespace batchtool {

void Field::bind(QLineEdit* entry) {
    show_ = [entry](const QString& text) {
        const QSignalBlocker block(entry);
        entry->setText(text);
    };
    connect(entry, &QLineEdit::textChanged, this, &Field::store_and_notify);
    store_and_notify(entry->text());
}

void Field::bind(QComboBox* combo) {
    show_ = [combo](const QString& text) {
        const QSignalBlocker block(combo);
        const int index = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        combo->setCurrentIndex(index);
        combo->setEditText(text);
    };
    connect(combo, &QComboBox::editTextChanged, this, &Field::store_and_notify);
    store_and_notify(combo->currentText());
}

namespace {

// The text as typed. toPlainText() would also swap every no-break space for a
// plain one; only the document's own line separators become line feeds.
QString typed_text(const QPlainTextEdit* box) {
    QString text = box->document()->toRawText();
    for (QChar& c : text) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator) c = u'\n';
    }
    return text;
}

}  // namespace

void Field::bind(QPlainTextEdit* box) {
    show_ = [box](const QString& text) {
        const QSignalBlocker block(box);
        box->setPlainText(text);
    };
    connect(box, &QPlainTextEdit::textChanged, this,
            [this, box] { store_and_notify(typed_text(box)); });
    store_and_notify(typed_text(box));
}

QString Field::text() const {
    const std::lock_guard lock(mutex_);
    return text_;
}

void Field::set(const QString& text) {
    if (show_) show_(text);
    store_and_notify(text);
}

void Field::add_listener(std::function<void()> listener) {
    listeners_.push_back(std::move(listener));
}

void Field::store_and_notify(const QString& text) {
    {
        const std::lock_guard lock(mutex_);
        text_ = text;
    }
    // A listener may add listeners or write other fields; iterate by index.
    for (std::size_t i = 0; i < listeners_.size(); ++i) listeners_[i]();
}

}  // namespace batchtool
