// The test helpers that other tests lean on: runs of a program that fill both output pipes.
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace test_support;

namespace {

// More than a pipe holds on standard error before anything on standard output: read one pipe to
// its end before the other, and the child waits forever on the full one.
TEST(run_program, reads_standard_output_and_error_together) {
  const ProgramRun run =
      run_program("/bin/sh", {"-c", "head -c 300000 /dev/zero >&2; echo done; head -c 300000 /dev/zero"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, std::string(300000, '\0'));
  EXPECT_EQ(run.out, "done\n" + std::string(300000, '\0'));
}

}  // namespace
