#include "linalg_helpers.h"
