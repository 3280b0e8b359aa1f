#include "app/grid_form.h"

#include <QComboBox>
#include <QCompleter>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/drop_down_accessible.h"
#include "app/field.h"

namespace batchtool {

GridForm::GridForm(QWidget* page, QObject* owner, int pad)
    : page_(page),
      owner_(owner),
      grid_(new QGridLayout),
      pad_(pad),
      placeholder_(std::make_unique<QCompleter>()) {
    grid_->setContentsMargins(pad, pad, pad, pad);
    grid_->setHorizontalSpacing(2 * pad);
    grid_->setVerticalSpacing(2 * pad);
    // The grid keeps its natural size at the top left, whatever the window's size.
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->addLayout(grid_);
    column->addStretch(1);
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    // The window keeps the size it is given even where the grid needs more:
    // the grid is then cut off at the right, and the user may enlarge it.
    outer->setSizeConstraint(QLayout::SetNoConstraint);
    page->setMinimumSize(1, 1);
    outer->addLayout(column);
    outer->addStretch(1);
}

GridForm::~GridForm() = default;

int GridForm::char_width(const QWidget* widget, int chars) {
    return QFontMetrics(widget->font()).averageCharWidth() * chars;
}

int GridForm::line_height(const QWidget* widget, int lines) {
    return QFontMetrics(widget->font()).lineSpacing() * lines;
}

void GridForm::add(QWidget* widget, int row, int col, int row_span, int col_span,
                   Qt::Alignment align) {
    grid_->addWidget(widget, row, col, row_span, col_span, align);
}

QLabel* GridForm::label(int row, const char* text, QWidget* buddy, Qt::Alignment align) {
    auto* label = new QLabel(QString::fromUtf8(text), page_);
    label->setBuddy(buddy);
    // A screen reader names the widget by the label the user sees. Qt names a
    // filled drop-down after its current text instead, so say it outright.
    buddy->setAccessibleName(label->text());
    place(label, row, 0, 1, 1, align);
    return label;
}

QLineEdit* GridForm::entry(int row, const char* label_text, int chars, Field& field,
                           Qt::Alignment label_align) {
    auto* entry = new QLineEdit(page_);
    entry->setFixedWidth(char_width(entry, chars) + 12);
    label(row, label_text, entry, label_align);
    place(entry, row, 1);
    field.bind(entry);
    return entry;
}

QPlainTextEdit* GridForm::text_box(int row, const char* label_text, int chars, int lines,
                                   int col_span, Field& field) {
    auto* box = new QPlainTextEdit(page_);
    box->setTabChangesFocus(false);
    box->setFixedSize(char_width(box, chars) + 12, line_height(box, lines) + 12);
    label(row, label_text, box);
    place(box, row, 1, 1, col_span);
    field.bind(box);
    return box;
}

QLabel* GridForm::heading(int row, const char* text, int col_span, Qt::Alignment align) {
    auto* heading = new QLabel(QString::fromUtf8(text), page_);
    heading->setContentsMargins(0, pad_, 0, pad_);
    place(heading, row, 0, 1, col_span, align);
    return heading;
}

QComboBox* GridForm::combo(int row, const char* label_text, Field& field) {
    install_drop_down_accessibility();
    auto* combo = new QComboBox(page_);
    // Editable through a line edit of our own rather than setEditable(), which
    // also builds the pop-up list long before anyone opens it.
    auto* edit = new QLineEdit(combo);
    // QComboBox gives a line edit that has no completer one of its own, only
    // for it to be removed below; the placeholder spares building it.
    edit->setCompleter(placeholder_.get());
    combo->setLineEdit(edit);
    combo->setInsertPolicy(QComboBox::NoInsert);
    // The field holds what the user typed or picked. Qt's default completer
    // would complete inline and ignore case, turning "adam" into "Adam", and
    // Return would then pick a choice that matches only without case.
    combo->setCompleter(nullptr);
    combo->setFixedWidth(char_width(combo, 27) + 12);
    label(row, label_text, combo);
    combo->lineEdit()->setAccessibleName(combo->accessibleName());
    place(combo, row, 1);
    field.bind(combo);
    return combo;
}

QPushButton* GridForm::button(int row, int col, const char* text, std::function<void()> action,
                              Qt::Alignment align) {
    auto* button = new QPushButton(QString::fromUtf8(text), page_);
    place(button, row, col, 1, 1, align);
    if (action) QObject::connect(button, &QPushButton::clicked, owner_, std::move(action));
    return button;
}

}  // namespace batchtool
