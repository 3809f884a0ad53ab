// The quantiser and the resampler on images made here: exact colours kept, palettes on the 6-bit
// grid, fixed entries at their indexes, transparency, dithering's patterns, the same bytes every
// time, and sizes fitted and filled.
#include "quantize/quantize.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>

#include "quantize/resample.hpp"

using namespace quantize;

namespace {

RgbaImage blank(int width, int height) {
  return {width, height,
          std::vector<std::uint8_t>(4 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 255)};
}

void set_pixel(RgbaImage& image, int x, int y, Colour colour, std::uint8_t alpha = 255) {
  std::uint8_t* p = &image.samples[4 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                                        static_cast<std::size_t>(x))];
  p[0] = colour[0];
  p[1] = colour[1];
  p[2] = colour[2];
  p[3] = alpha;
}

Colour pixel_at(const RgbaImage& image, std::size_t i) {
  return {image.samples[4 * i], image.samples[4 * i + 1], image.samples[4 * i + 2]};
}

// A smooth picture of many colours, like a photo's sky and shadows: 160 x 100.
RgbaImage gradient() {
  RgbaImage image = blank(160, 100);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 160; ++x) {
      set_pixel(image, x, y,
                {static_cast<std::uint8_t>(x * 255 / 159), static_cast<std::uint8_t>(y * 255 / 99),
                 static_cast<std::uint8_t>((x * y / 40 + 30 * ((x / 20 + y / 25) % 3)) % 256)});
    }
  }
  return image;
}

Colour widened_entry(const Result& result, std::size_t index) {
  const Colour& e = result.palette[index];
  return {widen(e[0]), widen(e[1]), widen(e[2])};
}

// PSNR in dB over the opaque pixels.
double psnr(const RgbaImage& image, const Result& result) {
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < result.mask.size(); ++i) {
    if (result.mask[i] == 0) continue;
    const Colour a = pixel_at(image, i);
    const Colour b = widened_entry(result, result.indexes[i]);
    for (std::size_t c = 0; c < 3; ++c) sum += (a[c] - b[c]) * (a[c] - b[c]);
    count += 3;
  }
  return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(count)));
}

// FNV-1a over the palette, indexes and mask.
std::uint64_t digest(const Result& result) {
  std::uint64_t hash = 14695981039346656037ULL;
  auto add = [&hash](std::uint8_t byte) { hash = (hash ^ byte) * 1099511628211ULL; };
  for (const Colour& e : result.palette) std::for_each(e.begin(), e.end(), add);
  std::for_each(result.indexes.begin(), result.indexes.end(), add);
  std::for_each(result.mask.begin(), result.mask.end(), add);
  return hash;
}

TEST(quantize_grid, nearest_grid_value_is_nearest_and_keeps_widened_values) {
  for (int v = 0; v < 256; ++v) {
    const int g = nearest_grid_value(static_cast<std::uint8_t>(v));
    for (int other = 0; other < 64; ++other) {
      ASSERT_LE(std::abs(widen(static_cast<std::uint8_t>(g)) - v),
                std::abs(widen(static_cast<std::uint8_t>(other)) - v))
          << "value " << v << " took " << g << " over " << other;
    }
  }
  for (int g = 0; g < 64; ++g) EXPECT_EQ(nearest_grid_value(widen(static_cast<std::uint8_t>(g))), g);
}

// Pictures whose colours, rounded to the grid, fit the entries come out exact, whatever the
// dithering asked for.
TEST(quantize_exact, colours_that_fit_are_taken_exactly_and_not_dithered) {
  struct Case {
    int colours;
    int entries;
    Dither dither;
    bool off_grid;  // colours 1 or 2 levels from a grid value
  };
  const Case cases[] = {{2, 2, Dither::floyd_steinberg, false},
                        {16, 16, Dither::ordered, true},
                        {200, 256, Dither::automatic, true},
                        {256, 256, Dither::floyd_steinberg, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colours);
    RgbaImage image = blank(64, 32);
    for (int i = 0; i < 64 * 32; ++i) {
      const int k = (i * 7) % c.colours;
      const Colour grid = {static_cast<std::uint8_t>(k % 64), static_cast<std::uint8_t>(k / 4 % 64),
                           static_cast<std::uint8_t>(63 - k % 64)};
      Colour colour = {widen(grid[0]), widen(grid[1]), widen(grid[2])};
      if (c.off_grid) colour[1] = static_cast<std::uint8_t>(colour[1] < 128 ? colour[1] + 1 : colour[1] - 1);
      set_pixel(image, i % 64, i / 64, colour);
    }
    Options options;
    options.entries = c.entries;
    options.dither = c.dither;
    const Result result = quantize::quantize(image, options);
    EXPECT_TRUE(result.exact);
    for (std::size_t i = 0; i < result.indexes.size(); ++i) {
      const Colour p = pixel_at(image, i);
      const Colour want = {nearest_grid_value(p[0]), nearest_grid_value(p[1]), nearest_grid_value(p[2])};
      ASSERT_EQ(result.palette[result.indexes[i]], want) << "pixel " << i;
    }
  }
}

// Pictures of more colours than entries: the palette on the grid, no entry past those allowed,
// each pixel the nearest entry without dithering, and a fair likeness.
TEST(quantize_many, palette_on_grid_within_entries_and_pixels_nearest) {
  const RgbaImage image = gradient();
  for (const int entries : {2, 17, 256}) {
    for (const Dither dither : {Dither::none, Dither::floyd_steinberg, Dither::ordered}) {
      SCOPED_TRACE(testing::Message() << entries << " entries, dither " << static_cast<int>(dither));
      Options options;
      options.entries = entries;
      options.dither = dither;
      const Result result = quantize::quantize(image, options);
      EXPECT_FALSE(result.exact);
      for (std::size_t e = 0; e < result.palette.size(); ++e) {
        for (const std::uint8_t c : result.palette[e]) ASSERT_LE(c, 63);
        if (static_cast<int>(e) >= entries) {
          ASSERT_EQ(result.palette[e], (Colour{0, 0, 0}));
        }
      }
      for (const std::uint8_t index : result.indexes) ASSERT_LT(index, entries);
      if (dither != Dither::none) continue;
      for (std::size_t i = 0; i < result.indexes.size(); i += 97) {
        const Colour p = pixel_at(image, i);
        auto distance = [&](std::size_t e) {
          const Colour w = widened_entry(result, e);
          int sum = 0;
          for (std::size_t c = 0; c < 3; ++c) sum += (p[c] - w[c]) * (p[c] - w[c]);
          return sum;
        };
        for (std::size_t e = 0; e < static_cast<std::size_t>(entries); ++e) {
          ASSERT_LE(distance(result.indexes[i]), distance(e)) << "pixel " << i << " entry " << e;
        }
      }
    }
  }
  Options plain;
  plain.dither = Dither::none;
  EXPECT_GT(psnr(image, quantize::quantize(image, plain)), 32.0);
  plain.entries = 17;
  EXPECT_GT(psnr(image, quantize::quantize(image, plain)), 20.0);
}

// 260 colours on the grid, two in each of 130 cells of 8 levels a side that lie far apart: all but
// a few pairs must keep entries of their own, however the colours crowd into the cells.
TEST(quantize_many, colours_just_over_the_entries_mostly_keep_their_own) {
  RgbaImage image = blank(20, 13);
  for (int k = 0; k < 130; ++k) {
    const auto cell = [](int step) { return static_cast<std::uint8_t>(2 * step); };
    const Colour base = {cell(k % 5 * 7), cell(k / 5 % 5 * 7), cell(k / 25 * 6)};
    for (int twin = 0; twin < 2; ++twin) {
      const Colour grid = {static_cast<std::uint8_t>(base[0] + twin), base[1], base[2]};
      const int i = 2 * k + twin;
      set_pixel(image, i % 20, i / 20, {quantize::widen(grid[0]), quantize::widen(grid[1]), quantize::widen(grid[2])});
    }
  }
  Options plain;
  plain.dither = Dither::none;
  const Result result = quantize::quantize(image, plain);
  ASSERT_FALSE(result.exact);
  EXPECT_GT(psnr(image, result), 55.0);  // one entry for each twin pair: 47 dB
}

// 257 colours for 255 entries: 254 far apart on a lattice, one heavy colour beside the first (100
// pixels each, 4 levels apart) and two light ones (a pixel each) beside the last. Merging by the
// error it adds takes the light pair, then that pair and the last lattice colour; every other
// colour keeps an entry of its own.
TEST(quantize_many, the_merges_that_add_least_error_are_made) {
  struct Count {
    Colour grid;
    int pixels;
  };
  std::vector<Count> counts;
  for (int k = 0; k < 254; ++k) {
    const auto step = [](int v) { return static_cast<std::uint8_t>(9 * v); };
    counts.push_back({{step(k % 8), step(k / 8 % 8), step(k / 64)}, k == 0 ? 100 : 10});
  }
  counts.push_back({{1, 0, 0}, 100});
  counts.push_back({{45, 63, 29}, 1});
  counts.push_back({{45, 63, 31}, 1});
  int width = 0;
  for (const Count& c : counts) width += c.pixels;
  RgbaImage image = blank(width, 1);
  int x = 0;
  for (const Count& c : counts) {
    for (int n = 0; n < c.pixels; ++n)
      set_pixel(image, x++, 0, {quantize::widen(c.grid[0]), quantize::widen(c.grid[1]), quantize::widen(c.grid[2])});
  }
  Options plain;
  plain.dither = Dither::none;
  plain.entries = 255;
  const Result result = quantize::quantize(image, plain);
  EXPECT_EQ(std::set<std::uint8_t>(result.indexes.begin(), result.indexes.end()).size(), 255U);
  x = 0;
  for (std::size_t k = 0; k < counts.size(); ++k) {
    const bool merged = k == 253 || k >= 255;
    for (int n = 0; n < counts[k].pixels; ++n, ++x) {
      const auto i = static_cast<std::size_t>(x);
      if (!merged) {
        EXPECT_EQ(widened_entry(result, result.indexes[i]), pixel_at(image, i)) << "colour " << k;
      }
    }
  }
}

// The same image and options give the same bytes, these bytes, on every platform.
TEST(quantize_many, same_input_gives_the_same_bytes) {
  const RgbaImage image = gradient();
  struct Case {
    Dither dither;
    std::uint64_t digest;
  };
  const Case cases[] = {{Dither::none, 825868786503302238ULL},
                        {Dither::floyd_steinberg, 15953924131583078876ULL},
                        {Dither::ordered, 4484153773544871010ULL}};
  for (const Case& c : cases) {
    Options options;
    options.dither = c.dither;
    const Result first = quantize::quantize(image, options);
    EXPECT_EQ(digest(first), digest(quantize::quantize(image, options)));
    EXPECT_EQ(digest(first), c.digest) << "dither " << static_cast<int>(c.dither);
  }
}

TEST(quantize_fixed, fixed_entries_stay_at_their_indexes_and_the_rest_fill_the_lowest_free) {
  const RgbaImage image = gradient();
  for (const Dither dither : {Dither::none, Dither::floyd_steinberg}) {
    Options options;
    options.entries = 24;
    options.dither = dither;
    for (std::size_t i = 0; i < 16; ++i) {  // the 16 EGA colours, at 0..15... and one at 200
      options.fixed[i] = true;
      options.fixed_palette[i] = {static_cast<std::uint8_t>(i & 4 ? 42 : 0), static_cast<std::uint8_t>(i & 2 ? 42 : 0),
                                  static_cast<std::uint8_t>(i & 1 ? 42 : 0)};
    }
    options.fixed[200] = true;
    options.fixed_palette[200] = {63, 0, 63};
    const Result result = quantize::quantize(image, options);
    for (std::size_t i = 0; i < 256; ++i) {
      if (options.fixed[i]) {
        EXPECT_EQ(result.palette[i], options.fixed_palette[i]) << "entry " << i;
      }
    }
    std::set<int> used(result.indexes.begin(), result.indexes.end());
    for (const int index : used) EXPECT_TRUE(index < 23 || index == 200) << "index " << index;
    EXPECT_GT(*used.rbegin(), 16) << "the free entries are used";
  }
}

TEST(quantize_fixed, a_colour_of_a_fixed_entry_takes_it_when_exact) {
  RgbaImage image = blank(4, 1);
  const Colour colours[] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 0}};
  for (int x = 0; x < 4; ++x) set_pixel(image, x, 0, colours[x]);
  Options options;
  options.entries = 3;
  options.fixed[9] = true;
  options.fixed_palette[9] = {63, 63, 63};
  const Result result = quantize::quantize(image, options);
  EXPECT_TRUE(result.exact);
  EXPECT_EQ(result.indexes, (std::vector<std::uint8_t>{0, 9, 1, 0}));
  EXPECT_EQ(result.palette[1], (Colour{63, 0, 0}));
}

// Alpha below the threshold is transparent: mask 0, entry 0, and its colour plays no part.
TEST(quantize_alpha, threshold_makes_the_mask_and_transparent_colours_count_for_nothing) {
  struct Case {
    int threshold;
    std::vector<std::uint8_t> mask;  // for alphas 0, 1, 127, 128, 254, 255
  };
  const Case cases[] = {{0, {1, 1, 1, 1, 1, 1}},
                        {1, {0, 1, 1, 1, 1, 1}},
                        {128, {0, 0, 0, 1, 1, 1}},
                        {255, {0, 0, 0, 0, 0, 1}},
                        {256, {0, 0, 0, 0, 0, 0}}};
  const std::uint8_t alphas[] = {0, 1, 127, 128, 254, 255};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold);
    RgbaImage image = blank(6, 1);
    for (int x = 0; x < 6; ++x) set_pixel(image, x, 0, {200, 10, 10}, alphas[x]);
    Options options;
    options.alpha_threshold = c.threshold;
    const Result result = quantize::quantize(image, options);
    EXPECT_EQ(result.mask, c.mask);
    for (std::size_t i = 0; i < 6; ++i) {
      if (result.mask[i] == 0) {
        EXPECT_EQ(result.indexes[i], 0);
      }
    }
  }
  // Transparent pixels of any colour leave the opaque ones' palette and dithering alone.
  RgbaImage image = gradient();
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 160; x += 3)
      image.samples[4 * (static_cast<std::size_t>(y) * 160 + static_cast<std::size_t>(x)) + 3] = 0;
  }
  for (const Dither dither : {Dither::none, Dither::floyd_steinberg, Dither::ordered}) {
    Options options;
    options.dither = dither;
    const Result before = quantize::quantize(image, options);
    RgbaImage recoloured = image;
    for (std::size_t i = 0; i < recoloured.samples.size(); i += 4) {
      if (recoloured.samples[i + 3] == 0)
        recoloured.samples[i] = static_cast<std::uint8_t>(255 - recoloured.samples[i]);
    }
    const Result after = quantize::quantize(recoloured, options);
    EXPECT_EQ(digest(before), digest(after)) << "dither " << static_cast<int>(dither);
  }
}

// A flat grey between black and white: one entry undithered or at strength 0, a mix under
// dithering, in the Bayer matrix's 8 x 8 period when ordered.
TEST(quantize_dither, flat_grey_between_two_entries) {
  RgbaImage image = blank(16, 16);
  for (int i = 0; i < 256; ++i) set_pixel(image, i % 16, i / 16, {100, 100, 100});
  struct Case {
    Dither dither;
    double strength;
    int min_white;  // pixels of 256 that take white
    int max_white;
  };
  const Case cases[] = {{Dither::none, 0.75, 0, 0},
                        {Dither::floyd_steinberg, 0, 0, 0},
                        {Dither::ordered, 0, 0, 0},
                        {Dither::floyd_steinberg, 1, 95, 105},
                        {Dither::floyd_steinberg, 0.75, 40, 105},
                        {Dither::ordered, 1, 40, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dither " << static_cast<int>(c.dither) << " strength " << c.strength);
    Options options;
    options.entries = 2;
    options.dither = c.dither;
    options.dither_strength = c.strength;
    options.fixed[0] = options.fixed[1] = true;
    options.fixed_palette[1] = {63, 63, 63};
    const Result result = quantize::quantize(image, options);
    const auto white = std::count(result.indexes.begin(), result.indexes.end(), 1);
    EXPECT_GE(white, c.min_white);
    EXPECT_LE(white, c.max_white);
    if (c.dither != Dither::ordered) continue;
    for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(result.indexes[i], result.indexes[(i + 8) % 16 + i / 16 * 16]);
  }
}

TEST(resample, fitted_size_keeps_aspect_within_bounds) {
  struct Case {
    Size image;
    Size bound;
    Size want;
  };
  const Case cases[] = {
      {{320, 200}, {32767, 32767}, {320, 200}},  // fits: left alone
      {{640, 400}, {32767, 32767}, {320, 200}},  // 256000 pixels: halved
      {{1000, 1000}, {32767, 32767}, {252, 252}},
      {{4000, 3000}, {32767, 32767}, {292, 219}},
      {{100, 50}, {40, 40}, {40, 20}},  // the bound, not the area
      {{50, 100}, {40, 40}, {20, 40}},
      {{1, 100000}, {32767, 32767}, {1, 32767}},  // the side's bound
      {{10, 10}, {320, 200}, {10, 10}},           // never enlarged
  };
  for (const Case& c : cases) {
    const Size got = fitted_size(c.image, c.bound, 64000);
    EXPECT_EQ(got.width, c.want.width) << c.image.width << " x " << c.image.height;
    EXPECT_EQ(got.height, c.want.height) << c.image.width << " x " << c.image.height;
  }
}

TEST(resample, box_averages_by_area_and_alpha_and_nearest_repeats) {
  RgbaImage image = blank(3, 1);
  set_pixel(image, 0, 0, {0, 0, 0});
  set_pixel(image, 1, 0, {90, 90, 90});
  set_pixel(image, 2, 0, {255, 0, 0}, 0);  // transparent: its colour does not bleed
  const RgbaImage one = resized(image, 1, 1);
  EXPECT_EQ(std::vector<std::uint8_t>(one.samples.begin(), one.samples.end()),
            (std::vector<std::uint8_t>{45, 45, 45, 170}));
  const RgbaImage two = resized(image, 2, 1);  // 1.5 input pixels each
  EXPECT_EQ(two.samples, (std::vector<std::uint8_t>{30, 30, 30, 255, 90, 90, 90, 85}));
  set_pixel(image, 2, 0, {255, 0, 0});
  const RgbaImage big = resized(image, 6, 2);
  for (std::size_t i = 0; i < 12; ++i) {
    const std::size_t x = i % 6;
    ASSERT_TRUE(std::equal(&big.samples[4 * i], &big.samples[4 * i + 4], &image.samples[4 * (x / 2)])) << i;
  }
}

TEST(resample, size_contains_on_transparency_or_covers_by_cutting) {
  RgbaImage image = blank(4, 2);
  for (int x = 0; x < 4; ++x) {
    for (int y = 0; y < 2; ++y) set_pixel(image, x, y, {static_cast<std::uint8_t>(60 * x), 0, 0});
  }
  const RgbaImage contained = sized(image, {4, 4}, Cover::contain);
  ASSERT_EQ(contained.samples.size(), 64u);
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(contained.samples[4 * (static_cast<std::size_t>(y) * 4) + 3], y == 1 || y == 2 ? 255 : 0) << y;
  }
  const RgbaImage covered = sized(image, {2, 2}, Cover::cover);
  EXPECT_EQ(covered.samples, (std::vector<std::uint8_t>{60, 0, 0, 255, 120, 0, 0, 255, 60, 0, 0, 255, 120, 0, 0, 255}));
}

}  // namespace
