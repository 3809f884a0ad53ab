/*
 * Checks the .ART save: write_art_picture encodes the global picture store into a memory stream,
 * and save_art_picture writes the same bytes to a file. Tests set the store as a load would leave
 * it. They then compare the header, the palette multiplied by four, and the rows, raw or packed.
 * Mask rows are written only when the mask plane holds a zero anywhere. The tests also cover
 * count_only mode, a size past the planes, and a file that cannot be created.
 */
#include "art/art_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "art/art_layout.hpp"
#include "art/art_reader.hpp"
#include "cli/front_end.hpp"
#include "picture/picture_store.hpp"
#include "store_support.hpp"
#include "test_support.hpp"

using namespace test_support;

namespace {

// The store as a load leaves it: rows from offset 0, zeros after them, the mask plane either
// loaded (zeros after the picture) or absent (all 1).
void set_picture(int width, int height, std::uint8_t pixel, std::optional<std::uint8_t> mask_value) {
  // Planes are zero-filled first, so a mask shorter than the plane still leaves zeros after it.
  fill_store(static_cast<std::int16_t>(width), static_cast<std::int16_t>(height), 0);
  const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::memset(picture.pixels, pixel, count);
  if (mask_value) {
    std::memset(picture.mask, *mask_value, count);
  } else {
    // No mask means the whole plane is 1; it holds no zero, so no mask rows are written.
    std::memset(picture.mask, 1, PLANE_BYTES);
  }
}

Bytes written(std::int16_t pixels_compressed, std::int16_t mask_compressed) {
  // One buffer of the largest file size is reused by every call; each result is a copy of the
  // bytes written.
  static Bytes out(MAX_ART_FILE_BYTES);
  ArtOutputStream file{out.data(), out.size(), 0, false};
  write_art_picture(file, pixels_compressed, mask_compressed);
  EXPECT_FALSE(file.failed);
  return Bytes(out.begin(), out.begin() + static_cast<long>(file.size));
}

// Everything after the header and palette.
Bytes rows_of(const Bytes& file) { return Bytes(file.begin() + ROWS_OFFSET, file.end()); }

class Writer : public testing::Test {
 protected:
  // Clears the error count before each test.
  void SetUp() override { reset_run_state(); }
  ScratchDir dir;
};

TEST_F(Writer, writes_the_three_by_two_example_byte_for_byte) {
  Bytes palette = sample_palette();
  const Bytes original = art_header(1, 3, 2, 1, 0) + palette + Bytes{0x82, 0x05, 0x01, 0x02, 0x80, 0x90} +
                         Bytes{0xFF, 0xFF, 0x00, 0x01, 0x01, 0x01};
  ASSERT_EQ(load_bytes(dir, original), "");
  const std::string output = dir.file("out.art");
  // Saved with pixels packed and mask raw, as the example file was.
  save_art_picture(output.c_str(), 1, 0);
  EXPECT_EQ(error_count, 0);
  for (auto& byte : palette) byte &= 0xFC;  // the two low bits of the palette are not kept
  EXPECT_EQ(read_file(output),
            art_header(1, 3, 2, 1, 0) + palette + Bytes(original.begin() + ROWS_OFFSET, original.end()));
}

TEST_F(Writer, palette_is_written_times_four) {
  // A 0 x 0 picture with no mask, so the file is header and palette only.
  set_picture(0, 0, 0, std::nullopt);
  picture.palette[0][0] = 63;
  picture.palette[0][1] = 1;
  picture.palette[255][2] = 32;
  const Bytes file = written(0, 0);
  // 63, 1 and 0 come out as 252, 4 and 0.
  EXPECT_EQ(Bytes(file.begin() + HEADER_BYTES, file.begin() + HEADER_BYTES + 3), (Bytes{252, 4, 0}));
  // The last palette byte, entry 255's third component, is 32 x 4.
  EXPECT_EQ(file[ROWS_OFFSET - 1], 128);
}

struct MaskCase {
  const char* name;
  int width;
  int height;
  std::optional<std::uint8_t> mask_value;
  // Whether the header's mask byte is 1 and mask rows follow the pixel rows.
  bool stored;
};

// `height` rows of `width` bytes of `value`, each packed: runs of MAX_RUN, then the rest.
Bytes packed_rows(std::uint8_t value, int width, int height) {
  Bytes row;
  for (int left = width; left > 0; left -= MAX_RUN) {
    const int run = std::min(left, MAX_RUN);
    // A lone byte below 0x80 is written as itself. A longer run, or any byte of 0x80 and up, takes
    // a count byte of run + RUN_BIAS before the value.
    if (run == 1 && value < 0x80) {
      row.push_back(value);
    } else {
      row.push_back(static_cast<std::uint8_t>(run + RUN_BIAS));
      row.push_back(value);
    }
  }
  Bytes rows;
  for (int r = 0; r < height; ++r) rows = rows + row;
  return rows;
}

class MaskRule : public Writer, public testing::WithParamInterface<MaskCase> {};

TEST_P(MaskRule, mask_rows_follow_the_pixel_rows_only_when_the_plane_holds_a_zero) {
  const MaskCase& c = GetParam();
  set_picture(c.width, c.height, 0x90, c.mask_value);
  const auto count = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height);
  for (const int flags : {0, 1}) {
    SCOPED_TRACE(flags);
    // Both planes raw, then both planes packed.
    const Bytes file = written(static_cast<std::int16_t>(flags), static_cast<std::int16_t>(flags));
    EXPECT_EQ(Bytes(file.begin(), file.begin() + HEADER_BYTES),
              art_header(c.stored ? 1 : 0, c.width, c.height, flags, flags));
    const std::uint8_t mask_value = c.mask_value.value_or(1);
    Bytes rows = flags == 0 ? repeat(0x90, count) : packed_rows(0x90, c.width, c.height);
    // Mask rows use the same packing as the pixel rows and follow them only when the mask is
    // stored.
    if (c.stored) rows = rows + (flags == 0 ? repeat(mask_value, count) : packed_rows(mask_value, c.width, c.height));
    EXPECT_EQ(rows_of(file), rows);
  }
}

// 100 x 100 of 0xFF is stored because the plane past the picture is zero, while 320 x 200 of 0xFF
// fills the plane and is not. Zero-area pictures over a zero plane still get the flag, with no
// rows.
INSTANTIATE_TEST_SUITE_P(art_writer, MaskRule,
                         testing::Values(MaskCase{"no_mask_plane", 10, 10, std::nullopt, false},
                                         MaskCase{"opaque_mask_smaller_than_the_plane", 100, 100, 0xFF, true},
                                         MaskCase{"opaque_mask_filling_the_plane", 320, 200, 0xFF, false},
                                         MaskCase{"mask_with_zeros_filling_the_plane", 320, 200, 0x00, true},
                                         MaskCase{"height_zero_with_mask_plane", 5, 0, 0x00, true},
                                         MaskCase{"width_zero_with_mask_plane", 0, 5, 0x00, true}),
                         test_support::CaseName());

TEST_F(Writer, a_zero_in_the_last_byte_of_the_mask_plane_stores_the_mask) {
  set_picture(320, 200, 0x01, 0x07);
  // The single zero lies in the last byte of the plane.
  picture.mask[PLANE_BYTES - 1] = 0;
  const Bytes file = written(0, 0);
  EXPECT_EQ(file[1], 1);
  // Header and palette plus two full raw planes.
  EXPECT_EQ(file.size(), ROWS_OFFSET + 2 * PLANE_BYTES);
}

TEST_F(Writer, count_only_still_writes_header_and_palette_and_counts_the_rows) {
  set_picture(4, 3, 0x05, 0xFF);
  picture.mask[0] = 0;
  // Rows are counted into byte_count instead of being written. count_only is cleared again so
  // later code writes normally.
  count_only = 1;
  byte_count = 0;
  const Bytes file = written(1, 0);
  count_only = 0;
  EXPECT_EQ(file.size(), ROWS_OFFSET);
  EXPECT_EQ(byte_count, 3 * 2 + 12);  // three packed rows of 83 05, twelve raw mask bytes
}

TEST_F(Writer, store_outside_the_planes_is_refused) {
  set_picture(0, 0, 0, std::nullopt);
  // 321 x 200 exceeds the planes, and the stream has no room at all.
  picture.width = 321;
  picture.height = 200;
  ArtOutputStream file{nullptr, 0, 0, false};
  write_art_picture(file, 0, 0);
  EXPECT_TRUE(file.failed);
}

// The save writes raw rows from the planes themselves and the header and packed rows from its
// buffer: whatever the pieces, the file holds the bytes the encode puts together.
TEST_F(Writer, saved_file_is_the_encoded_bytes_for_every_plane_pair) {
  struct Picture {
    const char* name;
    int width, height;
    bool masked;
  };
  const Picture pictures[] = {
      {"small_masked", 7, 5, true}, {"small_unmasked", 7, 5, false}, {"full_screen_masked", 320, 200, true},
      {"no_columns", 0, 5, true},   {"no_rows", 7, 0, true},
  };
  for (const Picture& each : pictures) {
    set_picture(each.width, each.height, 0, each.masked ? std::optional<std::uint8_t>(0xFF) : std::nullopt);
    const auto area = static_cast<std::size_t>(each.width * each.height);
    for (std::size_t i = 0; i < area; ++i) {
      // Runs of four 0x42 among mixed bytes, so packed rows hold both runs and literals. In the
      // mask, every fifth byte is zero and the rest are 0x81, which needs a count byte even on its
      // own.
      picture.pixels[i] = static_cast<std::uint8_t>(i % 11 < 4 ? 0x42 : i * 13);
      if (each.masked) picture.mask[i] = static_cast<std::uint8_t>(i % 5 == 0 ? 0 : 0x81);
    }
    if (each.masked) picture.mask[PLANE_BYTES - 1] = 0;  // a mask plane even where the picture has no bytes
    for (std::int16_t p = 0; p <= 1; ++p) {
      for (std::int16_t m = 0; m <= 1; ++m) {
        SCOPED_TRACE(std::string(each.name) + " " + std::to_string(p) + std::to_string(m));
        const std::string output = dir.file("out.art");
        // All four pairs of pixel and mask packing flags.
        save_art_picture(output.c_str(), p, m);
        EXPECT_EQ(error_count, 0);
        // The file must equal the memory encode of the same store.
        EXPECT_EQ(read_file(output), written(p, m));
      }
    }
  }
}

TEST_F(Writer, failed_save_is_reported) {
  set_picture(2, 2, 0x05, std::nullopt);
  testing::internal::CaptureStdout();
  // The directory missing does not exist, so the file cannot be created.
  save_art_picture(dir.file("missing/out.art").c_str(), 0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot write output file\n");
  EXPECT_EQ(error_count, 1);
  // Nothing is left behind in the scratch directory.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

}  // namespace
