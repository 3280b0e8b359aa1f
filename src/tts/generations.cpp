/*
 * Starts typed-text generations and batch runs on workers and keeps a list of the batch runs under
 * way. A batch run joins the list before its worker starts and leaves it when its job ends or no
 * worker could be had; close() goes through the runs listed at that moment.
 */
#include "tts/generations.h"

#include <algorithm>
#include <utility>

#include "common/executor.h"
#include "tts/generation.h"

namespace batchtool {

Generations::Generations(Parts parts) : parts_(std::move(parts)) {}

Generations::~Generations() = default;

Status Generations::start_generation() {
    return parts_.workers.start("generate", [this] {
        generate_audio(GenerationParts{parts_.service, parts_.voices, parts_.fields, parts_.clock},
                       parts_.generation_sink);
    });
}

Result<std::shared_ptr<const BatchRun>> Generations::start_batch() {
    auto run = std::make_shared<BatchRun>(RowParts{parts_.service, parts_.voices, parts_.fields},
                                          parts_.batch_sink, controls_, parts_.pacing);
    {
        const std::lock_guard lock(mutex_);
        // Listed before the worker starts: a run that ended at once would otherwise be forgotten
        // first and then added, staying listed for good.
        runs_.push_back(run);
    }
    const Status started = parts_.workers.start("batch", [this, run] {
        // Forgotten however the run ends, a failure that escapes included.
        struct Forget {
            Generations& owner;
            const BatchRun& run;
            ~Forget() { owner.forget(run); }
        } const forget_at_end{*this, *run};
        run->run();
    });
    if (!started) {
        forget(*run);
        return std::unexpected(started.error());
    }
    return run;
}

bool Generations::toggle_pause() { return controls_.toggle_pause(); }

void Generations::close() {
    std::vector<std::shared_ptr<BatchRun>> runs;
    {
        const std::lock_guard lock(mutex_);
        runs = runs_;
    }
    // Closed from a copy, outside the lock, since close() may wait for files and forget() needs
    // the mutex meanwhile; the copied pointers keep each run alive.
    for (const auto& run : runs) run->close();
}

void Generations::forget(const BatchRun& run) {
    const std::lock_guard lock(mutex_);
    const auto it = std::find_if(runs_.begin(), runs_.end(),
                                 [&](const auto& held) { return held.get() == &run; });
    if (it != runs_.end()) runs_.erase(it);
}

}  // namespace batchtool
