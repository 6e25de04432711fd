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

}  // namespace
