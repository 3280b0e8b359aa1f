#include "support/mic_feeder.h"

#include <fcntl.h>
#include <limits.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support/audio_fixtures.h"

namespace batchtool::testing {

MicFeeder::MicFeeder() {
    const char* path = std::getenv("BATCHTOOL_MIC_FIFO");
    if (path == nullptr || *path == '\0') {
        throw std::runtime_error("BATCHTOOL_MIC_FIFO is not set: run under scripts/with-test-services.sh");
    }
    // The sound server holds the reading end, so this does not wait. Writes
    // never wait either: a source nobody records from may stop reading the
    // pipe, and what does not fit is lost, as a live microphone loses what
    // nobody records.
    fd_ = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error(std::string("cannot open ") + path + ": " + std::strerror(errno));
    thread_ = std::thread([this] { run(); });
}

MicFeeder::~MicFeeder() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    ::close(fd_);
}

void MicFeeder::say(const std::vector<std::int16_t>& samples) {
    std::lock_guard lock(mutex_);
    queue_.insert(queue_.end(), samples.begin(), samples.end());
}

void MicFeeder::say_silence(double seconds) {
    say(std::vector<std::int16_t>(static_cast<std::size_t>(seconds * SAMPLE_RATE), 0));
}

void MicFeeder::pause(bool stalled) {
    {
        std::lock_guard lock(mutex_);
        stalled_ = stalled;
    }
    wake_.notify_all();
}

bool MicFeeder::drained() const {
    std::lock_guard lock(mutex_);
    return queue_.empty();
}

std::vector<std::int16_t> MicFeeder::fed() const {
    std::lock_guard lock(mutex_);
    return fed_;
}

void MicFeeder::forget_fed() {
    std::lock_guard lock(mutex_);
    fed_.clear();
    fed_.shrink_to_fit();
}

void MicFeeder::run() {
    using clock = std::chrono::steady_clock;
    constexpr auto period = std::chrono::milliseconds(40);
    auto next = clock::now();
    std::vector<std::int16_t> chunk(CHUNK_SAMPLES);
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (stalled_) {
            wake_.wait(lock, [&] { return stopping_ || !stalled_; });
            next = clock::now();
            continue;
        }
        std::fill(chunk.begin(), chunk.end(), 0);
        const std::size_t n = std::min(CHUNK_SAMPLES, queue_.size());
        std::copy_n(queue_.begin(), n, chunk.begin());
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
        lock.unlock();
        // A chunk is smaller than PIPE_BUF, so the pipe takes it whole or not
        // at all; only what went in was fed.
        static_assert(CHUNK_SAMPLES * sizeof(std::int16_t) <= PIPE_BUF);
        ssize_t wrote = -1;
        do {
            wrote = ::write(fd_, chunk.data(), chunk.size() * sizeof(std::int16_t));
        } while (wrote < 0 && errno == EINTR);
        next += period;
        lock.lock();
        if (wrote > 0) fed_.insert(fed_.end(), chunk.begin(), chunk.end());
        wake_.wait_until(lock, next, [&] { return stopping_; });
    }
}

std::vector<std::int16_t> speech_samples(const std::string& text) {
    const auto file = make_speech_file(text, AudioFormat::wav_pcm16, 16000, 1);
    SF_INFO info{};
    SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &info);
    if (sf == nullptr) throw std::runtime_error("cannot read the test speech: " + std::string(sf_strerror(nullptr)));
    std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames));
    samples.resize(static_cast<std::size_t>(sf_read_short(sf, samples.data(), info.frames)));
    sf_close(sf);
    // The voice's own start and end, not espeak-ng's quiet margins.
    auto loud = [](std::int16_t s) { return s > 300 || s < -300; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    if (first >= last) throw std::runtime_error("the test speech is silent");
    return std::vector<std::int16_t>(first, last);
}

}  // namespace batchtool::testing
