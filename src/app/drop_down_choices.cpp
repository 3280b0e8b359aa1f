#include "app/drop_down_choices.h"

#include <QComboBox>
#include <QSignalBlocker>

namespace batchtool {

void fill_choices(QComboBox& combo, std::span<const std::string_view> choices) {
    {
        const QSignalBlocker block(&combo);
        for (std::string_view choice : choices) {
            combo.addItem(QString::fromUtf8(choice.data(), static_cast<qsizetype>(choice.size())));
        }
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
