// The row codec's AVX-512 unpacker (rle_decode) in blocks of 64 item bytes, in the AVX-512 core's
// unit only; codec_unpack_row.ipp unpacks a row with it.
//
// It takes a whole block of 64 item bytes at once. Where no run in it is longer than four (most
// blocks of photographs), each item byte gets two output slots and two compress instructions
// gather the filled ones, without a search; else the values and their copies are gathered by
// compress, the copies summed, each output byte's value found by a search over where each starts,
// 64 bytes a masked store that never passes the row's end, at most 254 bytes a block. (A run of 16
// or more where a block would start is filled by itself with two broadcast stores, in
// codec_unpack_row.ipp.)
#pragma once

#if !ROW_CODEC_AVX512
#error "codec_unpack_avx512.ipp is the AVX-512 core's"
#endif

#include "codec_unpack.ipp"

namespace {

// The AVX-512 unpacker's constants: where byte j of a 64-byte register comes from in a move of
// its bytes one place up or down, each byte's own place, and the two places of each
// of the first and of the last 32 bytes side by side, and the four places of each quarter's bytes.
struct WideTables {
  std::uint8_t moved_up[64];
  std::uint8_t moved_down[64];
  std::uint8_t places[64];
  std::uint8_t doubled_low[64];
  std::uint8_t doubled_high[64];
  std::uint8_t quadrupled[4][64];          // the four places of each of item bytes 16g to 16g + 15
  std::uint8_t moved_down_by_step[5][64];  // byte j comes from j + 16, j + 8, j + 4, j + 2, j + 1
};

constexpr WideTables make_wide_tables() {
  WideTables tables{};
  for (unsigned j = 0; j < 64; ++j) {
    tables.moved_up[j] = static_cast<std::uint8_t>((j - 1) & 63);
    tables.moved_down[j] = static_cast<std::uint8_t>((j + 1) & 63);
    tables.places[j] = static_cast<std::uint8_t>(j);
    tables.doubled_low[j] = static_cast<std::uint8_t>(j / 2);
    tables.doubled_high[j] = static_cast<std::uint8_t>(32 + j / 2);
    for (unsigned g = 0; g < 4; ++g) tables.quadrupled[g][j] = static_cast<std::uint8_t>(16 * g + j / 4);
    for (unsigned s = 0; s < 5; ++s) tables.moved_down_by_step[s][j] = static_cast<std::uint8_t>((j + (16u >> s)) & 63);
  }
  return tables;
}

alignas(64) constexpr WideTables WIDE = make_wide_tables();

__m512i wide_row(const std::uint8_t (&row)[64]) { return _mm512_load_si512(row); }

__m512i every_byte(std::size_t value) { return _mm512_set1_epi8(static_cast<char>(value)); }

// Byte j: bytes[index[j] % 64]. The zero-masking forms with every lane kept, here and below, are
// the plain instructions: g++ 12 warns falsely of the undefined source in the unmasked ones.
__m512i permute_64(__m512i index, __m512i bytes) { return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, index, bytes); }

// Byte k: the sum of bytes 0 to k, saturating at 255. Within each 8 bytes by shifts of their
// 64-bit lane, then the lanes' totals carried up by moves of whole lanes: shifts and lane moves
// take less time than byte permutes, and need no masks.
__m512i running_sums_64(__m512i bytes) {
  for (unsigned bits = 8; bits <= 32; bits *= 2)
    bytes = _mm512_adds_epu8(bytes, _mm512_maskz_slli_epi64(0xFF, bytes, bits));
  const __m512i zero = _mm512_setzero_si512();
  const __m512i last_of_each_lane =
      _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_setr_epi8(7, 7, 7, 7, 7, 7, 7, 7, 15, 15, 15, 15, 15, 15, 15, 15));
  // Each lane's total in all its bytes, moved one lane up: the total of the lane before.
  __m512i before = _mm512_maskz_alignr_epi64(0xFF, _mm512_shuffle_epi8(bytes, last_of_each_lane), zero, 7);
  before = _mm512_adds_epu8(before, _mm512_maskz_alignr_epi64(0xFF, before, zero, 7));
  before = _mm512_adds_epu8(before, _mm512_maskz_alignr_epi64(0xFF, before, zero, 6));
  before = _mm512_adds_epu8(before, _mm512_maskz_alignr_epi64(0xFF, before, zero, 4));
  return _mm512_adds_epu8(bytes, before);
}

// Where each of 64 values starts (never decreasing, the first at 0), laid out for a binary search
// over them: after the first step, which compares with the start of value 32, the search at index
// i looks at the start of value i + step, for steps 16 to 1. Made once a block, so that each
// window's steps are a permute, a compare and an add, with no add before the permute.
struct SearchedStarts {
  __m512i value_32;  // in every byte
  __m512i ahead[5];  // byte i: the start of value i + 16, i + 8, i + 4, i + 2, i + 1
};

SearchedStarts searched_starts(__m512i starts) {
  SearchedStarts searched{};
  searched.value_32 = permute_64(every_byte(32), starts);
  for (unsigned s = 0; s < 5; ++s) searched.ahead[s] = permute_64(wide_row(WIDE.moved_down_by_step[s]), starts);
  return searched;
}

// Byte j: the last of 64 values that starts at or before output byte `places`[j] (at most 255).
// Past step s the index is a multiple of 2 x step, so index + step stays below 64.
__m512i value_of_each_of_64_bytes(const SearchedStarts& searched, __m512i places) {
  __m512i index = _mm512_maskz_mov_epi8(_mm512_cmple_epu8_mask(searched.value_32, places), every_byte(32));
  for (unsigned s = 0; s < 5; ++s) {
    const __mmask64 reached = _mm512_cmple_epu8_mask(permute_64(index, searched.ahead[s]), places);
    index = _mm512_mask_add_epi8(index, reached, index, every_byte(std::size_t{16} >> s));
  }
  return index;
}

// The sum of 64 bytes.
std::size_t sum_of_bytes(__m512i bytes) {
  const __m512i eights = _mm512_sad_epu8(bytes, _mm512_setzero_si512());
  const __m256i fours = _mm256_add_epi64(_mm512_maskz_extracti64x4_epi64(0xF, eights, 0),
                                         _mm512_maskz_extracti64x4_epi64(0xF, eights, 1));
  const __m128i twos = _mm_add_epi64(_mm256_castsi256_si128(fours), _mm256_extracti128_si256(fours, 1));
  return static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_add_epi64(twos, _mm_unpackhi_epi64(twos, twos))));
}

// Stores the bytes of `at`[window, kept) from the values and their starts, or nothing where
// the window is at or past `kept`.
void store_window(const SearchedStarts& searched, __m512i values, std::size_t window, std::size_t kept,
                  std::uint8_t* at) {
  // Window 192's last place is 255: never stored, as a block keeps at most 254 bytes.
  const __m512i places = _mm512_add_epi8(wide_row(WIDE.places), every_byte(window));
  const __m512i index = value_of_each_of_64_bytes(searched, places);
  const std::size_t in_window = kept > window ? smaller(64, kept - window) : 0;
  _mm512_mask_storeu_epi8(at + window, low_bits(in_window), permute_64(index, values));
}

// Up to 64 item bytes, the first an item's first byte, and where their items are.
struct ItemBlock {
  __m512i bytes;              // zero past those available
  std::uint64_t count_bytes;  // of the items used
  std::size_t used;           // the bytes of whole items: a count byte in the last place is left out
  std::uint64_t long_runs;    // the count bytes of runs longer than SHORT_RUN
  std::uint64_t longer_runs;  // the count bytes of runs longer than MEDIUM_RUN
};

// The longest run whose copies expand_short_runs holds: two for each of its two item bytes.
constexpr unsigned SHORT_RUN = 4;
// The longest run whose copies expand_medium_runs holds: four for each of its two item bytes.
constexpr unsigned MEDIUM_RUN = 8;

// Reads the `available` bytes at `items_at` (1 to 64) and nothing past them.
ItemBlock load_item_block(const std::uint8_t* items_at, std::size_t available) {
  const __m512i bytes =
      available == 64 ? _mm512_loadu_si512(items_at) : _mm512_maskz_loadu_epi8(low_bits(available), items_at);
  const std::uint64_t count_bytes = count_bytes_of(_mm512_movepi8_mask(bytes));
  // A count byte in the last place has its value past them: it is left for later.
  const std::size_t used = available - static_cast<std::size_t>((count_bytes >> (available - 1)) & 1);
  const std::uint64_t longer = _mm512_cmpgt_epu8_mask(bytes, every_byte(RUN_BIAS + SHORT_RUN));
  const std::uint64_t much_longer = _mm512_cmpgt_epu8_mask(bytes, every_byte(RUN_BIAS + MEDIUM_RUN));
  const std::uint64_t whole_items = count_bytes & low_bits(used);
  return {bytes, whole_items, used, whole_items & longer, whole_items & much_longer};
}

// Unpacks the items of `block` (at least one) with masked stores that stay inside the row: the
// values are gathered by compress, the copies of each summed, and every output byte finds its
// value by a search over where each starts, 64 bytes a store. Where the values make 255 bytes or
// more, only those that end below 255 are taken. Returns how many item bytes it used.
std::size_t expand_items(const ItemBlock& block, UnpackTarget& target) {
  const __m512i items = block.bytes;
  const std::uint64_t count_bytes = block.count_bytes;
  const std::size_t used = block.used;
  const std::uint64_t value_bytes = ~count_bytes & low_bits(used);
  // A literal gives one copy; the value after a count byte, the count less RUN_BIAS.
  const __m512i before = permute_64(wide_row(WIDE.moved_up), items);
  const __m512i copies_of_each =
      _mm512_mask_sub_epi8(_mm512_maskz_mov_epi8(value_bytes, every_byte(1)), count_bytes << 1, before,
                           every_byte(static_cast<std::size_t>(RUN_BIAS)));
  // The total, exact, by sums of eight bytes: known early, and the same bytes the search uses.
  const std::size_t all_copies = sum_of_bytes(copies_of_each);
  const std::size_t room = target.length - target.out;
  const __m512i copies = _mm512_maskz_compress_epi8(value_bytes, copies_of_each);
  const __m512i values = _mm512_maskz_compress_epi8(value_bytes, items);
  const __m512i ends = running_sums_64(copies);
  // Past the last value the copies are 0, so its start is the total there too.
  __m512i starts = _mm512_sub_epi8(ends, copies);
  std::size_t total = all_copies;
  std::size_t taken_items = used;
  if (all_copies >= 255) {
    // The running sums saturate at 255: the values that end below it are taken, the rest left
    // for the next block, their starts put past all of them so that the search never finds them.
    const __mmask64 exact = _mm512_cmplt_epu8_mask(ends, every_byte(255));
    starts = _mm512_mask_mov_epi8(every_byte(255), exact, starts);
    total = sum_of_bytes(_mm512_maskz_mov_epi8(exact, copies));
    taken_items = lowest_bit(_pdep_u64(std::uint64_t{1} << (count_bits(exact) - 1), value_bytes)) + 1;
  }
  const std::size_t kept = smaller(total, room);
  const SearchedStarts searched = searched_starts(starts);
  for (std::size_t window = 0; window < kept; window += 64) {
    store_window(searched, values, window, kept, target.row + target.out);
  }
  target.out += kept;
  if (total <= room) return taken_items;
  // The row ends in the last value that starts before its end: the items up to it are used.
  const unsigned last = count_bits(_mm512_cmple_epu8_mask(starts, every_byte(room - 1))) - 1;
  return lowest_bit(_pdep_u64(std::uint64_t{1} << last, value_bytes)) + 1;
}

// Even bits from `first`, odd bits from `second`, the low 32 bits of each.
std::uint64_t interleave_bits(std::uint64_t first, std::uint64_t second) {
  constexpr std::uint64_t EVEN_BITS = 0x5555555555555555;
  return _pdep_u64(first, EVEN_BITS) | _pdep_u64(second, ~EVEN_BITS);
}

// 64 item bytes without a run longer than SHORT_RUN as a stream of output bytes, in two
// registers: each item byte has two slots, and the stream is the filled slots in order. A literal
// fills its first slot; a count byte holds its run's value and fills one slot, or both for two
// copies or more; the value byte fills the third and fourth copies. Bit k of `low` is slot k of
// item bytes 0 to 31, of `high` slot k of item bytes 32 to 63.
struct OutputSlots {
  std::uint64_t low;
  std::uint64_t high;
  std::size_t low_bytes;  // the slots filled in `low`
  std::size_t bytes;
};

// `items` masks the item bytes taken, `count_bytes` the count bytes among them.
OutputSlots output_slots(__m512i block, std::uint64_t items, std::uint64_t count_bytes) {
  const std::uint64_t two_or_more = count_bytes & _mm512_cmpge_epu8_mask(block, every_byte(RUN_BIAS + 2));
  const std::uint64_t three_or_more = count_bytes & _mm512_cmpge_epu8_mask(block, every_byte(RUN_BIAS + 3));
  const std::uint64_t four = count_bytes & _mm512_cmpeq_epi8_mask(block, every_byte(RUN_BIAS + SHORT_RUN));
  const std::uint64_t literals = items & ~count_bytes & ~(count_bytes << 1);
  const std::uint64_t first = literals | count_bytes | three_or_more << 1;
  const std::uint64_t second = two_or_more | four << 1;
  const std::uint64_t low = interleave_bits(first, second);
  const std::uint64_t high = interleave_bits(first >> 32, second >> 32);
  const std::size_t low_bytes = count_bits(low);
  return {low, high, low_bytes, low_bytes + count_bits(high)};
}

// The item bytes up to the item that gives stream byte `place`; a count byte goes with its value.
std::size_t items_through(const OutputSlots& slots, std::uint64_t count_bytes, std::size_t place) {
  const std::size_t slot = place < slots.low_bytes
                               ? lowest_bit(_pdep_u64(std::uint64_t{1} << place, slots.low))
                               : 64 + lowest_bit(_pdep_u64(std::uint64_t{1} << (place - slots.low_bytes), slots.high));
  const std::size_t item = slot / 2;
  return item + 1 + static_cast<std::size_t>((count_bytes >> item) & 1);
}

// Unpacks the items of `block` (at least one) where none is a run longer than SHORT_RUN, nearly
// always so in photographs: each count byte takes its value's place, each item byte is doubled
// into its two slots, and two compress instructions gather the filled ones in order, for two
// stores. Returns how many item bytes it used.
std::size_t expand_short_runs(const ItemBlock& block, UnpackTarget& target) {
  const std::uint64_t count_bytes = block.count_bytes;
  const std::size_t used = block.used;
  const OutputSlots slots = output_slots(block.bytes, low_bits(used), count_bytes);
  const __m512i values = _mm512_mask_permutexvar_epi8(block.bytes, count_bytes, wide_row(WIDE.moved_down), block.bytes);
  const __m512i low = _mm512_maskz_compress_epi8(slots.low, permute_64(wide_row(WIDE.doubled_low), values));
  const __m512i high = _mm512_maskz_compress_epi8(slots.high, permute_64(wide_row(WIDE.doubled_high), values));
  // Stored without a branch on the row's end, whose place in a row's last block the processor
  // cannot foresee: masks keep the stores in the row.
  const std::size_t room = target.length - target.out;
  const std::size_t high_room = room > slots.low_bytes ? room - slots.low_bytes : 0;
  _mm512_mask_storeu_epi8(target.row + target.out, low_bits(room), low);
  // The high half goes after the low one, or to the row's end, storing nothing, where none fits.
  _mm512_mask_storeu_epi8(target.row + target.length - high_room, low_bits(high_room), high);
  // Where the row ends in the block: found in every block, for the same reason.
  const bool row_ends = slots.bytes >= room;
  const std::size_t items_to_end = items_through(slots, count_bytes, (row_ends ? room : slots.bytes) - 1);
  target.out += row_ends ? room : slots.bytes;
  return row_ends ? items_to_end : used;
}

// How many of its four slots each item byte fills where no run is longer than MEDIUM_RUN: a
// literal one, a count byte up to four copies of its run, its value byte the copies past four.
__m512i filled_slots(const ItemBlock& block) {
  const std::uint64_t value_bytes = block.count_bytes << 1;
  const std::uint64_t literals = low_bits(block.used) & ~block.count_bytes & ~value_bytes;
  const __m512i runs = _mm512_sub_epi8(block.bytes, every_byte(RUN_BIAS));
  const __m512i before = permute_64(wide_row(WIDE.moved_up), block.bytes);
  const __m512i past_four = _mm512_maskz_subs_epu8(value_bytes, before, every_byte(RUN_BIAS + 4));
  const __m512i first_four = _mm512_mask_min_epu8(past_four, block.count_bytes, runs, every_byte(4));
  return _mm512_mask_mov_epi8(first_four, literals, every_byte(1));
}

// The filled slots of the item bytes as four masks, one a quarter of the block: bit 4i + s of
// mask g is slot s of item byte 16g + i.
struct QuarterSlots {
  std::uint64_t masks[4];
  std::size_t starts[4];  // the stream bytes before each quarter's
  std::size_t bytes;
};

QuarterSlots quarter_slots(__m512i filled) {
  // Each item byte's count as a mask of its low slots, two item bytes a byte, 16 a mask.
  const __m512i low_slots = _mm512_shuffle_epi8(
      _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_setr_epi8(0, 1, 3, 7, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)), filled);
  const __m512i pairs = _mm512_maddubs_epi16(low_slots, _mm512_set1_epi16(16 << 8 | 1));
  const __m256i nibbles = _mm512_maskz_cvtepi16_epi8(~__mmask32{0}, pairs);
  const __m128i first = _mm256_castsi256_si128(nibbles);
  const __m128i second = _mm256_extracti128_si256(nibbles, 1);
  QuarterSlots slots{};
  slots.masks[0] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(first));
  slots.masks[1] = static_cast<std::uint64_t>(_mm_extract_epi64(first, 1));
  slots.masks[2] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(second));
  slots.masks[3] = static_cast<std::uint64_t>(_mm_extract_epi64(second, 1));
  std::size_t start = 0;
  for (unsigned g = 0; g < 4; ++g) {
    slots.starts[g] = start;
    start += count_bits(slots.masks[g]);
  }
  slots.bytes = start;
  return slots;
}

// Stores quarter `g`'s stream bytes, the part of them that fits in the row.
void store_quarter(__m512i values, const QuarterSlots& slots, unsigned g, const UnpackTarget& target) {
  const __m512i quarter = _mm512_maskz_compress_epi8(slots.masks[g], permute_64(wide_row(WIDE.quadrupled[g]), values));
  const std::size_t room = target.length - target.out;
  const std::size_t quarter_room = room > slots.starts[g] ? room - slots.starts[g] : 0;
  // Only the quarter's own bytes, so that the stores do not overlap.
  const std::size_t quarter_bytes = (g == 3 ? slots.bytes : slots.starts[g + 1]) - slots.starts[g];
  _mm512_mask_storeu_epi8(target.row + target.length - quarter_room, low_bits(quarter_room) & low_bits(quarter_bytes),
                          quarter);
}

// Unpacks the items of `block` (at least one) where none is a run longer than MEDIUM_RUN, as
// expand_short_runs does with four slots an item byte: four compress instructions, four stores.
// Returns how many item bytes it used.
std::size_t expand_medium_runs(const ItemBlock& block, UnpackTarget& target) {
  const QuarterSlots slots = quarter_slots(filled_slots(block));
  const __m512i values =
      _mm512_mask_permutexvar_epi8(block.bytes, block.count_bytes, wide_row(WIDE.moved_down), block.bytes);
  for (unsigned g = 0; g < 4; ++g) store_quarter(values, slots, g, target);
  const std::size_t room = target.length - target.out;
  const bool row_ends = slots.bytes >= room;
  const std::size_t place = (row_ends ? room : slots.bytes) - 1;
  const unsigned g = static_cast<unsigned>(place >= slots.starts[1]) + static_cast<unsigned>(place >= slots.starts[2]) +
                     static_cast<unsigned>(place >= slots.starts[3]);
  const std::size_t slot = lowest_bit(_pdep_u64(std::uint64_t{1} << (place - slots.starts[g]), slots.masks[g]));
  const std::size_t item = std::size_t{16} * g + slot / 4;
  target.out += place + 1;
  return row_ends ? item + 1 + static_cast<std::size_t>((block.count_bytes >> item) & 1) : block.used;
}

}  // namespace
