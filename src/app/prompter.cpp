#include "app/prompter.h"
