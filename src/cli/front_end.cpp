/*
 * Runs pixconv: gets the picture planes, checks the arguments, then loads and saves, judging each
 * step by error_count, which report_error raises. error_count is reset just before the load, and
 * the save is skipped once the load has reported anything.
 */
#include "cli/front_end.hpp"

#include <cstdio>

#include "art/art_chooser.hpp"
#include "art/art_reader.hpp"
#include "art/art_writer.hpp"
#include "picture/picture_store.hpp"

std::int16_t error_count = 0;

void report_error(const char* message) {
  std::printf("%s\n", message);
  ++error_count;
}

std::int32_t compression_argument_value(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  const bool negative = *text == '-';
  if (*text == '+' || *text == '-') ++text;
  std::uint32_t value = 0;  // unsigned, so that overflow wraps instead of being undefined
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + static_cast<std::uint32_t>(*text - '0');
  // Negating the unsigned value wraps, so "-1" gives 0xFFFFFFFF, read back as -1.
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

namespace {

// Only the low 16 bits of the argument's value count.
bool choose_mode(const char* argument, CompressionMode& mode) {
  // "65536" keeps only its low bits, 0, and picks raw; "-1" becomes 65535 and is refused.
  const auto value = static_cast<std::uint16_t>(compression_argument_value(argument));
  if (value > 1) return false;
  mode = value == 0 ? COMPRESSION_RAW : COMPRESSION_PACKED;
  return true;
}

void save(const char* name, CompressionMode mode) {
  switch (mode) {
    case COMPRESSION_RAW: save_art_picture(name, 0, 0); break;
    case COMPRESSION_PACKED: save_art_picture(name, 1, 1); break;
    case COMPRESSION_SMALLEST: save_art_smallest(name); break;
  }
}

}  // namespace

int run_pixconv(int argc, const char* const argv[]) {
  // Memory is checked before the arguments, so its message comes even with a bad command line.
  if (!obtain_picture_planes()) {
    std::printf("%s\n", OUT_OF_MEMORY_MESSAGE);
    return EXIT_FAILED;
  }
  if (argc < 3) {
    std::fputs(USAGE_LINE, stdout);
    return EXIT_BAD_USAGE;
  }
  CompressionMode mode = COMPRESSION_SMALLEST;  // also with five or more arguments
  // Only exactly four arguments read a compression; with three, or five or more, the smallest mode
  // stays.
  if (argc == 4 && !choose_mode(argv[3], mode)) {
    std::fputs(BAD_COMPRESSION_LINE, stdout);
    return EXIT_BAD_USAGE;
  }
  error_count = 0;
  load_art_picture(argv[1]);
  if (error_count != 0) return EXIT_FAILED;
  save(argv[2], mode);
  return error_count != 0 ? EXIT_FAILED : EXIT_SAVED;
}
