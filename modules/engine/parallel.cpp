#include "parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace parallel {

int available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

int parse_thread_count(const std::string& text) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // More threads than any machine the programs run on has: a larger value is a typo.
  constexpr long kMaxThreads = 1024;
  if (text.empty() || *end != '\0' || value < 1 || value > kMaxThreads) return 0;
  return static_cast<int>(value);
}

void for_each_index(int count, int nThreads, const std::function<void(int)>& body) {
  const int workers = std::max(1, std::min(nThreads, count));
  if (workers == 1) {
    for (int i = 0; i < count; ++i) body(i);
    return;
  }
  std::atomic<int> next{0};
  // An exception (running out of memory) would end the process from a
  // helper thread: the first one stops the handing out and reaches the caller.
  std::exception_ptr failure;
  std::mutex failureLock;
  auto work = [&] {
    try {
      for (int i = next++; i < count; i = next++) body(i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(failureLock);
      if (!failure) failure = std::current_exception();
      next = count;
    }
  };
  std::vector<std::thread> helpers;
  try {
    for (int t = 1; t < workers; ++t) helpers.emplace_back(work);
  } catch (const std::exception&) {
    // No more threads to be had: those started and the caller do the work.
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace parallel
