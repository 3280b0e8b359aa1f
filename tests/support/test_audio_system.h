#pragma once

#include "audio/audio_system.h"

namespace batchtool::testing {

// One audio system for a whole test program, as the window keeps one for the
// life of the process; opened on first use.
inline AudioSystem& test_audio_system() {
    static AudioSystem audio;
    return audio;
}

}  // namespace batchtool::testing
