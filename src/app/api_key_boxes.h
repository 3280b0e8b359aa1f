#pragma once

#include <functional>
#include <string>

#include "settings/api_key_settings.h"

class QObject;
class QWidget;

namespace batchtool {

class Field;
class Prompter;

// The boxes the key's rules end in: the Save/Load API Key button's outcome,
// and a failing credential store, told once a run. UI thread.
class ApiKeyBoxes final {
  public:
    // Held boxes are shown on `context`'s turns of the event loop.
    ApiKeyBoxes(ApiKeySettings& settings, Prompter& boxes, Field& api_key, QObject* context)
        : settings_(settings), boxes_(boxes), api_key_(api_key), context_(context) {}

    // The button: saves a key the field holds, or loads one into an empty
    // field, and says how it went.
    void save_or_load();
    // The start-up's key load, asked once `window` has first shown, so that
    // the window never waits for the store: a failing store is told, then
    // `then` runs with the outcome.
    void load_once_shown(QWidget* window,
                         std::function<void(const ApiKeySettings::LoadOutcome&)> then);
    // The store failed in the background (the start-up's load): told once,
    // when the window is up rather than in the middle of start-up.
    void tell_store_problem(const std::string& description);

  private:
    ApiKeySettings& settings_;
    Prompter& boxes_;
    Field& api_key_;
    QObject* context_;
    bool store_problem_told_ = false;
};

}  // namespace batchtool
