#include "app/settings/key_store.h"
