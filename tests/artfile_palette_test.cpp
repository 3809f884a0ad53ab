// The library's colour matching: pictures taken to RGBA and mapped back, the tie, nearest and
// alpha rules, refusals that leave the picture alone, and argument checks.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "artfile.h"
#include "test_support.hpp"

using namespace test_support;

namespace {

using PicturePtr = std::unique_ptr<artfile_picture, void (*)(artfile_picture*)>;

// A picture whose planes hold the largest picture, its size then set as a test needs.
PicturePtr new_picture() { return PicturePtr(artfile_picture_new(320, 200), artfile_picture_free); }

std::size_t area_of(const artfile_picture& picture) {
  return static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
}

// A random picture whose palette repeats some colours (so that ties occur) and, with `masked`,
// a mask of 0, 1 and 255 with at least one 0, held as after a load with a mask plane.
PicturePtr random_picture(std::mt19937& random, int width, int height, bool masked) {
  PicturePtr picture = new_picture();
  picture->width = width;
  picture->height = height;
  for (auto& entry : picture->palette) {
    for (auto& component : entry) component = static_cast<std::uint8_t>(random() % 64);
  }
  for (int i = 0; i < 20; ++i) std::memcpy(picture->palette[random() % 256], picture->palette[random() % 256], 3);
  const int area = width * height;
  for (int i = 0; i < area; ++i) picture->pixels[i] = static_cast<std::uint8_t>(random());
  if (masked) {
    const std::uint8_t values[] = {0, 1, 255};
    for (int i = 0; i < area; ++i) picture->mask[i] = values[random() % 3];
    picture->mask[random() % static_cast<unsigned>(area)] = 0;
    picture->has_mask_plane = 1;
  }
  return picture;
}

// The picture as topng --rgba shows it, in 8 or 16 bits a sample; with `zero_transparent`, the
// transparent pixels' samples all 0, as some editors save them.
Bytes rgba_of(const artfile_picture& picture, int depth, bool zero_transparent = false) {
  const std::size_t area = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
  Bytes samples;
  for (std::size_t i = 0; i < area; ++i) {
    const bool transparent = picture.mask[i] == 0;
    unsigned values[4] = {0, 0, 0, 0};
    for (int c = 0; c < 3; ++c) values[c] = artfile_widen_component(picture.palette[picture.pixels[i]][c]);
    values[3] = transparent ? 0 : 255;
    if (transparent && zero_transparent) values[0] = values[1] = values[2] = 0;
    for (const unsigned value : values) {
      if (depth == 8) {
        samples.push_back(static_cast<std::uint8_t>(value));
      } else {
        samples.push_back(static_cast<std::uint8_t>(value));  // v x 257: the same byte twice
        samples.push_back(static_cast<std::uint8_t>(value));
      }
    }
  }
  return samples;
}

artfile_rgba_image image_of(const Bytes& samples, int width, int height, int depth) {
  return {sizeof(artfile_rgba_image), width, height, static_cast<std::uint32_t>(depth), samples.data()};
}

struct Held {
  std::int32_t width, height;
  std::uint32_t has_mask_plane;
  Bytes palette, pixels, mask;
  bool operator==(const Held&) const = default;
};

Held held(const artfile_picture& picture) {
  const auto* palette = &picture.palette[0][0];
  return {picture.width,
          picture.height,
          picture.has_mask_plane,
          Bytes(palette, palette + 768),
          Bytes(picture.pixels, picture.pixels + area_of(picture)),
          Bytes(picture.mask, picture.mask + area_of(picture))};
}

artfile_reference reference_of(const artfile_picture& picture) {
  auto reference = with_size<artfile_reference>();
  EXPECT_EQ(artfile_reference_from_picture(&picture, &reference), ARTFILE_OK);
  return reference;
}

// Maps a small hand-made image of 8-bit RGBA pixels into a fresh picture.
struct Mapped {
  artfile_status status;
  artfile_map_report report;
  PicturePtr picture;
};

Mapped map_pixels(const Bytes& rgba, int width, int height, const artfile_reference& reference, std::uint32_t options) {
  Mapped mapped{ARTFILE_OK, with_size<artfile_map_report>(), new_picture()};
  const artfile_rgba_image image = image_of(rgba, width, height, 8);
  mapped.status = artfile_map_colours(&image, &reference, options, mapped.picture.get(), &mapped.report);
  return mapped;
}

// A reference of 8-bit colours: entry i is colours[i].
artfile_reference colour_reference(const std::vector<std::array<std::uint8_t, 3>>& colours) {
  std::uint8_t table[256][3] = {};
  for (std::size_t i = 0; i < colours.size(); ++i) std::memcpy(table[i], colours[i].data(), 3);
  auto reference = with_size<artfile_reference>();
  EXPECT_EQ(artfile_reference_from_colours(table, static_cast<std::uint32_t>(colours.size()), &reference), ARTFILE_OK);
  return reference;
}

TEST(artfile_palette, components_widen_as_topng_widens_them) {
  EXPECT_EQ(artfile_widen_component(0), 0);
  EXPECT_EQ(artfile_widen_component(1), 4);
  EXPECT_EQ(artfile_widen_component(16), 65);
  EXPECT_EQ(artfile_widen_component(32), 130);
  EXPECT_EQ(artfile_widen_component(63), 255);
}

// Random pictures, with and without masks, with repeated palette colours, in 8 and 16 bits and
// with transparent pixels zeroed: mapping back against the original gives the original as held.
TEST(artfile_palette, pictures_taken_to_rgba_map_back_to_themselves) {
  std::mt19937 random(7);
  const std::pair<int, int> sizes[] = {{1, 1}, {17, 3}, {320, 200}, {250, 256}, {32767, 1}, {3, 0}};
  for (const auto& [width, height] : sizes) {
    for (const bool masked : {false, true}) {
      if (masked && width * height == 0) continue;
      const PicturePtr original = random_picture(random, width, height, masked);
      const artfile_reference reference = reference_of(*original);
      for (const int depth : {8, 16}) {
        for (const bool zeroed : {false, true}) {
          SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + (masked ? " masked" : "") + " depth " +
                       std::to_string(depth) + (zeroed ? " zeroed" : ""));
          const Bytes samples = rgba_of(*original, depth, zeroed);
          const artfile_rgba_image image = image_of(samples, width, height, depth);
          const PicturePtr back = new_picture();
          auto report = with_size<artfile_map_report>();
          ASSERT_EQ(artfile_map_colours(&image, &reference, ARTFILE_MAP_ALPHA_MASK, back.get(), &report), ARTFILE_OK);
          EXPECT_EQ(held(*back), held(*original));
          EXPECT_EQ(report.outside_pixels, 0);
        }
      }
    }
  }
}

TEST(artfile_palette, a_shared_colour_keeps_the_reference_index_else_takes_the_lowest) {
  const PicturePtr ref = new_picture();
  ref->width = 3;
  ref->height = 1;
  for (const int i : {4, 9, 200}) std::memcpy(ref->palette[i], "\x10\x20\x30", 3);
  std::memcpy(ref->palette[0], "\x01\x01\x01", 3);
  ref->pixels[0] = 9;    // has the colour: kept
  ref->pixels[1] = 200;  // has it too
  ref->pixels[2] = 0;    // another colour: the lowest entry with the pixel's colour, 4
  const std::uint8_t shared[] = {artfile_widen_component(0x10), artfile_widen_component(0x20),
                                 artfile_widen_component(0x30), 255};
  Bytes rgba;
  for (int i = 0; i < 3; ++i) rgba.insert(rgba.end(), shared, shared + 4);
  const Mapped same_size = map_pixels(rgba, 3, 1, reference_of(*ref), 0);
  ASSERT_EQ(same_size.status, ARTFILE_OK);
  EXPECT_EQ(Bytes(same_size.picture->pixels, same_size.picture->pixels + 3), (Bytes{9, 200, 4}));
  // A reference picture of another size settles nothing: every pixel takes the lowest entry.
  const Mapped other_size = map_pixels(rgba, 1, 3, reference_of(*ref), 0);
  ASSERT_EQ(other_size.status, ARTFILE_OK);
  EXPECT_EQ(Bytes(other_size.picture->pixels, other_size.picture->pixels + 3), (Bytes{4, 4, 4}));
  EXPECT_EQ(Bytes(&other_size.picture->palette[0][0], &other_size.picture->palette[0][0] + 768),
            Bytes(&ref->palette[0][0], &ref->palette[0][0] + 768));
}

// A PNG's palette as reference: colours as they stand, only its own entries matched, the output
// palette narrowed with >> 2 and 0 past the entries.
TEST(artfile_palette, a_palette_of_8_bit_colours_matches_only_its_own_entries) {
  const artfile_reference reference = colour_reference({{255, 0, 7}, {3, 3, 3}});
  const Mapped mapped = map_pixels({3, 3, 3, 255, 255, 0, 7, 255}, 2, 1, reference, 0);
  ASSERT_EQ(mapped.status, ARTFILE_OK);
  EXPECT_EQ(mapped.picture->pixels[0], 1);
  EXPECT_EQ(mapped.picture->pixels[1], 0);
  EXPECT_EQ(Bytes(&mapped.picture->palette[0][0], &mapped.picture->palette[0][0] + 9),
            (Bytes{63, 0, 1, 0, 0, 0, 0, 0, 0}));
  // Black is entry 2's colour as held (all 0), but entry 2 is not in the palette.
  const Mapped black = map_pixels({0, 0, 0, 255}, 1, 1, reference, 0);
  EXPECT_EQ(black.status, ARTFILE_OUTSIDE_PALETTE);
}

TEST(artfile_palette, colours_in_no_entry_are_counted_and_the_picture_is_left_alone) {
  const artfile_reference reference = colour_reference({{10, 10, 10}});
  // 4 x 2: colours A and B outside, A three times; (1, 0) is inside.
  const Bytes rgba = {1, 2, 3, 255, 10, 10, 10, 255, 1,  2,  3,  255, 4,  5,  6,  255,
                      1, 2, 3, 0,   10, 10, 10, 255, 10, 10, 10, 255, 10, 10, 10, 255};
  PicturePtr picture = new_picture();
  picture->pixels[0] = 77;
  const Held before = held(*picture);
  const artfile_rgba_image image = image_of(rgba, 4, 2, 8);
  auto report = with_size<artfile_map_report>();
  ASSERT_EQ(artfile_map_colours(&image, &reference, 0, picture.get(), &report), ARTFILE_OUTSIDE_PALETTE);
  EXPECT_EQ(held(*picture), before);
  EXPECT_EQ(report.outside_colours, 2);
  EXPECT_EQ(report.outside_pixels, 4);  // alpha is not looked at without ARTFILE_MAP_ALPHA_MASK
  ASSERT_EQ(report.examples, 4);
  const int expected[4][5] = {{0, 0, 1, 2, 3}, {2, 0, 1, 2, 3}, {3, 0, 4, 5, 6}, {0, 1, 1, 2, 3}};
  for (int i = 0; i < 4; ++i) {
    const artfile_outside_pixel& example = report.first[i];
    EXPECT_EQ((std::array<int, 5>{example.x, example.y, example.colour[0], example.colour[1], example.colour[2]}),
              (std::array<int, 5>{expected[i][0], expected[i][1], expected[i][2], expected[i][3], expected[i][4]}));
  }
  EXPECT_STREQ(artfile_status_text(ARTFILE_OUTSIDE_PALETTE), "Colours outside the palette");
}

TEST(artfile_palette, only_the_first_few_outside_pixels_are_named) {
  const artfile_reference reference = colour_reference({{0, 0, 0}});
  Bytes rgba;
  for (int i = 0; i < 9; ++i) rgba.insert(rgba.end(), {static_cast<std::uint8_t>(i + 1), 0, 0, 255});
  const Mapped mapped = map_pixels(rgba, 3, 3, reference, 0);
  EXPECT_EQ(mapped.status, ARTFILE_OUTSIDE_PALETTE);
  EXPECT_EQ(mapped.report.outside_colours, 9);
  EXPECT_EQ(mapped.report.examples, ARTFILE_MAP_EXAMPLES);
  EXPECT_EQ(mapped.report.first[4].x, 1);
  EXPECT_EQ(mapped.report.first[4].y, 1);
}

TEST(artfile_palette, a_16_bit_sample_matches_only_an_entry_times_257) {
  const artfile_reference reference = colour_reference({{0x12, 0x34, 0x56}});
  const Bytes exact = {0x12, 0x12, 0x34, 0x34, 0x56, 0x56, 0xFF, 0xFF};
  Bytes off = exact;
  off[5] = 0x57;
  auto report = with_size<artfile_map_report>();
  const PicturePtr picture = new_picture();
  artfile_rgba_image image = image_of(exact, 1, 1, 16);
  EXPECT_EQ(artfile_map_colours(&image, &reference, 0, picture.get(), &report), ARTFILE_OK);
  image = image_of(off, 1, 1, 16);
  EXPECT_EQ(artfile_map_colours(&image, &reference, 0, picture.get(), &report), ARTFILE_OUTSIDE_PALETTE);
  EXPECT_EQ(report.first[0].colour[2], 0x5657);
}

TEST(artfile_palette, nearest_takes_the_closest_entry_ties_to_the_lowest) {
  const artfile_reference reference = colour_reference({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {20, 0, 0}});
  // (5, 5, 0) is 50 from entries 0, 1 and 2: entry 0. (16, 0, 0) is 16 from 3 and 36 from 1. (10, 0, 0) is entry 1.
  const Bytes rgba = {5, 5, 0, 255, 16, 0, 0, 255, 10, 0, 0, 255};
  const Mapped mapped = map_pixels(rgba, 3, 1, reference, ARTFILE_MAP_NEAREST);
  ASSERT_EQ(mapped.status, ARTFILE_OK);
  EXPECT_EQ(Bytes(mapped.picture->pixels, mapped.picture->pixels + 3), (Bytes{0, 3, 1}));
  EXPECT_EQ(mapped.report.moved_pixels, 2);
  EXPECT_DOUBLE_EQ(mapped.report.largest_distance, std::sqrt(50.0));
  EXPECT_EQ(mapped.report.outside_pixels, 0);
}

// The entries differ in blue alone, which must count as red and green do.
TEST(artfile_palette, nearest_weighs_blue_too) {
  const artfile_reference reference = colour_reference({{0, 0, 0}, {0, 0, 10}});
  const Bytes rgba = {0, 0, 9, 255, 0, 0, 1, 255};
  const Mapped mapped = map_pixels(rgba, 2, 1, reference, ARTFILE_MAP_NEAREST);
  ASSERT_EQ(mapped.status, ARTFILE_OK);
  EXPECT_EQ(Bytes(mapped.picture->pixels, mapped.picture->pixels + 2), (Bytes{1, 0}));
}

TEST(artfile_palette, alpha_gives_the_mask_and_the_reference_fills_transparent_pixels) {
  const PicturePtr ref = new_picture();
  ref->width = 4;
  ref->height = 1;
  std::memcpy(ref->palette[3], "\x01\x02\x03", 3);
  const std::uint8_t ref_pixels[] = {3, 5, 6, 7};
  const std::uint8_t ref_mask[] = {255, 0, 0, 0};
  std::memcpy(ref->pixels, ref_pixels, 4);
  std::memcpy(ref->mask, ref_mask, 4);
  const std::uint8_t c = artfile_widen_component(1), d = artfile_widen_component(2), e = artfile_widen_component(3);
  // Opaque entry 3; half-transparent entry 3; transparent and zeroed; transparent in no entry.
  const Bytes rgba = {c, d, e, 255, c, d, e, 128, 0, 0, 0, 0, 9, 9, 9, 0};
  const Mapped mapped = map_pixels(rgba, 4, 1, reference_of(*ref), ARTFILE_MAP_ALPHA_MASK);
  ASSERT_EQ(mapped.status, ARTFILE_OK);
  EXPECT_EQ(Bytes(mapped.picture->pixels, mapped.picture->pixels + 4), (Bytes{3, 3, 6, 7}));
  EXPECT_EQ(Bytes(mapped.picture->mask, mapped.picture->mask + 4), (Bytes{255, 1, 0, 0}));
  EXPECT_EQ(mapped.picture->has_mask_plane, 1U);
  EXPECT_EQ(mapped.report.transparent_pixels, 2);
  EXPECT_EQ(mapped.report.translucent_pixels, 3);
  // Without a reference picture: a transparent colour in no entry takes 0, one in an entry is matched.
  const artfile_reference colours = colour_reference({{1, 1, 1}, {c, d, e}});
  const Mapped plain = map_pixels(rgba, 4, 1, colours, ARTFILE_MAP_ALPHA_MASK);
  ASSERT_EQ(plain.status, ARTFILE_OK);
  EXPECT_EQ(Bytes(plain.picture->pixels, plain.picture->pixels + 4), (Bytes{1, 1, 0, 0}));
  EXPECT_EQ(Bytes(plain.picture->mask, plain.picture->mask + 4), (Bytes{1, 1, 0, 0}));
  // Nothing transparent: no mask plane, the mask all 1 whatever the reference's mask holds.
  const Mapped opaque = map_pixels(Bytes{c, d, e, 255, c, d, e, 1, c, d, e, 255, c, d, e, 255}, 4, 1,
                                   reference_of(*ref), ARTFILE_MAP_ALPHA_MASK);
  ASSERT_EQ(opaque.status, ARTFILE_OK);
  EXPECT_EQ(opaque.picture->has_mask_plane, 0U);
  EXPECT_EQ(Bytes(opaque.picture->mask, opaque.picture->mask + 4), repeat(1, 4));
  // Without the option, alpha is ignored: the transparent colour in no entry is outside.
  EXPECT_EQ(map_pixels(rgba, 4, 1, reference_of(*ref), 0).report.outside_pixels, 1);
}

// The picture mapped into may be the reference's own.
TEST(artfile_palette, the_reference_picture_may_be_the_output) {
  std::mt19937 random(3);
  const PicturePtr picture = random_picture(random, 40, 30, true);
  const Held before = held(*picture);
  const Bytes samples = rgba_of(*picture, 8, true);
  const artfile_reference reference = reference_of(*picture);
  const artfile_rgba_image image = image_of(samples, 40, 30, 8);
  auto report = with_size<artfile_map_report>();
  ASSERT_EQ(artfile_map_colours(&image, &reference, ARTFILE_MAP_ALPHA_MASK, picture.get(), &report), ARTFILE_OK);
  EXPECT_EQ(held(*picture), before);
}

TEST(artfile_palette, arguments_outside_the_format_are_refused) {
  const PicturePtr picture = new_picture();
  const artfile_reference reference = reference_of(*picture);
  const Bytes samples(std::size_t{8} * 64001, 0);
  auto report = with_size<artfile_map_report>();
  constexpr std::uint32_t SIZE = sizeof(artfile_rgba_image);
  const artfile_rgba_image cases[] = {{SIZE, 64001, 1, 8, samples.data()}, {SIZE, 32768, 1, 8, samples.data()},
                                      {SIZE, 320, 201, 8, samples.data()}, {SIZE, -1, 1, 8, samples.data()},
                                      {SIZE, 1, 1, 12, samples.data()},    {SIZE, 1, 1, 8, nullptr},
                                      {0, 1, 1, 8, samples.data()}};
  for (const artfile_rgba_image& image : cases) {
    EXPECT_EQ(artfile_map_colours(&image, &reference, 0, picture.get(), &report), ARTFILE_BAD_ARGUMENT);
  }
  const artfile_rgba_image good{SIZE, 1, 1, 8, samples.data()};
  EXPECT_EQ(artfile_map_colours(&good, &reference, 4, picture.get(), &report), ARTFILE_BAD_ARGUMENT);
  EXPECT_EQ(artfile_map_colours(&good, nullptr, 0, picture.get(), &report), ARTFILE_BAD_ARGUMENT);
  EXPECT_EQ(artfile_map_colours(&good, &reference, 0, nullptr, &report), ARTFILE_BAD_ARGUMENT);
  // Planes too small for the image.
  const PicturePtr small = PicturePtr(artfile_picture_new(1, 1), artfile_picture_free);
  const artfile_rgba_image two{SIZE, 2, 1, 8, samples.data()};
  EXPECT_EQ(artfile_map_colours(&two, &reference, 0, small.get(), &report), ARTFILE_NO_ROOM);
  std::uint8_t colours[256][3] = {};
  auto out = with_size<artfile_reference>();
  EXPECT_EQ(artfile_reference_from_colours(colours, 0, &out), ARTFILE_BAD_ARGUMENT);
  EXPECT_EQ(artfile_reference_from_colours(colours, 257, &out), ARTFILE_BAD_ARGUMENT);
  EXPECT_EQ(artfile_reference_from_picture(nullptr, &out), ARTFILE_BAD_ARGUMENT);
}

}  // namespace
