#pragma once

#include "audio/audio_system.h"
#include "common/result.h"

namespace batchtool::testing {

// Each waits for the audio system to be open, then drives one real stream on
// the default device the way playback and recording do, taking the audio
// system's stream lock around every open, start, stop and close. Each gives up
// with a failure after a generous limit instead of hanging.

// Plays a tenth of a second of silence, 16-bit stereo at 44100 Hz, with
// blocking writes.
Status play_silence(const AudioSystem& audio);

// Captures `buffers` buffers of 640 samples, 16-bit mono at 16000 Hz, through
// a callback, while silence is fed to the test microphone
// ($BATCHTOOL_MIC_FIFO) so that the stream never starves. A test that calls
// it writes into the one test microphone: its ctest entry takes the
// "microphone" lock, or another test's fed speech gets this silence mixed in.
Status capture_buffers(const AudioSystem& audio, int buffers);

}  // namespace batchtool::testing
