// The row codec's packer and counter (rle_encode, rle_packed_size), in one core's unit.
//
// It works on masks with one bit per byte. It walks a row in blocks of 64 bytes, each independent
// of the one before but for where the last run ended: the bytes that end a run give the count
// (two popcounts), and the packer writes every run that ends in the block either one run at a
// time without a branch, or, where runs are dense (dithered or photographic rows), eight bytes at
// a time with two byte shuffles: one gathers the run ends, the other puts a count byte before each
// value that needs one. A run through a whole block is measured on and packed at once.
#pragma once

#include "codec_common.ipp"

namespace {

struct BlockMasks {
  std::uint64_t run_ends;  // bit k: byte k differs from byte k + 1, so a run ends there
  std::uint64_t high;      // bit k: byte k is 0x80 or above
};

// The masks of a block from its bytes and the bytes one place on (`next`, whose byte k is
// bytes[k + 1]) or one place back (then run_ends has bit k set where byte k starts a run).
// Without HIGH, `high` is left 0.
template <bool HIGH>
BlockMasks compare_block(const std::uint8_t* bytes, const std::uint8_t* next) {
  BlockMasks masks{0, 0};
#if ROW_CODEC_AVX2
  for (std::size_t part = 0; part < BLOCK / 32; ++part) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32 * part));
    const __m256i other = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(next + 32 * part));
    const auto equal = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here, other)));
    masks.run_ends |= static_cast<std::uint64_t>(~equal) << (32 * part);
    if constexpr (HIGH) {
      masks.high |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(here))) << (32 * part);
    }
  }
#elif ROW_CODEC_SSE2
  for (std::size_t part = 0; part < BLOCK / 16; ++part) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * part));
    const __m128i other = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next + 16 * part));
    const auto equal = static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, other)));
    masks.run_ends |= (~equal & 0xFFFF) << (16 * part);
    if constexpr (HIGH) masks.high |= static_cast<std::uint64_t>(_mm_movemask_epi8(here)) << (16 * part);
  }
#else
  if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
    for (std::size_t part = 0; part < BLOCK / 8; ++part) {
      const std::uint64_t here = load_word(bytes + 8 * part);
      const std::uint64_t differs = here ^ load_word(next + 8 * part);
      const std::uint64_t nonzero = (((differs & ~TOP_BITS) + ~TOP_BITS) | differs) & TOP_BITS;
      masks.run_ends |= gather_top_bits(nonzero) << (8 * part);
      if constexpr (HIGH) masks.high |= gather_top_bits(here & TOP_BITS) << (8 * part);
    }
  } else {
    for (std::size_t k = 0; k < BLOCK; ++k) {
      masks.run_ends |= std::uint64_t{bytes[k] != next[k]} << k;
      if constexpr (HIGH) masks.high |= std::uint64_t{bytes[k] >= 0x80} << k;
    }
  }
#endif
  return masks;
}

// Reads bytes[0, BLOCK]: the block and the byte after it.
template <bool HIGH>
BlockMasks block_masks(const std::uint8_t* bytes) {
  return compare_block<HIGH>(bytes, bytes + 1);
}

// The masks of a row's last block, reading bytes[-1, BLOCK) and nothing after it: byte k ends a
// run where byte k + 1 starts one, and the last byte ends one.
template <bool HIGH>
BlockMasks last_block_masks(const std::uint8_t* bytes) {
  BlockMasks masks = compare_block<HIGH>(bytes, bytes - 1);
  masks.run_ends = (masks.run_ends >> 1) | std::uint64_t{1} << (BLOCK - 1);
  return masks;
}

// How long the run at `start` is; its first `known` bytes are already known to be equal.
std::size_t run_length_at(const std::uint8_t* src, std::size_t length, std::size_t start, std::size_t known) {
  const std::uint8_t value = src[start];
  std::size_t end = start + known;
#if ROW_CODEC_SSE2
  const __m128i fill = _mm_set1_epi8(static_cast<char>(value));
  while (length - end >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + end));
    const auto equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, fill)));
    if (equal != 0xFFFF) return end + lowest_bit(~equal) - start;
    end += 16;
  }
#endif
  while (end < length && src[end] == value) ++end;
  return end - start;
}

// A run of any length: packets of MAX_RUN from its start, then the rest by the same rule.
template <bool WRITE>
void pack_long_run(std::uint8_t value, std::size_t run, std::uint8_t* packed, std::size_t& size) {
  const std::size_t full_packets = run / MAX_RUN;
  const std::size_t rest = run % MAX_RUN;
  const std::size_t rest_bytes = rest == 0 ? 0 : rest == 1 && value < 0x80 ? 1 : 2;
  if constexpr (WRITE) {
    for (std::size_t packet = 0; packet < full_packets; ++packet) {
      packed[size + 2 * packet] = static_cast<std::uint8_t>(MAX_RUN + RUN_BIAS);
      packed[size + 2 * packet + 1] = value;
    }
    if (rest_bytes == 2) packed[size + 2 * full_packets] = static_cast<std::uint8_t>(rest + RUN_BIAS);
    if (rest_bytes != 0) packed[size + 2 * full_packets + rest_bytes - 1] = value;
  }
  size += 2 * full_packets + rest_bytes;
}

// The packed bytes of the runs that end in a block: two for each run, but one for a single byte
// below 0x80. `first_starts` says whether byte 0 starts a run. No run is longer than MAX_RUN.
std::size_t block_packed_size(const BlockMasks& masks, std::uint64_t first_starts) {
  const std::uint64_t starts = (masks.run_ends << 1) | first_starts;
  return 2 * count_bits(masks.run_ends) - count_bits(starts & masks.run_ends & ~masks.high);
}

// Packs each run that ends in the block, one at a time and without a branch. `last_end` is
// where the last run before them ended, from the block's start (-MAX_RUN to -1). Writes at most
// two bytes for each run.
void pack_block_runs(const std::uint8_t* block, std::uint64_t run_ends, std::ptrdiff_t last_end, std::uint8_t* packed,
                     std::size_t& size_ref) {
  std::size_t size = size_ref;
  while (run_ends != 0) {
    const auto end = static_cast<std::ptrdiff_t>(lowest_bit(run_ends));
    run_ends &= run_ends - 1;
    const auto run = static_cast<std::size_t>(end - last_end);
    last_end = end;
    const std::uint8_t value = block[end];
    const std::size_t pair = static_cast<std::size_t>(run != 1) | static_cast<std::size_t>(value >> 7);
    packed[size] = static_cast<std::uint8_t>(run + RUN_BIAS);
    packed[size + pair] = value;  // over the count byte for a literal
    size += 1 + pair;
  }
  size_ref = size;
}

#if ROW_CODEC_SSSE3
// The biased place of the last run end before a block, in every byte.
__m128i last_end_before(std::ptrdiff_t last_end) { return _mm_set1_epi8(static_cast<char>(128 + last_end)); }

// Packs the runs that end in the block eight bytes at a time: the run ends are gathered, their
// run lengths are the differences of their places, and the count bytes are spread in where they
// belong. Writes 16 bytes for each eight, at most twice the block's bytes past `size` plus 16.
void pack_block_groups(const std::uint8_t* block, std::uint64_t run_ends, std::ptrdiff_t last_end, std::uint8_t* packed,
                       std::size_t& size_ref) {
  std::size_t size = size_ref;
  const __m128i ones = _mm_set1_epi8(1);
  const __m128i bias = _mm_set1_epi8(static_cast<char>(RUN_BIAS));
  const __m128i all_set = _mm_set1_epi8(-1);
  __m128i end_before = last_end_before(last_end);
  for (std::size_t group = 0; group < 8; ++group) {
    const auto group_ends = static_cast<unsigned>((run_ends >> (8 * group)) & 0xFF);
    const __m128i gather = table_row(SHUFFLES.gather[group_ends]);
    const __m128i values =
        _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + 8 * group)), gather);
    const __m128i ends = _mm_shuffle_epi8(table_row(SHUFFLES.places[group]), gather);
    const __m128i runs = _mm_sub_epi8(ends, _mm_alignr_epi8(ends, end_before, 15));
    end_before = _mm_max_epu8(end_before, _mm_shuffle_epi8(ends, table_row(SHUFFLES.last[group_ends])));
    const auto literals = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(runs, ones), _mm_cmpgt_epi8(values, all_set))));
    const unsigned counted = ~literals & SHUFFLES.first_bits[group_ends];
    const __m128i laid_out = _mm_unpacklo_epi64(values, _mm_add_epi8(runs, bias));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(packed + size),
                     _mm_shuffle_epi8(laid_out, table_row(SHUFFLES.spread[counted])));
    size += count_bits(group_ends) + count_bits(counted);
  }
  size_ref = size;
}

// Below this many runs in a block the one-run-at-a-time packer is the faster.
constexpr unsigned DENSE_RUNS = 16;
#endif

// Packs the runs that end in a block; `last_end` as for pack_block_runs.
void pack_block(const std::uint8_t* block, std::uint64_t run_ends, std::ptrdiff_t last_end, std::uint8_t* packed,
                std::size_t& size) {
#if ROW_CODEC_SSSE3
  if (count_bits(run_ends) >= DENSE_RUNS) {
    pack_block_groups(block, run_ends, last_end, packed, size);
    return;
  }
#endif
  pack_block_runs(block, run_ends, last_end, packed, size);
}

// Packs (WRITE) or only sizes a whole row, a block at a time. The last block is the row's last
// BLOCK bytes, those already packed left out, where the row is that long; a shorter row is
// packed from a padded copy. The last block is packed in place, within twice the row's length:
// the one-run-at-a-time packer writes no byte past its items; the eight-byte groups take at least
// 16 runs, so at least 16 unpacked bytes, and the last group (the row's last 8 bytes, none left
// out) stores its 16 bytes where at least 16 bytes of room are left.
template <bool WRITE>
std::size_t pack_row(const std::uint8_t* row, std::size_t length, std::uint8_t* packed) {
  std::size_t size = 0;
  std::size_t position = 0;
  std::size_t run_start = 0;  // the first byte of the run under way at `position`
  while (length - position > BLOCK) {
    const BlockMasks masks = block_masks<!WRITE>(row + position);
    if (masks.run_ends == 0) {  // the run goes on through the block: measure it and pack it whole
      const std::size_t run = run_length_at(row, length, run_start, position + BLOCK + 1 - run_start);
      pack_long_run<WRITE>(row[run_start], run, packed, size);
      position = run_start + run;
      run_start = position;
      continue;
    }
    // Every run that ends here is at most MAX_RUN long: a longer one would have gone on through
    // a whole block before it.
    if constexpr (WRITE) {
      pack_block(row + position, masks.run_ends, static_cast<std::ptrdiff_t>(run_start - position) - 1, packed, size);
    } else {
      size += block_packed_size(masks, run_start == position);
    }
    run_start = position + highest_bit(masks.run_ends) + 1;
    position += BLOCK;
  }
  if (position == length) return size;
  const std::size_t left = length - position;
  const std::uint8_t* block = row + length - BLOCK;
  const std::size_t first = BLOCK - left;  // where `position` is in the block
  std::uint8_t padded[BLOCK + 1] = {};
  BlockMasks masks{0, 0};
  if (length > BLOCK) {
    masks = last_block_masks<!WRITE>(block);
  } else {
    std::memcpy(padded + first, row, left);
    block = padded;
    masks = block_masks<!WRITE>(padded);
    masks.run_ends |= std::uint64_t{1} << (BLOCK - 1);
  }
  masks.run_ends &= ~low_bits(first);
  masks.high &= ~low_bits(first);
  if constexpr (WRITE) {
    pack_block(block, masks.run_ends, static_cast<std::ptrdiff_t>(run_start - position + first) - 1, packed, size);
    return size;
  } else {
    return size + block_packed_size(masks, std::uint64_t{run_start == position} << first);
  }
}

std::size_t pack(const std::uint8_t* row, std::size_t length, std::uint8_t* packed) {
  return pack_row<true>(row, length, packed);
}

std::size_t count_packed(const std::uint8_t* row, std::size_t length) { return pack_row<false>(row, length, nullptr); }

}  // namespace
