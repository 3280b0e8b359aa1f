#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "common/result.h"
#include "common/timestamp.h"
#include "tts/batch_run.h"
#include "tts/generation_fields.h"
#include "tts/generation_sink.h"
#include "tts/in_flight_limit.h"

namespace batchtool {

class Executor;

// The owner of the text-to-speech operations: it starts each typed text's
// generation and each CSV batch run on a worker of `workers`, holds the
// controls every run shares and the runs under way, and closes them. What
// they find out goes to the sinks; what they read of the window comes from
// `fields`. UI thread, except where said otherwise.
class Generations final {
  public:
    struct Parts {
        const VoiceService& service;
        const VoiceMap& voices;
        const GenerationFields& fields;
        Clock clock;
        GenerationSink& generation_sink;
        BatchSink& batch_sink;
        const Executor& workers;
        BatchPacing pacing;  // how many rows of a run may be out at once
    };

    explicit Generations(Parts parts);
    // No run may outlive it: the work that runs them holds this owner, and
    // the Executor that starts it checks, when it goes, that none still runs.
    ~Generations();
    Generations(const Generations&) = delete;
    Generations& operator=(const Generations&) = delete;

    // One generation of the typed text; fails, with nothing started, when no
    // worker could be had.
    Status start_generation();
    // One batch run; the run, or the failure to start a worker for it.
    Result<std::shared_ptr<const BatchRun>> start_batch();

    // The pause control of every run, under way or to come; whether the runs
    // are paused now.
    bool toggle_pause();

    // For the close sequence: closes every run under way (BatchRun::close()),
    // so that none sends or tells anything more; what is already out is
    // abandoned. A typed text's generation under way is left to end with the
    // process. Waits only for files being written, never for the service.
    void close();

  private:
    // Tests read the runs under way through it (tests/probes).
    friend class GenerationsProbe;

    void forget(const BatchRun& run);

    Parts parts_;
    BatchControls controls_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<BatchRun>> runs_;  // under way, oldest first
};

}  // namespace batchtool
