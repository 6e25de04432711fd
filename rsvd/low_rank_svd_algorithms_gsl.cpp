#include "low_rank_svd_algorithms_gsl.h"
