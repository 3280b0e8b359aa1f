/*
 * Makes spoken audio for tests by running external programs in a chain, and measures audio files
 * by decoding them. A request goes through make_speech_file to one process-wide cache, which runs
 * espeak-ng, then sox, then lame if MP3 is wanted, and files the resulting path under the full set
 * of arguments. make_speech returns the bytes of that same file. The tools are started by
 * run_program, which reports failure as a Status; the cache turns a failed one into an exception.
 */
#include "support/audio_fixtures.h"

#include <sndfile.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include "audio/sound_file.h"

extern char** environ;

namespace batchtool::testing {
namespace {

namespace fs = std::filesystem;

// The cache folder lives as long as the process and is removed at exit.
class SpeechCache final {
  public:
    SpeechCache() {
        std::string pattern = (fs::temp_directory_path() / "batchtool-speech-XXXXXX").string();
        // mkdtemp replaces the X characters inside the string itself, so `pattern` names the real
        // folder only once this call has succeeded.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a folder for test speech: " +
                                     std::generic_category().message(errno));
        }
        folder_ = pattern;
    }
    ~SpeechCache() {
        // The overload with an error code does not throw on a failed removal; an exception leaving
        // a destructor would end the process.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    fs::path get(std::string_view text, AudioFormat format, int sample_rate, int channels,
                 double seconds) {
        const Key key{std::string(text), format, sample_rate, channels, seconds};
        // Held while the tools run: two threads asking for the same speech make it once, and
        // files_.size() stays a unique number.
        std::lock_guard lock(mutex_);
        if (auto found = files_.find(key); found != files_.end()) return found->second;
        // Entries are never removed, so the size before insertion is a fresh number: speech0, then
        // speech1. If make throws, nothing is stored and the next request tries again.
        fs::path made = make(key, files_.size());
        files_.emplace(key, made);
        return made;
    }

  private:
    using Key = std::tuple<std::string, AudioFormat, int, int, double>;

    static const char* extension(AudioFormat format) {
        switch (format) {
            case AudioFormat::wav_pcm16:
            case AudioFormat::wav_float:
                return ".wav";
            case AudioFormat::mp3:
                return ".mp3";
            case AudioFormat::ogg_vorbis:
                return ".ogg";
            case AudioFormat::flac:
                return ".flac";
        }
        return ".bin";
    }

    static void must_run(const std::vector<std::string>& argv) {
        if (auto ran = run_program(argv); !ran) throw std::runtime_error(ran.error());
    }

    fs::path make(const Key& key, std::size_t serial) const {
        const auto& [text, format, sample_rate, channels, seconds] = key;
        const std::string base = (folder_ / ("speech" + std::to_string(serial))).string();
        // The middle part keeps this apart from `target`, which for WAV is speech0.wav: sox cannot
        // convert a file onto itself.
        const std::string spoken = base + ".espeak.wav";
        must_run({"espeak-ng", "-w", spoken, text});

        // sox writes everything but MP3, which lame makes from a 16-bit WAV.
        const bool via_lame = format == AudioFormat::mp3;
        const std::string target = base + extension(format);
        const std::string converted = via_lame ? base + ".pcm.wav" : target;
        // -V1: the pad and trim pair below makes sox warn that a pad was cut short.
        std::vector<std::string> sox{"sox", "-V1", spoken};
        // Placed after the input and before the output name, these options apply to the output.
        // The container comes from the output name's ending.
        switch (format) {
            case AudioFormat::wav_pcm16:
            case AudioFormat::mp3:
            case AudioFormat::flac:
                sox.insert(sox.end(), {"-b", "16", "-e", "signed-integer"});
                break;
            case AudioFormat::wav_float:
                sox.insert(sox.end(), {"-b", "32", "-e", "floating-point"});
                break;
            case AudioFormat::ogg_vorbis:
                break;
        }
        sox.insert(sox.end(), {converted, "rate", std::to_string(sample_rate), "channels",
                               std::to_string(channels)});
        // Padding by the whole length first leaves enough to trim. With `seconds` 3, 1 s of speech
        // grows to 4 s and is cut to 3 s; 5 s grows to 8 s and is cut to 3 s.
        if (seconds > 0) {
            std::ostringstream length;
            length << seconds;
            sox.insert(sox.end(), {"pad", "0", length.str(), "trim", "0", length.str()});
        }
        must_run(sox);
        if (via_lame) must_run({"lame", "--quiet", converted, target});
        return target;
    }

    fs::path folder_;
    std::mutex mutex_;
    std::map<Key, fs::path> files_;
};

SpeechCache& cache() {
    static SpeechCache instance;
    return instance;
}

}  // namespace

Status run_program(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers borrow the strings of `argv`, which must name at least the program.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns its error number, so the message is made from `err` and not from errno.
    if (const int err = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ)) {
        return failure("cannot start " + argv[0] + ": " + std::generic_category().message(err));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return failure("cannot wait for " + argv[0]);
    }
    // The message shows the raw wait status: on Linux an exit code of 1 appears as 256, a death by
    // signal 9 as 9.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string line;
        for (const auto& arg : argv) line += (line.empty() ? "" : " ") + arg;
        return failure("failed (status " + std::to_string(status) + "): " + line);
    }
    return {};
}

Result<std::string> read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return failure("cannot open " + file.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return failure("cannot read " + file.string());
    return std::move(bytes).str();
}

fs::path make_speech_file(std::string_view text, AudioFormat format, int sample_rate, int channels,
                          double seconds) {
    return cache().get(text, format, sample_rate, channels, seconds);
}

std::string make_speech(std::string_view text, AudioFormat format, int sample_rate, int channels,
                        double seconds) {
    auto bytes = read_file(make_speech_file(text, format, sample_rate, channels, seconds));
    if (!bytes) throw std::runtime_error(bytes.error());
    return std::move(*bytes);
}

Result<AudioInfo> read_audio_info(const fs::path& file) {
    // libsndfile wants the format field zero when it opens a file for reading.
    SF_INFO info{};
    const SoundFile handle = open_sound_file(file, SFM_READ, &info);
    if (!handle) return failure(file.string() + ": " + sf_strerror(nullptr));
    // The read counts frames, not samples: 4096 stereo frames need room for 8192 floats.
    std::vector<float> buffer(4096 * static_cast<std::size_t>(info.channels));
    long long frames = 0;
    for (sf_count_t got; (got = sf_readf_float(handle.get(), buffer.data(), 4096)) > 0;)
        frames += got;
    return AudioInfo{info.format & SF_FORMAT_TYPEMASK, info.format & SF_FORMAT_SUBMASK,
                     info.samplerate, info.channels, frames};
}

}  // namespace batchtool::testing
