// The front end: reads the command line, runs the load and the save, and reports errors.
#pragma once

#include <cstdint>

#include "messages/messages.hpp"

enum CompressionMode : int {
  COMPRESSION_RAW = 0,       // both planes raw
  COMPRESSION_PACKED = 1,    // both planes packed
  COMPRESSION_SMALLEST = 2,  // the smallest of the four combinations
};

inline constexpr int EXIT_SAVED = 0;
inline constexpr int EXIT_FAILED = 1;     // a message of the reader, a failed save, no memory
inline constexpr int EXIT_BAD_USAGE = 2;  // the usage line or the compression message

inline constexpr const char* USAGE_LINE = "pixconv <infile> <outfile> [compress]\n";
inline constexpr const char* BAD_COMPRESSION_LINE = "Compression must be 0 or 1\n";

// Messages handed to report_error since the front end last set it to 0.
extern std::int16_t error_count;

// Prints the message and a newline on standard output and counts it.
void report_error(const char* message);

// Reads the compression argument as C's atoi does on a 32-bit int: leading spaces and tabs,
// one sign, decimal digits up to the first non-digit, wrapping on overflow, 0 without digits.
std::int32_t compression_argument_value(const char* text);

// The whole run of "pixconv <infile> <outfile> [compress]"; returns the exit status.
int run_pixconv(int argc, const char* const argv[]);
