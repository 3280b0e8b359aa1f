#include "support/stand_in_service.h"
