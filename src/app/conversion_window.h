#pragma once

#include <string>

#include "recording/conversion_sink.h"

namespace batchtool {

class AudioSystem;
class Executor;
class Prompter;
class RequestHost;

// The window's side of a conversion: the request fields it reads, and what it
// tells, handed to the UI thread through the App's workers in the order told;
// the playback runs on the calling thread. Called from worker threads.
class ConversionWindow final : public ConversionFields, public ConversionSink {
  public:
    struct Parts {
        RequestHost& window;  // the App: the request fields, the result line, the log
        const Executor& workers;
        Prompter& prompter;
        const AudioSystem& audio;
    };

    explicit ConversionWindow(Parts parts) : parts_(parts) {}

    std::string key_text() const override;
    std::string voice_text() const override;
    std::string model_text() const override;
    std::string output_filename_text() const override;

    void show_result(const std::string& text) override;
    void show_error(const std::string& title, const std::string& text) override;
    void play_audio(const std::string& file_path) override;
    void update_log(const std::string& filename, const std::string& text) override;

  private:
    Parts parts_;
};

}  // namespace batchtool
