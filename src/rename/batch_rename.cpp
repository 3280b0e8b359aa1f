#include "rename/batch_rename.h"
