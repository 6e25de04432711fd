#include "kaven.h"
