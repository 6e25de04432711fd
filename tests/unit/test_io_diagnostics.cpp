/*
 * Checks two output helpers: error and warning lines start with the name given to
 * set_program_name, and the progress bar prints a single line of 70 columns followed by a
 * percentage.
 */
#include <gtest/gtest.h>

#include <string>

#include "io.h"
#include "io_test_helpers.h"
#include "test_support.h"

using io_testing::stderr_of;


namespace {

TEST(Messages, CarryTheProgramName) {
  io::set_program_name("kaven-boundary");
  std::string err = stderr_of([] {
    io::report_error("e");
    io::report_warning("w");
  });
  io::set_program_name("kaven");
  EXPECT_EQ(err, "kaven-boundary: error: e\nkaven-boundary: warning: w\n");
}

// ---- print_progress_bar ------------------------------------------------------

std::string progress_line(double progress) {
  testing_support::StdoutCapture capture;
  io::print_progress_bar(progress);
  return capture.finish();
}

TEST(ProgressBar, PrintsOneFullLine) {
  // At 5% the bar has 3 '=' and a '>' before 66 spaces, which makes 70 columns; at 100% no '>' is
  // drawn.
  EXPECT_EQ(progress_line(0.05), "[===>" + std::string(66, ' ') + "] 5%\n");
  EXPECT_EQ(progress_line(1.0), "[" + std::string(70, '=') + "] 100%\n");
  EXPECT_EQ(progress_line(0.0), "[>" + std::string(69, ' ') + "] 0%\n");
}

}  // namespace
