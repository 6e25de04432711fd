// Messages on standard error and the count of output files that failed: the
// state every io function shares; and the progress bar on standard output.
#pragma once

#include <string>

namespace io {

/// Name put in front of every message on standard error ("kaven" by default).
void set_program_name(const std::string& name);
/// Prints "<program>: error: <message>" on standard error (standard output is flushed first).
void report_error(const std::string& message);
/// Prints "<program>: warning: <message>" on standard error.
void report_warning(const std::string& message);

/// Prints one 70-character progress bar line for a fraction in [0, 1] on
/// standard output.
void print_progress_bar(double progress);

/// How many output files this process has failed to create or write so far,
/// so that a program can end with a failure status after trying the rest.
int output_failures();
/// Counts one more output file that could not be created or written (the
/// writers call it after their message).
void count_output_failure();

/// While it lives, this thread's messages are appended to `sink` instead of
/// being printed, so that files read at the same time can be reported in order.
class KeepMessages {
 public:
  explicit KeepMessages(std::string& sink);
  ~KeepMessages();
  KeepMessages(const KeepMessages&) = delete;
  KeepMessages& operator=(const KeepMessages&) = delete;

 private:
  std::string* previous_;
};

}  // namespace io
