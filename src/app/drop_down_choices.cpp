#include "app/drop_down_choices.h"

#include <QComboBox>
#include <QSignalBlocker>

namespace batchtool {

void fill_choices(QComboBox& combo, const QStringList& choices) {
    {
        const QSignalBlocker block(&combo);
        combo.addItems(choices);
    }
    // Adding to an empty drop-down selects its first item without a signal.
    combo.setCurrentIndex(-1);
    combo.setCurrentIndex(0);
}

void replace_choices(QComboBox& combo, const QString& selected,
                     const std::vector<std::string>& values) {
    const QSignalBlocker block(&combo);
    combo.clear();
    for (const std::string& v : values) combo.addItem(QString::fromStdString(v));
    combo.setCurrentIndex(combo.findText(selected, Qt::MatchExactly | Qt::MatchCaseSensitive));
    combo.setEditText(selected);
}

}  // namespace batchtool
