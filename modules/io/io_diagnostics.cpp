/*
 * Keeps the message state that every io function shares: the program name put before each line,
 * the count of output files that failed, and a per-thread sink that KeepMessages sets while it
 * lives. report builds each whole line before writing it, so a sink receives complete lines, and
 * standard error gets one write after standard output has been flushed.
 */
#include "io_diagnostics.h"

#include <iostream>

namespace io {

namespace {

std::string programName = "kaven";
int outputFailures = 0;

// Where this thread's messages go instead of standard error, if anywhere.
thread_local std::string* messageSink = nullptr;

void report(const std::string& kind, const std::string& message) {
  const std::string line = programName + ": " + kind + ": " + message + "\n";
  if (messageSink) {
    *messageSink += line;
    return;
  }
  std::cout.flush();
  std::cerr << line << std::flush;
}

}  // namespace

void set_program_name(const std::string& name) { programName = name; }

void report_error(const std::string& message) { report("error", message); }

void report_warning(const std::string& message) { report("warning", message); }

void print_progress_bar(double progress) {
  const int width = 70;
  const int pos = static_cast<int>(width * progress);
  std::cout << "[";
  for (int m = 0; m < width; ++m) {
    if (m < pos) {
      std::cout << "=";
    } else if (m == pos) {
      std::cout << ">";
    } else {
      std::cout << " ";
    }
  }
  std::cout << "] " << static_cast<int>(progress * 100.0) << "%" << std::endl;
}

int output_failures() { return outputFailures; }

void count_output_failure() { ++outputFailures; }

// The sink already in place is kept, so nested KeepMessages objects restore their sinks in reverse
// order when destroyed.
KeepMessages::KeepMessages(std::string& sink) : previous_(messageSink) { messageSink = &sink; }

KeepMessages::~KeepMessages() { messageSink = previous_; }

}  // namespace io
