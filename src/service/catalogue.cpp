#include "service/catalogue.h"
