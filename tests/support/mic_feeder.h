#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace batchtool::testing {

// Feeds the test sound server's pipe source, the tests' microphone, at
// real-time pace: 1280 bytes (640 samples of 16-bit mono at 16 kHz) every 40 ms.
// Between queued sounds it feeds digital silence, so a capture always gets
// its buffers; pause() makes the source stall. Everything fed is kept in order.
// It never waits on the pipe: a chunk the pipe has no room for is dropped (and
// not counted as fed), so stopping the feeder never hangs.
//
// A sound server may hold back what was fed before (PipeWire's pipe source
// keeps up to half a second, and whatever the pipe holds comes after it): the
// end of an earlier test's speech would reach this one's capture. So the
// feeder starts by sending a marker through the source and listening to the
// source until the marker has come out; everything fed before it has then
// come out too, and what a capture started afterwards hears is in fed().
class MicFeeder final {
  public:
    static constexpr int SAMPLE_RATE = 16000;
    static constexpr std::size_t CHUNK_SAMPLES = 640;

    // Opens $BATCHTOOL_MIC_FIFO; throws std::runtime_error when it cannot.
    MicFeeder();
    ~MicFeeder();
    MicFeeder(const MicFeeder&) = delete;
    MicFeeder& operator=(const MicFeeder&) = delete;

    // Queues samples after whatever is queued; silence follows them.
    void say(const std::vector<std::int16_t>& samples);
    void say_silence(double seconds);
    // Stalls the source (nothing is written) or lets it flow again.
    void pause(bool stalled);
    // True once everything queued has been written.
    bool drained() const;
    // Every sample written so far, silence included. A chunk is here from the
    // moment it is in the pipe, so whatever a capture has heard is here too.
    std::vector<std::int16_t> fed() const;
    // Drops what fed() would return so far; a long run keeps no record.
    void forget_fed();

  private:
    void run();
    // Returns once everything fed before the call has come out of the
    // source; throws std::runtime_error when it does not within a minute.
    void flush_earlier_sound();

    int fd_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::int16_t> queue_;
    std::vector<std::int16_t> fed_;
    bool stalled_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// Speech spoken by espeak-ng, as 16 kHz mono 16-bit samples, with the quiet
// before and after the voice cut off.
std::vector<std::int16_t> speech_samples(const std::string& text);

}  // namespace batchtool::testing
