/*
 * Tests how artfile_decode describes a file in artfile_info, and how art_file_end_text words where
 * the file ends. The inputs are hand-built files and the sample pictures. The header and palette
 * take 776 bytes (ROWS_OFFSET), then come the pixel rows and, when flagged, the mask rows.
 * Decoding with only a picture, with only an info, or with both must agree on the status, every
 * info field and every plane byte.
 */
#include "conversions/art_info.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <tuple>

#include "art/art_layout.hpp"
#include "artfile.h"
#include "test_support.hpp"

using namespace test_support;

namespace {

artfile_info describe(const Bytes& file) {
  // No picture is passed, so only the description is filled. The info comes from with_size because
  // an info left all zero is refused with ARTFILE_BAD_ARGUMENT, as the refusals test shows.
  auto info = with_size<artfile_info>();
  EXPECT_EQ(artfile_decode(file.data(), file.size(), nullptr, &info), ARTFILE_OK);
  return info;
}

const Bytes kPalette = sample_palette();

// 3 x 2 with a mask, pixel rows packed and mask rows raw: 788 bytes.
Bytes three_by_two_file() {
  return art_header(1, 3, 2, 1, 0) + kPalette + Bytes{0x82, 0x05, 0x01, 0x02, 0x80, 0x90} +
         Bytes{0xFF, 0xFF, 0x00, 0x01, 0x01, 0x01};
}

// size must be at most file.size().
Bytes cut(const Bytes& file, std::size_t size) { return Bytes(file.begin(), file.begin() + static_cast<long>(size)); }

struct StorageCase {
  std::string name;
  Bytes file;
  std::size_t pixel_plane_bytes;
  std::size_t mask_plane_bytes;
  std::string end;  // art_file_end_text
  std::size_t used_bytes;
};

class Storage : public testing::TestWithParam<StorageCase> {};

TEST_P(Storage, plane_bytes_and_where_the_file_ends) {
  const StorageCase& c = GetParam();
  const artfile_info info = describe(c.file);
  EXPECT_EQ(info.pixel_plane_bytes, c.pixel_plane_bytes);
  EXPECT_EQ(info.mask_plane_bytes, c.mask_plane_bytes);
  EXPECT_EQ(art_file_end_text(info), c.end);
  EXPECT_EQ(info.used_bytes, c.used_bytes);
  // Trailing bytes are counted only for a file that reaches its last row. For example,
  // bytes_after_the_last_row has 791 bytes, 788 used and 3 trailing; a file that ends early has
  // none.
  EXPECT_EQ(info.trailing_bytes, c.end.empty() ? c.file.size() - c.used_bytes : 0);
}

// Plane bytes count what is present even when a row is unfinished:
// packed_row_without_its_value_byte has 2 pixel bytes and ends at 778 = 776 + 2. zero_width needs
// no rows, whatever its height. raw_without_mask has no mask rows, so it ends at 782 and its four
// 9s trail.
INSTANTIATE_TEST_SUITE_P(
    art_info, Storage,
    testing::Values(
        StorageCase{"three_by_two", three_by_two_file(), 6, 6, "", 788},
        StorageCase{"bytes_after_the_last_row", three_by_two_file() + Bytes{1, 2, 3}, 6, 6, "", 788},
        StorageCase{"raw_without_mask", art_header(0, 3, 2, 0, 1) + kPalette + repeat(7, 6) + repeat(9, 4), 6, 0, "",
                    782},
        StorageCase{"run_longer_than_the_row", art_header(0, 3, 2, 1, 0) + kPalette + Bytes{0x8A, 0x05, 0xFF, 0x01}, 4,
                    0, "", 780},
        StorageCase{"packed_row_ending_at_the_end", art_header(0, 3, 1, 1, 0) + kPalette + Bytes{0x01, 0x81, 0x90}, 3,
                    0, "", 779},
        StorageCase{"packed_row_without_its_value_byte", art_header(0, 3, 1, 1, 0) + kPalette + Bytes{0x01, 0x81}, 2, 0,
                    "in pixel row 0", 778},
        StorageCase{"packed_row_one_item_short", art_header(0, 3, 2, 1, 0) + kPalette + Bytes{0x82, 0x05, 0x01, 0x02},
                    4, 0, "in pixel row 1", 780},
        StorageCase{"raw_row_cut", art_header(0, 3, 2, 0, 0) + kPalette + repeat(7, 4), 4, 0, "in pixel row 1", 780},
        StorageCase{"no_rows_at_all", art_header(1, 3, 2, 0, 0) + kPalette, 0, 0, "in pixel row 0", 776},
        StorageCase{"mask_plane_missing", cut(three_by_two_file(), 782), 6, 0, "in mask row 0", 782},
        StorageCase{"mask_row_cut", cut(three_by_two_file(), 786), 6, 4, "in mask row 1", 786},
        StorageCase{"palette_cut", cut(three_by_two_file(), 500), 0, 0, "in the palette", 500},
        StorageCase{"flags_missing", cut(three_by_two_file(), 6), 0, 0, "in the header", 6},
        StorageCase{"zero_width", art_header(1, 0, 32767, 1, 1) + kPalette, 0, 0, "", 776},
        StorageCase{"zero_height", art_header(1, 320, 0, 0, 0) + kPalette + Bytes{5}, 0, 0, "", 776}),
    CaseName());

TEST(art_info, header_fields_read_as_the_reader_reads_them) {
  // Only six bytes are given, so width and height are present but both flag bytes are past the
  // end.
  const artfile_info flags_missing = describe(Bytes{0x7B, 0x00, 0x03, 0x00, 0x02, 0x00});
  EXPECT_EQ(flags_missing.width, 3);
  EXPECT_EQ(flags_missing.height, 2);
  EXPECT_FALSE(flags_missing.has_mask);
  EXPECT_TRUE(flags_missing.pixels_packed);  // a missing byte is -1, which is not 0
  EXPECT_TRUE(flags_missing.mask_packed);
  // Any nonzero flag byte counts as set, 2 and 0xFF included.
  const artfile_info any_nonzero = describe(art_header(2, 3, 2, 0xFF, 0) + kPalette);
  EXPECT_TRUE(any_nonzero.has_mask);
  EXPECT_TRUE(any_nonzero.pixels_packed);
  EXPECT_FALSE(any_nonzero.mask_packed);
}

TEST(art_info, files_a_decode_refuses_have_its_status_and_their_header_described) {
  auto info = with_size<artfile_info>();
  EXPECT_EQ(artfile_decode(nullptr, 0, nullptr, &info), ARTFILE_NOT_ART);
  // Even an empty buffer has where it ends described.
  EXPECT_EQ(info.end, ARTFILE_ENDS_IN_HEADER);
  // The byte put in front shifts the whole file by one.
  const Bytes not_art = Bytes{0x7A} + cut(three_by_two_file(), 787);
  EXPECT_EQ(artfile_decode(not_art.data(), not_art.size(), nullptr, &info), ARTFILE_NOT_ART);
  const Bytes too_big = art_header(1, 321, 200, 0, 0) + kPalette + repeat(0, 2 * 321 * 200);
  EXPECT_EQ(artfile_decode(too_big.data(), too_big.size(), nullptr, &info), ARTFILE_BAD_SIZE);
  // A refused size still reports width and height but counts no plane bytes.
  EXPECT_EQ(info.width, 321);
  EXPECT_EQ(info.height, 200);
  EXPECT_EQ(info.pixel_plane_bytes, 0u);
  artfile_info unsized{};
  // The same file with an info whose size is not set is refused with BAD_ARGUMENT rather than
  // BAD_SIZE.
  EXPECT_EQ(artfile_decode(too_big.data(), too_big.size(), nullptr, &unsized), ARTFILE_BAD_ARGUMENT);
}

TEST(art_info, counts_the_palette_bytes_that_lose_their_low_bits) {
  Bytes palette = repeat(0x40, PALETTE_BYTES);
  palette[0] = 0x01;
  palette[100] = 0x7F;
  palette[300] = 0x82;
  palette[767] = 0xFF;
  const Bytes file = art_header(0, 1, 1, 0, 0) + palette + Bytes{0};
  // 0x01, 0x7F, 0x82 and 0xFF each have a bit set in the low two bits, and 0x40 has none, so the
  // count is 4.
  EXPECT_EQ(describe(file).palette_bytes_off_grid, 4U);
  EXPECT_EQ(describe(cut(file, 400)).palette_bytes_off_grid, 3U);  // only the bytes that are there
}

// Each prefix that the reader accepts ends early, at a place that only moves forward, and the
// whole file does not; the plane bytes add up to the file.
TEST(art_info, each_prefix_of_a_sample_ends_early_and_the_whole_file_does_not) {
  for (const std::string& path : sample_pictures()) {
    SCOPED_TRACE(path);
    const Bytes file = read_file(path);
    const artfile_info whole = describe(file);
    EXPECT_EQ(whole.end, ARTFILE_ENDS_AFTER_LAST_ROW);
    EXPECT_EQ(whole.used_bytes, file.size());
    // The rows start plus both planes make the whole file, so each sample has no trailing bytes.
    EXPECT_EQ(ROWS_OFFSET + whole.pixel_plane_bytes + whole.mask_plane_bytes, file.size());
    const std::unique_ptr<artfile_picture, void (*)(artfile_picture*)> picture(artfile_picture_new(320, 200),
                                                                               artfile_picture_free);
    std::uint32_t last_end = ARTFILE_ENDS_IN_HEADER;
    std::int32_t last_row = 0;
    const std::size_t step = file.size() / 3000 + 1;  // every length of the small samples, many rows of the big one
    // The loop starts at 6 bytes, the length of the flags_missing case, which the reader accepts.
    // It stops before the whole file, which does end after its last row.
    for (std::size_t size = 6; size < file.size(); size += step) {
      const Bytes prefix = cut(file, size);
      // A prefix that stops early still decodes into the picture with ARTFILE_OK.
      ASSERT_EQ(artfile_decode(prefix.data(), prefix.size(), picture.get(), nullptr), ARTFILE_OK);
      const artfile_info info = describe(prefix);
      ASSERT_NE(info.end, ARTFILE_ENDS_AFTER_LAST_ROW) << size;
      // The end values are ordered along the file, so a longer prefix may end at a later place, or
      // at the same place in a row no earlier than before.
      ASSERT_TRUE(info.end > last_end || (info.end == last_end && info.end_row >= last_row)) << size;
      last_end = info.end;
      last_row = info.end_row;
    }
  }
}

using PicturePtr = std::unique_ptr<artfile_picture, void (*)(artfile_picture*)>;

// The decode with its description must give what the decode and the walk give apart: status,
// every field, every plane byte.
void expect_decode_described_as_the_two_calls(const Bytes& file) {
  const PicturePtr apart(artfile_picture_new(320, 200), artfile_picture_free);
  const PicturePtr together(artfile_picture_new(320, 200), artfile_picture_free);
  auto described = with_size<artfile_info>();
  auto info = with_size<artfile_info>();
  // The first decode, into a picture only, sets the status that the info-only and combined decodes
  // must also return.
  const artfile_status status = artfile_decode(file.data(), file.size(), apart.get(), nullptr);
  ASSERT_EQ(artfile_decode(file.data(), file.size(), nullptr, &described), status);
  ASSERT_EQ(artfile_decode(file.data(), file.size(), together.get(), &info), status);
  EXPECT_EQ(
      std::tie(info.width, info.height, info.has_mask, info.pixels_packed, info.mask_packed, info.pixel_plane_bytes,
               info.mask_plane_bytes, info.end, info.end_row, info.used_bytes, info.trailing_bytes,
               info.palette_bytes_off_grid),
      std::tie(described.width, described.height, described.has_mask, described.pixels_packed, described.mask_packed,
               described.pixel_plane_bytes, described.mask_plane_bytes, described.end, described.end_row,
               described.used_bytes, described.trailing_bytes, described.palette_bytes_off_grid));
  EXPECT_EQ(std::tie(together->width, together->height, together->has_mask_plane),
            std::tie(apart->width, apart->height, apart->has_mask_plane));
  EXPECT_EQ(std::memcmp(together->palette, apart->palette, sizeof apart->palette), 0);
  // Whole planes of ARTFILE_MAX_PIXELS bytes are compared, so bytes past the picture must match
  // too.
  EXPECT_EQ(std::memcmp(together->pixels, apart->pixels, ARTFILE_MAX_PIXELS), 0);
  EXPECT_EQ(std::memcmp(together->mask, apart->mask, ARTFILE_MAX_PIXELS), 0);
}

// Each storage case is also decoded the three ways.
TEST_P(Storage, one_pass_decode_describes_it_the_same) { expect_decode_described_as_the_two_calls(GetParam().file); }

// Every way a file can end: each prefix of each sample, with bytes after it, refused headers and
// a packed row whose last item takes the file's last byte.
TEST(art_info, one_pass_decode_equals_decode_and_describe_wherever_the_file_ends) {
  for (const std::string& path : sample_pictures()) {
    SCOPED_TRACE(path);
    const Bytes file = read_file(path);
    // The whole file followed by three extra bytes, so the complete file has trailing bytes.
    expect_decode_described_as_the_two_calls(file + Bytes{0, 0x81, 0xFF});
    const std::size_t step = file.size() / 1500 + 1;
    // The <= bound includes both the empty prefix and the whole file.
    for (std::size_t size = 0; size <= file.size(); size += step) {
      ASSERT_NO_FATAL_FAILURE(expect_decode_described_as_the_two_calls(cut(file, size))) << size;
    }
  }
  // The width, 321, makes the decode refuse this header's size.
  expect_decode_described_as_the_two_calls(art_header(0, 321, 200, 0, 0) + kPalette);
  // The header is cut inside the width.
  expect_decode_described_as_the_two_calls(Bytes{0x7B, 0x00, 0x03});
  // This buffer is longer than ARTFILE_MAX_FILE_BYTES.
  expect_decode_described_as_the_two_calls(Bytes(ARTFILE_MAX_FILE_BYTES + 9, 0x7B));
  // The file's last byte, 0x81, belongs to the last mask row.
  expect_decode_described_as_the_two_calls(art_header(1, 2, 2, 1, 1) + kPalette +
                                           Bytes{0x82, 0x07, 0x01, 0x02, 0x81, 0x00, 0x81});
}

}  // namespace
