/*
 * Keeps a list box in step with the output log, one appended row at a time.
 */
#include "app/log_list.h"

#include "app/grid_form.h"

namespace batchtool {

LogList::LogList(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFixedSize(GridForm::char_width(this, 72) + 12, GridForm::line_height(this, 28) + 12);
    setAccessibleName(QStringLiteral("Output log"));
}

void show_added_row(QListWidget& list, const OutputLog::Added& added) {
    list.addItem(QString::fromStdString(added.row_text));
    // takeItem hands ownership to the caller; without the delete the row would leak.
    if (added.dropped_first) delete list.takeItem(0);
}

}  // namespace batchtool
