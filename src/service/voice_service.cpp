#include "service/voice_service.h"
