#include "common/csv_reader.h"
