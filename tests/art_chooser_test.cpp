/*
 * Tests save_art_smallest on the picture in the store. set_picture fills the planes with rows
 * chosen to pack smaller, pack larger or pack to their raw size. Each case reads the three flag
 * bytes from the written header, then writes the same picture directly with save_art_picture and
 * those flags, and the two files must match. reset_run_state is called before every save.
 */
#include "art/art_chooser.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "art/art_writer.hpp"
#include "cli/front_end.hpp"
#include "picture/picture_store.hpp"
#include "store_support.hpp"
#include "test_support.hpp"

using namespace test_support;

namespace {

// Rows that pack smaller (one run each), rows that pack larger (high bytes, no neighbours
// equal) and rows that pack to exactly their raw size (low bytes, no neighbours equal).
enum Rows { FLAT, NOISY, EVEN };

void fill_rows(std::uint8_t* plane, int width, int height, Rows rows) {
  for (int i = 0; i < width * height; ++i) {
    const auto n = static_cast<std::uint8_t>(i % 2);
    // With i % 2 alternating 0 and 1, FLAT is all 0x05, NOISY alternates 0x80 and 0x81, and EVEN
    // alternates 0 and 1. A row of even width, such as 20, therefore starts with the same byte as
    // the row above it.
    plane[i] = rows == FLAT ? 0x05 : rows == NOISY ? static_cast<std::uint8_t>(0x80 + n) : n;
  }
}

// A loaded-looking picture; a mask plane, when given, holds a zero in its first byte.
void set_picture(int width, int height, Rows pixels, std::optional<Rows> mask) {
  fill_store(static_cast<std::int16_t>(width), static_cast<std::int16_t>(height), 0);
  fill_rows(picture.pixels, width, height, pixels);
  if (mask) {
    fill_rows(picture.mask, width, height, *mask);
    // The zero is written only when there is a first pixel, so the zero-width and zero-height
    // cases keep the mask plane exactly as fill_store left it.
    if (width * height > 0) picture.mask[0] = 0;
  } else {
    // The whole plane is set to 1, including the bytes past the picture.
    std::memset(picture.mask, 1, PLANE_BYTES);
  }
}

struct ChoiceCase {
  const char* name;
  int width;
  int height;
  Rows pixels;
  std::optional<Rows> mask;
  // These are the expected header bytes 1, 6 and 7, in that order.
  Bytes flags;  // has_mask, pixels_compressed, mask_compressed
};

class Choice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(Choice, writes_the_pair_with_fewest_plane_bytes_and_ties_go_to_raw) {
  const ChoiceCase& c = GetParam();
  set_picture(c.width, c.height, c.pixels, c.mask);
  reset_run_state();
  ScratchDir dir;
  const std::string output = dir.file("out.art");
  save_art_smallest(output.c_str());
  EXPECT_EQ(error_count, 0);
  EXPECT_EQ(count_only, 0);
  const Bytes file = read_file(output);
  // Bytes 1, 6 and 7 are read next, so the file must reach at least the start of the rows.
  ASSERT_GE(file.size(), ROWS_OFFSET);
  EXPECT_EQ((Bytes{file[1], file[6], file[7]}), c.flags);

  const std::string direct = dir.file("direct.art");
  // A direct save with the chosen flags must give the same file byte for byte, so the chooser
  // writes exactly one of the encodings save_art_picture can produce.
  save_art_picture(direct.c_str(), c.flags[1], c.flags[2]);
  EXPECT_EQ(file, read_file(direct));
}

INSTANTIATE_TEST_SUITE_P(
    art_chooser, Choice,
    testing::Values(ChoiceCase{"no_mask_plane_packed_pixels", 20, 10, FLAT, std::nullopt, {0, 1, 0}},
                    ChoiceCase{"no_mask_plane_raw_pixels", 20, 10, NOISY, std::nullopt, {0, 0, 0}},
                    ChoiceCase{"tie_goes_to_raw", 20, 10, EVEN, std::nullopt, {0, 0, 0}},
                    ChoiceCase{"pixels_packed_mask_raw", 20, 10, FLAT, NOISY, {1, 1, 0}},
                    ChoiceCase{"pixels_raw_mask_packed", 20, 10, NOISY, FLAT, {1, 0, 1}},
                    ChoiceCase{"both_packed", 320, 200, FLAT, FLAT, {1, 1, 1}},
                    ChoiceCase{"mask_tie_goes_to_raw", 20, 10, FLAT, EVEN, {1, 1, 0}},
                    ChoiceCase{"height_zero", 20, 0, FLAT, FLAT, {1, 0, 0}},
                    ChoiceCase{"width_zero", 0, 20, FLAT, std::nullopt, {0, 0, 0}}),
    test_support::CaseName());

// The expected size is 120 = 100 raw pixel bytes (NOISY packs larger) plus 10 mask rows of 2 bytes
// each. The zeros past the 10 x 10 picture do not count toward the choice.
TEST(art_chooser, mask_plane_past_a_small_picture_is_chosen_by_the_picture_bytes_alone) {
  // An opaque 10 x 10 mask plane is stored (zeros past the picture) and packs to 10 rows of 89 FF.
  set_picture(10, 10, NOISY, std::nullopt);
  std::memset(picture.mask, 0, PLANE_BYTES);
  std::memset(picture.mask, 0xFF, 100);
  reset_run_state();
  ScratchDir dir;
  save_art_smallest(dir.file("out.art").c_str());
  const Bytes file = read_file(dir.file("out.art"));
  EXPECT_EQ((Bytes{file[1], file[6], file[7]}), (Bytes{1, 0, 1}));
  EXPECT_EQ(file.size(), ROWS_OFFSET + 100 + 20);
}

TEST(art_chooser, trials_leave_no_file_behind) {
  set_picture(20, 10, FLAT, FLAT);
  reset_run_state();
  ScratchDir dir;
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  // The output name is relative and the test runs inside the scratch directory, so any other file
  // written beside the output would show up in entries().
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  save_art_smallest("out.art");
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.art"});
}

}  // namespace
