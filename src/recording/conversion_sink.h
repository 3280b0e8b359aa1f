#pragma once

#include <string>

namespace batchtool {

// The window's fields as a conversion reads them, at the points it reads
// them: each call gives the field's current text. Called from the
// conversion's worker thread; no call touches a widget.
class ConversionFields {
  public:
    virtual ~ConversionFields() = default;

    virtual std::string key_text() const = 0;
    virtual std::string voice_text() const = 0;
    virtual std::string model_text() const = 0;
    virtual std::string output_filename_text() const = 0;
};

// What a conversion tells the window. Called from the conversion's worker
// thread; what is told is handed to the UI thread, in the order told, without
// waiting for it (the playback excepted).
class ConversionSink {
  public:
    virtual ~ConversionSink() = default;

    virtual void show_result(const std::string& text) = 0;
    virtual void show_error(const std::string& title, const std::string& text) = 0;
    // Plays the file to its end on the calling thread and reports its own
    // failure, which the caller cannot see.
    virtual void play_audio(const std::string& file_path) = 0;
    virtual void update_log(const std::string& filename, const std::string& text) = 0;
};

}  // namespace batchtool
