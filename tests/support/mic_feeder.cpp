#include "support/mic_feeder.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "audio/sound_file.h"
#include "support/audio_fixtures.h"

namespace batchtool::testing {

MicFeeder::MicFeeder() {
    const char* path = std::getenv("BATCHTOOL_MIC_FIFO");
    if (path == nullptr || *path == '\0') {
        throw std::runtime_error(
            "BATCHTOOL_MIC_FIFO is not set: run under scripts/with-test-services.sh");
    }
    // The sound server holds the reading end, so this does not wait. Writes
    // never wait either: a source nobody records from may stop reading the
    // pipe, and what does not fit is lost, as a live microphone loses what
    // nobody records.
    fd_ = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        throw std::runtime_error(std::string("cannot open ") + path + ": " + std::strerror(errno));
    thread_ = std::thread([this] { run(); });
    try {
        flush_earlier_sound();
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
        ::close(fd_);
        throw;
    }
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

namespace {

// A recorder of the sound server's default source (the tests' microphone), as
// raw 16 kHz mono samples on a pipe; ended and reaped when it goes.
class SourceListener final {
  public:
    SourceListener() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"parec",        "--raw",        "--format=s16le",
                              "--rate=16000", "--channels=1", "--latency-msec=20",
                              nullptr};
        const int rc = ::posix_spawnp(&pid_, "parec", &actions, nullptr,
                                      const_cast<char* const*>(argv), ::environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        fd_ = ends[0];
        if (rc != 0) {
            ::close(fd_);
            throw std::runtime_error(std::string("cannot start parec: ") + std::strerror(rc));
        }
    }
    ~SourceListener() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(fd_);
    }
    SourceListener(const SourceListener&) = delete;
    SourceListener& operator=(const SourceListener&) = delete;

    // Appends what arrives within `limit` to `samples`; false when the
    // recorder has ended.
    bool read(std::vector<std::int16_t>& samples, std::chrono::milliseconds limit) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return true;
        char buffer[4096];
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got <= 0) return got < 0 && errno == EINTR;
        odd_.append(buffer, static_cast<std::size_t>(got));
        const std::size_t whole = odd_.size() / 2;
        for (std::size_t i = 0; i < whole; ++i) {
            samples.push_back(
                static_cast<std::int16_t>(static_cast<unsigned char>(odd_[2 * i]) |
                                          static_cast<unsigned char>(odd_[2 * i + 1]) << 8));
        }
        odd_.erase(0, whole * 2);
        return true;
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string odd_;  // a byte of a sample not yet whole
};

}  // namespace

void MicFeeder::flush_earlier_sound() {
    // A value no test sound holds for long: a run of it is the marker.
    constexpr std::int16_t MARK = 12345;
    constexpr std::size_t MARK_SAMPLES = 1600;  // 0.1 s
    constexpr std::size_t ENOUGH_OF_IT = 800;   // heard: the marker, not chance
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    auto in_time = [&] { return std::chrono::steady_clock::now() < give_up; };

    SourceListener listener;
    std::vector<std::int16_t> heard;
    // Only sound that comes out after the listener has started is heard: the
    // marker goes in once it hears anything.
    while (heard.empty() && in_time()) {
        if (!listener.read(heard, std::chrono::milliseconds(100))) break;
    }
    if (heard.empty()) throw std::runtime_error("the test microphone's source cannot be recorded");
    say(std::vector<std::int16_t>(MARK_SAMPLES, MARK));
    std::size_t run = 0;
    std::size_t at = 0;
    bool marked = false;
    while (in_time()) {
        for (; at < heard.size(); ++at) {
            if (heard[at] == MARK) {
                ++run;
            } else if (run >= ENOUGH_OF_IT) {
                marked = true;  // and the marker has ended
                break;
            } else {
                run = 0;
            }
        }
        if (marked || !listener.read(heard, std::chrono::milliseconds(100))) break;
    }
    if (!marked)
        throw std::runtime_error("the marker sent through the test microphone never came out");
    // What was fed up to the marker's end is gone; what came after it may
    // still be on its way to a capture started now, so it stays fed.
    std::lock_guard lock(mutex_);
    const auto marker_end = std::find(fed_.rbegin(), fed_.rend(), MARK).base();
    fed_.erase(fed_.begin(), marker_end);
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
        // A chunk is smaller than PIPE_BUF, so the pipe takes it whole or not
        // at all; only what went in was fed. The write and its record share
        // one hold of the lock: once the chunk is in the pipe, a capture may
        // hear it, end its take and ask fed() before this thread runs again,
        // and the record must already hold it then. (The write never waits,
        // so neither does anyone waiting for the lock.)
        static_assert(CHUNK_SAMPLES * sizeof(std::int16_t) <= PIPE_BUF);
        ssize_t wrote = -1;
        do {
            wrote = ::write(fd_, chunk.data(), chunk.size() * sizeof(std::int16_t));
        } while (wrote < 0 && errno == EINTR);
        if (wrote > 0) fed_.insert(fed_.end(), chunk.begin(), chunk.end());
        next += period;
        wake_.wait_until(lock, next, [&] { return stopping_; });
    }
}

std::vector<std::int16_t> speech_samples(const std::string& text) {
    const auto file = make_speech_file(text, AudioFormat::wav_pcm16, 16000, 1);
    SF_INFO info{};
    SoundFile sf = open_sound_file(file, SFM_READ, &info);
    if (!sf)
        throw std::runtime_error("cannot read the test speech: " +
                                 std::string(sf_strerror(nullptr)));
    std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames));
    samples.resize(static_cast<std::size_t>(sf_read_short(sf.get(), samples.data(), info.frames)));
    sf.reset();
    // The voice's own start and end, not espeak-ng's quiet margins.
    auto loud = [](std::int16_t s) { return s > 300 || s < -300; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    if (first >= last) throw std::runtime_error("the test speech is silent");
    return std::vector<std::int16_t>(first, last);
}

}  // namespace batchtool::testing
