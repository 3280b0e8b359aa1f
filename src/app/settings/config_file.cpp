#include "app/settings/config_file.h"
