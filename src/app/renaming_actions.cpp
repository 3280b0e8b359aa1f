/*
 * Fills two fields from pickers and runs the rename on what the fields hold, so text put there by
 * other means counts as well.
 */
#include "app/renaming_actions.h"

#include "app/prompter.h"
#include "rename/batch_rename.h"

namespace batchtool {

void RenamingActions::choose_target_directory() {
    const QString folder = boxes_.choose_folder();
    // A cancelled picker leaves the earlier choice in place.
    if (!folder.isEmpty()) target_directory_.set(folder);
}

void RenamingActions::choose_csv_file() {
    const QString file = boxes_.choose_open_file(CSV_FILTER);
    if (!file.isEmpty()) csv_file_path_.set(file);
}

void RenamingActions::rename(int col_from, int col_to) {
    const std::string directory = target_directory_.utf8();
    const std::string csv_file = csv_file_path_.utf8();
    if (directory.empty() || csv_file.empty()) {
        boxes_.error(QStringLiteral("Error"),
                     QStringLiteral("Please select both target directory and CSV file."));
        return;
    }
    // The rename runs on the calling thread, so the box appears only after it has ended; the
    // column numbers go on unchecked.
    tell_outcome(boxes_, batch_rename(directory, csv_file, col_from, col_to),
                 QStringLiteral("An error occurred during batch renaming: "),
                 QStringLiteral("Batch renaming completed successfully!"));
}

}  // namespace batchtool
