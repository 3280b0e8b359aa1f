#pragma once

#include "recording/recording_session.h"

namespace batchtool {

// What tests read of a recording session's takes to wait until they are all
// gone; the session itself never needs to be asked.
class RecordingSessionProbe {
  public:
    // Takes not yet handed over to a conversion or dropped: open, or ended
    // and waiting for the hand-over. UI thread.
    static int takes_held(const RecordingSession& session) { return *session.takes_held_; }
    // The latest take's stream or file is still open (the poll has not
    // closed it yet). UI thread.
    static bool is_capture_open(const RecordingSession& session) {
        return session.is_capture_open();
    }
};

}  // namespace batchtool
