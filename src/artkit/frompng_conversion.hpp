// frompng's work on memory: PNG bytes in, the bytes of the .ART file out, for the program and its fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The file a failed conversion is about.
enum FrompngFault : int { FROMPNG_NO_FAULT, FROMPNG_PICTURE_FAULT, FROMPNG_MASK_FAULT, FROMPNG_OUTPUT_FAULT };

struct FrompngOutcome {
  FrompngFault fault;             // FROMPNG_NO_FAULT: converted
  std::string message;            // otherwise: why not
  bool alpha_ignored;             // the picture PNG has transparency (tRNS), which gives no mask plane
  const std::uint8_t* art_bytes;  // converted: the .ART file, valid until the next conversion
  std::size_t art_size;
};

// Makes the .ART file that frompng writes from an indexed PNG and, unless mask_png is null, an
// 8-bit greyscale mask PNG of the same size; compression is 0, 1 or ARTKIT_SMALLEST. Throws
// std::bad_alloc when memory runs out.
FrompngOutcome convert_png_to_art(const std::uint8_t* png, std::size_t png_size, const std::uint8_t* mask_png,
                                  std::size_t mask_size, int compression);
