#pragma once

#include "app/field.h"

namespace batchtool {

class Prompter;

// The renaming part of the window: its two pickers fill their fields, and its
// two buttons rename the target folder's files from one naming column of the
// CSV to the other, each ending in a box. UI thread.
class RenamingActions final {
  public:
    RenamingActions(Prompter& boxes, Field& target_directory, Field& csv_file_path)
        : boxes_(boxes), target_directory_(target_directory), csv_file_path_(csv_file_path) {}

    void choose_target_directory();
    void choose_csv_file();
    // From the names in CSV column `col_from` to those in `col_to` (from 1).
    void rename(int col_from, int col_to);

  private:
    Prompter& boxes_;
    Field& target_directory_;
    Field& csv_file_path_;
};

}  // namespace batchtool
