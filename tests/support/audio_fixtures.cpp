#include "support/audio_fixtures.h"
