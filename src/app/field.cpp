#include "app/field.h"
