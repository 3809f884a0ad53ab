// The row codec's unpacker (rle_decode) in blocks of 64 item bytes, with SSE2, SSSE3 or AVX2 or on
// 8-byte words, in one core's unit; codec_unpack_row.ipp unpacks a row with it. The AVX-512 core
// unpacks its blocks with codec_unpack_avx512.ipp and takes only this file's first two pieces.
//
// It finds where the items start in 64 item bytes at once, so that it never waits on one item to
// find the next; with SSSE3 it expands each group of eight item bytes whose values make at most 16
// bytes, whatever their runs, by shuffles into one store (two groups at a time with AVX2), and
// stores 16 bytes for each value elsewhere.
#pragma once

#include "codec_common.ipp"

namespace {

// Where the items start among 64 bytes, the first of them an item's first byte, from the bits of
// those that are 0x80 or above. A byte after a low byte always starts an item, so in each
// stretch of high bytes count bytes and value bytes alternate from the stretch's first byte on.
// Adding a stretch's first bit clears the stretch: that sorts the stretches by whether they
// start at an even or odd byte. Returns the count bytes; the value bytes are the bits after them.
std::uint64_t count_bytes_of(std::uint64_t high) {
  constexpr std::uint64_t EVEN_BITS = 0x5555555555555555;
  const std::uint64_t firsts = (high & ~(high << 1));
  const std::uint64_t in_odd_stretches = ((high + (firsts & EVEN_BITS)) & high);
  const std::uint64_t in_even_stretches = high & ~in_odd_stretches;
  return ((in_even_stretches & EVEN_BITS) | (in_odd_stretches & ~EVEN_BITS));
}

// Where unpacked bytes go: row[out, length) is still to fill, and every store stays below
// row[capacity], which is at least `length`. Stores past `length` below `capacity` are allowed
// (a staging buffer's spare room); past `length` nothing is kept.
struct UnpackTarget {
  std::uint8_t* row;
  std::size_t out;
  std::size_t length;
  std::size_t capacity;
};

// The rest unpacks blocks on the cores other than AVX-512, whose own is in codec_unpack_avx512.ipp.
#if !ROW_CODEC_AVX512

// Bit k: bytes[k] is 0x80 or above, for k below 64.
std::uint64_t top_bits_of_64(const std::uint8_t* bytes) {
  std::uint64_t high = 0;
#if ROW_CODEC_AVX2
  for (std::size_t part = 0; part < 2; ++part) {
    const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32 * part));
    high |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(chunk))) << (32 * part);
  }
#elif ROW_CODEC_SSE2
  for (std::size_t part = 0; part < 4; ++part) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * part));
    high |= static_cast<std::uint64_t>(_mm_movemask_epi8(chunk)) << (16 * part);
  }
#else
  if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
    for (std::size_t part = 0; part < 8; ++part)
      high |= gather_top_bits(load_word(bytes + 8 * part) & TOP_BITS) << (8 * part);
  } else {
    for (unsigned k = 0; k < 64; ++k) high |= std::uint64_t{bytes[k] >= 0x80} << k;
  }
#endif
  return high;
}

std::uint64_t count_byte_mask(const std::uint8_t* items) { return count_bytes_of(top_bits_of_64(items)); }

// Writes min(copies, room) bytes of `value` at `row`, room being at least 16; returns how many.
std::size_t fill_long_run(std::uint8_t* row, std::size_t copies, std::size_t room, std::uint64_t fill) {
  const std::size_t kept = smaller(copies, room);
#if ROW_CODEC_SSE2
  const __m128i wide_fill = _mm_set1_epi64x(static_cast<long long>(fill));
  for (std::size_t done = 0; done < kept; done += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + smaller(done, kept - 16)), wide_fill);
  }
#else
  for (std::size_t done = 0; done < kept; done += 8) store_word(row + smaller(done, kept - 8), fill);
#endif
  return kept;
}

#if ROW_CODEC_SSSE3
// byte k 0xFF where bit k of the index is set, for the run bits of a group of eight item bytes.
struct ByteMasks {
  std::uint64_t of_bits[256];
};

constexpr ByteMasks make_byte_masks() {
  ByteMasks masks{};
  for (unsigned bits = 0; bits < 256; ++bits) {
    for (unsigned k = 0; k < 8; ++k) {
      if ((bits >> k) & 1) masks.of_bits[bits] |= std::uint64_t{0xFF} << (8 * k);
    }
  }
  return masks;
}

alignas(16) constexpr ByteMasks BYTE_MASKS = make_byte_masks();

// How many bytes one group's values may expand to in its 16-byte store: in a pair of groups,
// and alone, where AVX2 stores 32 bytes.
constexpr unsigned GROUP_WINDOW = 16;
constexpr unsigned WIDE_GROUP_WINDOW = ROW_CODEC_AVX2 ? 32 : 16;

__m128i running_sums(__m128i copies) {
  __m128i sums = _mm_adds_epu8(copies, _mm_slli_si128(copies, 1));
  sums = _mm_adds_epu8(sums, _mm_slli_si128(sums, 2));
  return _mm_adds_epu8(sums, _mm_slli_si128(sums, 4));  // saturates: a sum above 255 stays too large
}

// Lane j: the index of the last value that starts at or before byte j, by a binary search over
// where each of the eight starts. Those places never decrease: past the last value `copies` is
// 0, so its place starts at the total, and no byte before the total takes it.
[[maybe_unused]] __m128i value_of_each_byte(__m128i starts) {
  const __m128i places = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m128i index =
      _mm_andnot_si128(_mm_cmpgt_epi8(_mm_shuffle_epi8(starts, _mm_set1_epi8(4)), places), _mm_set1_epi8(4));
  for (const char step : {char{2}, char{1}}) {
    const __m128i probe = _mm_shuffle_epi8(starts, _mm_add_epi8(index, _mm_set1_epi8(step)));
    index = _mm_add_epi8(index, _mm_andnot_si128(_mm_cmpgt_epi8(probe, places), _mm_set1_epi8(step)));
  }
  return index;
}

#if ROW_CODEC_AVX2
// The search's steps, 4, 2 and 1 in every byte.
struct SearchSteps {
  std::uint8_t bytes[3][32];
};

constexpr SearchSteps make_search_steps() {
  SearchSteps steps{};
  for (unsigned k = 0; k < 32; ++k) {
    steps.bytes[0][k] = 4;
    steps.bytes[1][k] = 2;
    steps.bytes[2][k] = 1;
  }
  return steps;
}

alignas(32) constexpr SearchSteps SEARCH_STEPS = make_search_steps();

__m256i search_step(std::size_t step) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(SEARCH_STEPS.bytes[step]));
}

// value_of_each_byte for 32 bytes at `places` from where their values' starts count, in each
// lane by that lane's starts.
__m256i value_of_each_byte(__m256i starts, __m256i places) {
  __m256i index =
      _mm256_andnot_si256(_mm256_cmpgt_epi8(_mm256_shuffle_epi8(starts, search_step(0)), places), search_step(0));
  for (std::size_t step = 1; step < 3; ++step) {
    const __m256i probe = _mm256_shuffle_epi8(starts, _mm256_add_epi8(index, search_step(step)));
    index = _mm256_add_epi8(index, _mm256_andnot_si256(_mm256_cmpgt_epi8(probe, places), search_step(step)));
  }
  return index;
}
#endif

// Unpacks the eight item bytes of `group` (the byte before it readable unless `first`) with
// one 16-byte store when their values expand to at most 16 bytes, and returns true; else writes
// nothing and returns false. `values` and `runs` are the group's bits of the value bytes and of
// the values that follow a count byte.
bool expand_group(const std::uint8_t* group, bool first, unsigned values, unsigned runs, std::size_t room,
                  std::uint8_t* row, std::size_t& out) {
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(group));
  const __m128i before =
      first ? _mm_slli_si128(bytes, 1) : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(group - 1));
  const __m128i run_bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&BYTE_MASKS.of_bits[runs]));
  const __m128i extra = _mm_and_si128(run_bytes, _mm_sub_epi8(before, _mm_set1_epi8(static_cast<char>(0x80))));
  const __m128i gather = table_row(SHUFFLES.gather[values]);
  const __m128i copies = _mm_shuffle_epi8(_mm_add_epi8(extra, _mm_set1_epi8(1)), gather);
  const __m128i ends = running_sums(copies);
  const auto total = static_cast<std::size_t>(static_cast<std::uint64_t>(_mm_cvtsi128_si64(ends)) >> 56);
  if (total > WIDE_GROUP_WINDOW || total > room) return false;
  const __m128i starts = _mm_sub_epi8(ends, copies);
  const __m128i values_in_order = _mm_shuffle_epi8(bytes, gather);
#if ROW_CODEC_AVX2
  // Both lanes hold the eight starts and values, so that the in-lane shuffles reach them.
  const __m256i places = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                          22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  const __m256i index = value_of_each_byte(_mm256_broadcastsi128_si256(starts), places);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + out),
                      _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(values_in_order), index));
#else
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row + out),
                   _mm_shuffle_epi8(values_in_order, value_of_each_byte(starts)));
#endif
  out += total;
  return true;
}
#endif

#if ROW_CODEC_AVX2
__m256i two_lanes(__m128i low, __m128i high) { return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1); }

// Sixteen item bytes as two groups of eight, the first in the low 128-bit lane.
__m256i group_pair(__m128i both) {
  return _mm256_permute4x64_epi64(_mm256_castsi128_si256(both), 0x50);  // qwords 0, 0, 1, 1
}

__m128i load_16(const std::uint8_t* bytes) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)); }

// expand_group for the two groups at `pair`, one in each lane, with a 16-byte store each; both
// or neither. `values` and `runs` hold sixteen bits.
bool expand_group_pair(const std::uint8_t* pair, bool first, unsigned values, unsigned runs, std::size_t room,
                       std::uint8_t* row, std::size_t& out) {
  const __m128i both = load_16(pair);
  const __m256i bytes = group_pair(both);
  const __m256i before = group_pair(first ? _mm_slli_si128(both, 1) : load_16(pair - 1));
  const __m256i run_bytes =
      two_lanes(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&BYTE_MASKS.of_bits[runs & 0xFF])),
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&BYTE_MASKS.of_bits[runs >> 8])));
  const __m256i extra = _mm256_and_si256(run_bytes, _mm256_sub_epi8(before, _mm256_set1_epi8(static_cast<char>(0x80))));
  const __m256i gather = two_lanes(table_row(SHUFFLES.gather[values & 0xFF]), table_row(SHUFFLES.gather[values >> 8]));
  const __m256i copies = _mm256_shuffle_epi8(_mm256_add_epi8(extra, _mm256_set1_epi8(1)), gather);
  __m256i ends = _mm256_adds_epu8(copies, _mm256_slli_si256(copies, 1));
  ends = _mm256_adds_epu8(ends, _mm256_slli_si256(ends, 2));
  ends = _mm256_adds_epu8(ends, _mm256_slli_si256(ends, 4));
  const __m128i ends_low = _mm256_castsi256_si128(ends);
  const __m128i ends_high = _mm256_extracti128_si256(ends, 1);
  const auto first_total = static_cast<std::size_t>(static_cast<std::uint64_t>(_mm_cvtsi128_si64(ends_low)) >> 56);
  const auto second_total = static_cast<std::size_t>(static_cast<std::uint64_t>(_mm_cvtsi128_si64(ends_high)) >> 56);
  if (first_total > GROUP_WINDOW || second_total > GROUP_WINDOW || first_total + second_total > room) return false;
  const __m256i starts = _mm256_sub_epi8(ends, copies);
  const __m256i places = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7,
                                          8, 9, 10, 11, 12, 13, 14, 15);
  const __m256i index = value_of_each_byte(starts, places);
  const __m256i expanded = _mm256_shuffle_epi8(_mm256_shuffle_epi8(bytes, gather), index);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row + out), _mm256_castsi256_si128(expanded));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row + out + first_total), _mm256_extracti128_si256(expanded, 1));
  out += first_total + second_total;
  return true;
}
#endif

// The groups of eight item bytes that one step of unpack_block expands with shuffles.
#if ROW_CODEC_AVX2
constexpr std::size_t GROUPS_AT_ONCE = 2;
#else
constexpr std::size_t GROUPS_AT_ONCE = 1;
#endif

// The most one step of unpack_block stores past `out`: with AVX2 two 16-byte stores, the second
// at most 16 bytes on, or one of 32 bytes; else one 16-byte store.
constexpr std::size_t STEP_STORE = ROW_CODEC_AVX2 ? 32 : 16;

// `count` bits of `bits` from bit `first` on, as the low bits.
[[maybe_unused]] unsigned bits_at(std::uint64_t bits, std::size_t first, std::size_t count) {
  return static_cast<unsigned>((bits >> first) & ((std::uint64_t{1} << count) - 1));
}

// Whether another step may run: bytes are still wanted and a step's stores fit.
bool step_fits(const UnpackTarget& target) {
  return target.out < target.length && target.capacity - target.out >= STEP_STORE;
}

// Unpacks the values among `value_bytes` of `block` one at a time, each with 16-byte stores,
// while step_fits. Returns false, with `resume` where the next item starts, once it does not.
bool unpack_items(const std::uint8_t* block, std::uint64_t value_bytes, std::uint64_t after_counts,
                  UnpackTarget& target, std::size_t& resume) {
  for (std::uint64_t remaining = value_bytes; remaining != 0; remaining &= remaining - 1) {
    const std::size_t place = lowest_bit(remaining);
    const auto is_run = static_cast<unsigned>((after_counts >> place) & 1);
    const std::uint64_t fill = block[place] * 0x0101010101010101u;
    // The byte before a run's value is its count byte; a literal reads itself and is unused.
    const std::size_t copies = 1 + ((block[place - is_run] - std::size_t{128}) & (0 - std::size_t{is_run}));
    std::uint8_t* at = target.row + target.out;
    store_word(at, fill);
    store_word(at + 8, fill);
    target.out += copies <= 16 ? copies : fill_long_run(at, copies, target.capacity - target.out, fill);
    if (!step_fits(target)) {
      resume = place + 1;
      return false;
    }
  }
  return true;
}

// Unpacks the items of the 64 bytes at `block` (80 readable, the first an item's first byte)
// while step_fits; `first` when nothing before `block` may be read. Works by the bytes that give
// values: a literal, or the byte after a count byte. With SSSE3 a group of eight item bytes
// whose values make at most 16 bytes, all within the row, is expanded by shuffles into one
// store, else value by value. Returns where the next item starts, from `block`: a count byte in
// the last place is left for the next block with its value.
[[gnu::always_inline]] inline std::size_t unpack_steps(const std::uint8_t* block, [[maybe_unused]] bool first,
                                                       UnpackTarget& target) {
  const std::uint64_t count_bytes = count_byte_mask(block);
  const std::uint64_t value_bytes = ~count_bytes;
  const std::uint64_t after_counts = count_bytes << 1;
  constexpr std::size_t STEP = 8 * GROUPS_AT_ONCE;
  // Where a step that ends at `end` has left the items: a count byte in its last place goes
  // with the next step.
  [[maybe_unused]] const auto resume_after = [count_bytes](std::size_t end) {
    return end - static_cast<std::size_t>((count_bytes >> (end - 1)) & 1);
  };
  for (std::size_t place = 0; place < BLOCK; place += STEP) {
#if ROW_CODEC_AVX2
    if (expand_group_pair(block + place, first && place == 0, bits_at(value_bytes, place, STEP),
                          bits_at(after_counts, place, STEP), target.length - target.out, target.row, target.out)) {
      if (!step_fits(target)) return resume_after(place + STEP);
      continue;
    }
#endif
    // Group by group: one whose values expand to 16 bytes or fewer by shuffles, else value by value.
    for (std::size_t group = place; group < place + STEP; group += 8) {
#if ROW_CODEC_SSSE3
      if (expand_group(block + group, first && group == 0, bits_at(value_bytes, group, 8),
                       bits_at(after_counts, group, 8), target.length - target.out, target.row, target.out)) {
        if (!step_fits(target)) return resume_after(group + 8);
        continue;
      }
#endif
      std::size_t resume = 0;
      if (!unpack_items(block, value_bytes & (std::uint64_t{0xFF} << group), after_counts, target, resume)) {
        return resume;
      }
    }
  }
  // The top bit is 0 or 1, so the narrowing to size_t (32 bits on wasm) is exact.
  return 64 - static_cast<std::size_t>(count_bytes >> 63);
}

// unpack_steps on a copy of the target that lives in registers: through the reference, every
// store into the row would make the compiler load `out` again.
std::size_t unpack_block(const std::uint8_t* block, bool first, UnpackTarget& target) {
  UnpackTarget local = target;
  const std::size_t consumed = unpack_steps(block, first, local);
  target.out = local.out;
  return consumed;
}

#endif

}  // namespace
