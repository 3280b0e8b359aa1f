#pragma once

#include <chrono>
#include <string>

namespace batchtool {

class VoiceService;
class VoiceMap;

// What a request sent for the window needs from it: the fields it is sent
// with, the service and the voices it knows, the clock that names its files,
// and where its outcome is told. Every member may be called from a worker
// thread: reads return the current text of a field, and reports are posted to
// the UI thread without waiting for them.
class RequestHost {
  public:
    virtual ~RequestHost() = default;

    virtual std::string key_text() const = 0;
    virtual std::string voice_text() const = 0;
    virtual std::string model_text() const = 0;
    virtual std::string output_filename_text() const = 0;

    virtual const VoiceService& service() const = 0;
    virtual const VoiceMap& voices() const = 0;
    virtual std::chrono::system_clock::time_point now() const = 0;

    virtual void show_result(const std::string& text) = 0;
    virtual void update_log(const std::string& filename, const std::string& text) = 0;
};

}  // namespace batchtool
