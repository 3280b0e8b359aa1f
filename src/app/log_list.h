#pragma once

#include <QListWidget>

#include "log/output_log.h"

namespace batchtool {

// The output log's list box: one row selected at a time, 72 average
// characters wide and 28 lines high, named "Output log" for a screen reader.
class LogList final : public QListWidget {
  public:
    explicit LogList(QWidget* parent = nullptr);
};

// A row the log has just taken: shown at the bottom, and the top row goes
// when the log let its oldest go.
void show_added_row(QListWidget& list, const OutputLog::Added& added);

}  // namespace batchtool
