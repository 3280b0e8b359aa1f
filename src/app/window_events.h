#pragma once

#include <functional>

class QListWidget;
class QObject;
class QWidget;

namespace batchtool {

// Runs `then` once, on the event loop's next turn after `window` first shows.
// Destroying `owner` first cancels it.
void after_first_show(QWidget* window, QObject* owner, std::function<void()> then);

// Runs `action` after a left-button double-click on the list's rows, once the
// list has made the row under the pointer the selected one, and after Enter or
// Return on the list, so keyboard users reach the same action the same way.
void on_row_activation(QListWidget* list, std::function<void()> action);

}  // namespace batchtool
