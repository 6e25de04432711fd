#include "initialization.h"
