#pragma once

#include <string>

namespace batchtool {

// PortAudio, opened once for the life of the process.
class AudioSystem final {
public:
    AudioSystem();
    ~AudioSystem();
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    bool is_open() const { return open_; }
    // Why opening failed; empty when it is open.
    const std::string& error() const { return error_; }

private:
    bool open_ = false;
    std::string error_;
};

}  // namespace batchtool
