/*
 * Checks compression_argument_value against a table. It skips leading spaces and tabs but not
 * newlines, takes one optional sign, and reads decimal digits up to the first non-digit. It keeps
 * the result modulo 2^32 as a signed 32-bit value. Text with no digit in that position reads as 0.
 */
#include "cli/front_end.hpp"

#include <gtest/gtest.h>

namespace {

struct ValueCase {
  const char* text;
  std::int32_t value;
};

class CompressionArgument : public testing::TestWithParam<ValueCase> {};

TEST_P(CompressionArgument, reads_as_a_wrapping_32_bit_decimal) {
  EXPECT_EQ(compression_argument_value(GetParam().text), GetParam().value);
}

// Wrapping examples: 99999999999 minus 23 * 2^32 is 1215752191, 2147483648 wraps to INT32_MIN, and
// -4294967295 wraps to 1.
INSTANTIATE_TEST_SUITE_P(front_end, CompressionArgument,
                         testing::Values(ValueCase{"0", 0}, ValueCase{"1", 1}, ValueCase{"", 0}, ValueCase{"abc", 0},
                                         ValueCase{"0x1", 0}, ValueCase{"-0", 0}, ValueCase{"- 1", 0},
                                         ValueCase{"65536", 65536}, ValueCase{" \t 1", 1}, ValueCase{"+1", 1},
                                         ValueCase{"01", 1}, ValueCase{"1abc", 1}, ValueCase{"1.9", 1},
                                         ValueCase{"-1", -1}, ValueCase{"\n1", 0}, ValueCase{"--1", 0},
                                         ValueCase{"+-1", 0}, ValueCase{"2147483647", 2147483647},
                                         ValueCase{"2147483648", INT32_MIN}, ValueCase{"4294967297", 1},
                                         ValueCase{"-4294967295", 1}, ValueCase{"99999999999", 1215752191},
                                         ValueCase{"-2147483648", INT32_MIN}, ValueCase{"000000000000000000001", 1}));

}  // namespace
