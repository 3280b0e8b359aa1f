/*
 * Shows plain status text and signals each setText, even one repeating the same text.
 */
#include "app/result_line.h"

namespace batchtool {

ResultLine::ResultLine(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

void ResultLine::setText(const QString& text) {
    QLabel::setText(text);
    Q_EMIT text_set(text);
}

}  // namespace batchtool
