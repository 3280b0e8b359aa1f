#pragma once

#include <string>

#include "common/file_io.h"
#include "common/result.h"

namespace batchtool {

// What a recording session tells the window. UI thread.
class RecordingSink {
  public:
    virtual ~RecordingSink() = default;

    // The start/stop control shows whether the latest take is listening.
    virtual void show_listening(bool listening) = 0;
    // A failure the user must read before going on (a box).
    virtual void tell_recording_failure(const std::string& text) = 0;
    // A take ended by silence, closed and kept: its recording, opened before
    // the next take can replace the file at its path, goes to the conversion
    // together with the take's own paths.
    virtual void hand_over(const std::string& input_filepath, Result<UniqueFd> recording,
                           const std::string& output_filepath) = 0;
};

}  // namespace batchtool
