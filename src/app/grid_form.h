#pragma once

#include <qnamespace.h>

#include <functional>
#include <memory>

class QComboBox;
class QCompleter;
class QGridLayout;
class QLabel;
class QLineEdit;
class QObject;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace batchtool {

class Field;

// The window's form: widgets placed in the cells of one grid, each entry and
// drop-down named by the label to its left, as a screen reader should say it.
class GridForm final {
  public:
    // Fills `page` (the window's central widget) with a grid that keeps its
    // natural size at the top left, whatever the window's size. Buttons run
    // their actions while `owner` lives.
    GridForm(QWidget* page, QObject* owner, int pad);
    ~GridForm();

    QWidget* page() const { return page_; }

    // A widget in its cell; returns it.
    template <class W>
    W* place(W* widget, int row, int col, int row_span = 1, int col_span = 1,
             Qt::Alignment align = Qt::AlignCenter) {
        add(widget, row, col, row_span, col_span, align);
        return widget;
    }
    // A label in column 0 naming `buddy` to its right.
    QLabel* label(int row, const char* text, QWidget* buddy, Qt::Alignment align = Qt::AlignCenter);
    // An entry `chars` average characters wide, bound to `field`, with its label.
    QLineEdit* entry(int row, const char* label_text, int chars, Field& field,
                     Qt::Alignment label_align = Qt::AlignCenter);
    // A text box `chars` average characters wide and `lines` lines high,
    // spanning `col_span` columns, bound to `field`, with its label. Tab types
    // a tab there, as in any editor.
    QPlainTextEdit* text_box(int row, const char* label_text, int chars, int lines, int col_span,
                             Field& field);
    // A heading in column 0 spanning `col_span` columns, whose margins add
    // the padding once more above and below it (twice the padding in all).
    QLabel* heading(int row, const char* text, int col_span, Qt::Alignment align);
    // An editable drop-down bound to `field`, with its label.
    QComboBox* combo(int row, const char* label_text, Field& field);
    // A button that runs `action` when clicked (nothing when it is empty).
    QPushButton* button(int row, int col, const char* text, std::function<void()> action,
                        Qt::Alignment align = Qt::AlignCenter);

    // Widths and heights in the widget's own average characters and lines.
    static int char_width(const QWidget* widget, int chars);
    static int line_height(const QWidget* widget, int lines);

  private:
    void add(QWidget* widget, int row, int col, int row_span, int col_span, Qt::Alignment align);

    QWidget* page_;
    QObject* owner_;
    QGridLayout* grid_;
    int pad_;
    // Stands in for the completer Qt would otherwise build for each
    // drop-down's line edit, only for it to be removed: they complete nothing.
    std::unique_ptr<QCompleter> placeholder_;
};

}  // namespace batchtool
