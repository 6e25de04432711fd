#include "branch.h"
