#include "service/service_config.h"
