/*
 * Packs a row by measuring the run of equal bytes at each position, capped at MAX_RUN, and
 * emitting either one literal byte or a count byte of run plus RUN_BIAS followed by the value. The
 * size routine walks the same runs without writing. Decoding reads items until the row is full and
 * treats input past packed_size as -1.
 */
#include "art/row_codec_reference.hpp"

#include <algorithm>
#include <cstring>

#include "art/art_layout.hpp"

namespace {

std::size_t run_length_at(const std::uint8_t* row, std::size_t position, std::size_t length) {
  const std::size_t limit = std::min<std::size_t>(length - position, MAX_RUN);
  const std::uint8_t value = row[position];
  std::size_t run = 1;
  while (run < limit && row[position + run] == value) ++run;
  return run;
}

// A lone byte of 0x80 or above would read back as a count byte, so it costs two: a lone 0x90 packs
// as 0x80 0x90.
bool is_literal(std::size_t run, std::uint8_t value) { return run == 1 && value < 0x80; }

}  // namespace

std::size_t reference_rle_encode(const std::uint8_t* row, std::size_t length, std::uint8_t* packed) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < length;) {
    const std::uint8_t value = row[i];
    const std::size_t run = run_length_at(row, i, length);
    // Five bytes of 0x07 pack as 0x84 0x07 (5 + 127 = 132). Two hundred equal bytes become a
    // packet of 128 (0xFF) and then one of 72 (0xC7).
    if (!is_literal(run, value)) packed[out++] = static_cast<std::uint8_t>(run + RUN_BIAS);
    packed[out++] = value;
    i += run;
  }
  return out;
}

std::size_t reference_rle_packed_size(const std::uint8_t* row, std::size_t length) {
  std::size_t size = 0;
  for (std::size_t i = 0; i < length;) {
    const std::size_t run = run_length_at(row, i, length);
    size += is_literal(run, row[i]) ? 1 : 2;
    i += run;
  }
  return size;
}

std::size_t reference_rle_decode(const std::uint8_t* packed, std::size_t packed_size, std::uint8_t* row,
                                 std::size_t length) {
  std::size_t in = 0;
  std::size_t out = 0;
  while (out < length) {
    const int item = in < packed_size ? packed[in++] : -1;  // -1 at end of file
    // A missing item is -1, which is below 0x80, so it acts as a literal and writes 0xFF. The rest
    // of the row fills with 0xFF.
    if (item < 0x80) {
      row[out++] = static_cast<std::uint8_t>(item & 0xFF);
      continue;
    }
    const int value = in < packed_size ? packed[in++] : -1;
    // A missing value yields 0xFF copies as well. Copies past length are dropped, while `in` has
    // moved only by the two bytes read.
    for (int copy = 0; copy < item - RUN_BIAS; ++copy) {
      if (out < length) row[out++] = static_cast<std::uint8_t>(value & 0xFF);
    }
  }
  return in;
}
