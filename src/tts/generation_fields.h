#pragma once

#include <string>

#include "common/timestamp.h"

namespace batchtool {

class VoiceMap;
class VoiceService;

// The window's fields as a generation reads them, at the points it reads
// them: each call gives the field's current text. Called from worker
// threads; no call touches a widget.
class RowFields {
  public:
    virtual ~RowFields() = default;

    virtual std::string key_text() const = 0;
    virtual std::string voice_text() const = 0;
    virtual std::string model_text() const = 0;
    virtual std::string output_path_text() const = 0;
};

// The fields a typed text's generation reads besides a row's.
class GenerationFields : public RowFields {
  public:
    virtual std::string output_filename_text() const = 0;
    virtual std::string input_text() const = 0;  // the whole text box
};

// What a row's generation works with: the service, the voices it knows
// (replaced whole by the UI thread meanwhile) and the fields, read as each
// row comes up.
struct RowParts {
    const VoiceService& service;
    const VoiceMap& voices;
    const RowFields& fields;
};

// What a typed text's generation works with; the clock names an unnamed file.
struct GenerationParts {
    const VoiceService& service;
    const VoiceMap& voices;
    const GenerationFields& fields;
    Clock clock;
};

}  // namespace batchtool
