#include "tts/audio_file.h"
