// The row codec's rle_decode in one core's unit: the core's blocks (codec_unpack.ipp, or
// codec_unpack_avx512.ipp with AVX-512) while the row wants bytes and whole blocks are left, then
// the last items one at a time. Both loops stay in the one function with what follows them: put in
// functions of their own, they are optimised apart and the cores' code comes out otherwise.
#pragma once

#include "codec_unpack.ipp"
#if ROW_CODEC_AVX512
#include "codec_unpack_avx512.ipp"
#endif

namespace {

std::size_t unpack(const std::uint8_t* packed, std::size_t packed_size, std::uint8_t* row, std::size_t length) {
  std::size_t in = 0;
  UnpackTarget target{row, 0, length, length};
#if ROW_CODEC_AVX512
  while (target.out < length && in < packed_size) {
    // A long run first (flat areas, and the runs that would cut a block of long runs short):
    // filled by itself with broadcast stores, without the block's work.
    if (packed[in] >= RUN_BIAS + 16 && packed_size - in >= 2) {
      const std::size_t kept = smaller(packed[in] - std::size_t{RUN_BIAS}, length - target.out);
      const __m512i fill = every_byte(packed[in + 1]);
      const std::size_t past_first = kept > 64 ? kept - 64 : 0;
      _mm512_mask_storeu_epi8(row + target.out, low_bits(kept), fill);
      _mm512_mask_storeu_epi8(row + target.out + kept - past_first, low_bits(past_first), fill);
      target.out += kept;
      in += 2;
      continue;
    }
    const ItemBlock block = load_item_block(packed + in, smaller(packed_size - in, BLOCK));
    if (block.used == 0) break;  // a count byte without its value: the input's last byte
    in += block.long_runs == 0     ? expand_short_runs(block, target)
          : block.longer_runs == 0 ? expand_medium_runs(block, target)
                                   : expand_items(block, target);
  }
  // The loop ends at the row's end, at the input's end, or at a count byte that is the input's
  // last: no whole block is left, and none needs the staged unpacking of the other cores.
#else
  while (packed_size - in >= 80 && step_fits(target)) in += unpack_block(packed + in, in == 0, target);
  if (target.out < length && packed_size - in >= 80) {
    // Fewer than STEP_STORE bytes left: unpacked into a buffer with room for whole steps. One
    // block gives at least 32 values, so it ends the row.
    static_assert(STEP_STORE <= 32);
    std::uint8_t staged[2 * STEP_STORE];
    UnpackTarget rest{staged, 0, length - target.out, sizeof staged};
    in += unpack_block(packed + in, in == 0, rest);
    std::memcpy(row + target.out, staged, length - target.out);
    target.out = length;
  }
#endif
  std::size_t out = target.out;
  // The last items of the input, one at a time, so that nothing past its end is read.
  while (out < length) {
    if (in == packed_size) {
      std::memset(row + out, 0xFF, length - out);  // end of file: every missing byte reads as 0xFF
      break;
    }
    const std::uint8_t item = packed[in++];
    if (item < 0x80) {
      row[out++] = item;
      continue;
    }
    const std::uint8_t value = in < packed_size ? packed[in++] : 0xFF;
    const std::size_t copies = smaller(static_cast<std::size_t>(item - RUN_BIAS), length - out);
    std::memset(row + out, value, copies);
    out += copies;
  }
  return in;
}

}  // namespace
