#pragma once

#include <string>

#include "service/request_host.h"

namespace batchtool {

// What a conversion needs from the window beyond any request's host; called
// from the conversion's worker thread like the rest.
class ConversionHost : public RequestHost {
  public:
    // Where the recording that is being converted planned its output.
    virtual std::string planned_output_path() const = 0;

    virtual void show_error(const std::string& title, const std::string& text) = 0;
    // Plays the file to its end on the calling thread and reports its own
    // failure, which the caller cannot see.
    virtual void play_audio(const std::string& file_path) = 0;
};

}  // namespace batchtool
