#include "nmf.h"
