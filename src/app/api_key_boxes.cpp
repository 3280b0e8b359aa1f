/*
 * Turns the outcomes of saving and loading the API key into message boxes. The button path picks
 * save or load by the field's text and reports each time, while the start-up path reports a
 * failing store through a once-only flag. Both answer in callbacks that use this object, so it
 * must still exist when they run.
 */
#include "app/api_key_boxes.h"

#include <QTimer>

#include "app/field.h"
#include "app/prompter.h"
#include "app/window_events.h"
#include "common/text.h"

namespace batchtool {

void ApiKeyBoxes::save_or_load() {
    const std::string key(trim(api_key_.utf8()));
    // Blanks alone count as empty, so a field of two spaces loads instead of saving.
    if (!key.empty()) {
        settings_.save(key, [this](Status saved) {
            tell_outcome(boxes_, saved, QStringLiteral("The API key could not be saved: "),
                         QStringLiteral("API Key saved successfully!"));
        });
        return;
    }
    settings_.load([this](ApiKeySettings::LoadOutcome outcome) {
        // A key typed meanwhile was neither loaded nor is it missing.
        const bool found = !outcome.superseded && !trim(api_key_.utf8()).empty();
        if (found) {
            boxes_.information(QStringLiteral("Success"),
                               QStringLiteral("API Key loaded successfully!"));
        }
        // Separate from the success test: a store failure is told even when the field holds a key.
        if (outcome.problem) {
            boxes_.error(QStringLiteral("Error"), QStringLiteral("The credential store failed: ") +
                                                      QString::fromStdString(*outcome.problem));
        } else if (!found && !outcome.superseded) {
            boxes_.error(QStringLiteral("Error"), QStringLiteral("No API Key found."));
        }
    });
}

void ApiKeyBoxes::load_once_shown(QWidget* window,
                                  std::function<void(const ApiKeySettings::LoadOutcome&)> then) {
    after_first_show(window, context_, [this, then = std::move(then)] {
        settings_.load_at_start_up([this, then](ApiKeySettings::LoadOutcome outcome) {
            if (outcome.problem) tell_store_problem(*outcome.problem);
            // Runs before the error box appears, which is only queued for a later event loop turn.
            then(outcome);
        });
    });
}

void ApiKeyBoxes::tell_store_problem(const std::string& description) {
    if (store_problem_told_) return;
    // Set before the box is queued, so a second failure in between is dropped too.
    store_problem_told_ = true;
    QTimer::singleShot(0, context_, [this, text = QString::fromStdString(description)] {
        boxes_.error(QStringLiteral("Error"),
                     QStringLiteral("The API key could not be saved to or read from the "
                                    "credential store: ") +
                         text);
    });
}

}  // namespace batchtool
