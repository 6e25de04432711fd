// Threads for independent pieces of work. Every caller splits its work into
// pieces that do not depend on the thread count and combines their results
// in a fixed order, so outputs are the same for any number of threads.
#pragma once

#include <functional>
#include <string>

namespace parallel {

/// Cores this process may run on (its affinity mask), at least 1.
int available_cores();

/// Reads the value of -j: a whole number of at least 1. Returns 0 when the
/// text is not one.
int parse_thread_count(const std::string& text);

/// Calls body(i) for every i in [0, count) on up to nThreads threads (the
/// calling thread included), handing out indices in increasing order; returns
/// when all calls have returned. The first exception a call throws stops the
/// handing out and is thrown again here once the other calls have returned.
void for_each_index(int count, int nThreads, const std::function<void(int)>& body);

}  // namespace parallel
