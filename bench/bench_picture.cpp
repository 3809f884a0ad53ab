#include "bench_picture.hpp"

#include <cstdint>
#include <cstring>

#include "picture/picture_store.hpp"

namespace {

std::uint32_t random_state = 1;

std::uint32_t next_random() {
  random_state = random_state * 1103515245u + 12345u;
  return random_state >> 8;
}

std::uint8_t& pixel(std::uint8_t* plane, int x, int y) {
  return plane[static_cast<std::size_t>(y) * BENCH_WIDTH + static_cast<std::size_t>(x)];
}

void set_palette() {
  for (std::size_t i = 0; i < PALETTE_ENTRIES; ++i) {
    picture.palette[i][0] = static_cast<std::uint8_t>(i % 64);
    picture.palette[i][1] = static_cast<std::uint8_t>((i / 4) % 64);
    picture.palette[i][2] = static_cast<std::uint8_t>(63 - i % 64);
  }
}

// The sky: a gradient over 16 colours from 0x90 up, ordered-dithered 4 x 4, so that most rows
// mix two neighbouring colours in runs of one to three bytes.
std::uint8_t sky(int x, int y) {
  static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  const int shade = y * 16 * 16 / 110;  // sixteenths of a colour step
  const auto colour = static_cast<std::uint8_t>(0x90 + shade / 16);
  return bayer[y % 4][x % 4] < shade % 16 ? static_cast<std::uint8_t>(colour + 1) : colour;
}

int hill_top(int x) {
  const int wave = (x * 7) % 120;
  return 100 + (wave < 60 ? wave : 120 - wave) / 3;
}

// Short runs of random length, of colours from `base` to base + colours - 1.
void scatter_runs(int left, int right, int y, std::uint8_t base, unsigned colours, unsigned longest) {
  for (int x = left; x < right;) {
    const auto value = static_cast<std::uint8_t>(base + next_random() % colours);
    for (auto run = 1 + next_random() % longest; run > 0 && x < right; --run, ++x) pixel(picture.pixels, x, y) = value;
  }
}

void draw_picture_like() {
  for (int y = 0; y < BENCH_HEIGHT; ++y) {
    for (int x = 0; x < BENCH_WIDTH; ++x) {
      std::uint8_t value = sky(x, y);
      const int dx = x - 250;
      const int dy = y - 40;
      if (dx * dx + dy * dy < 22 * 22) value = 0xE0;                                   // the sun, flat
      if (y >= hill_top(x)) value = 0x20 + static_cast<std::uint8_t>((y - 100) / 25);  // hills, flat
      pixel(picture.pixels, x, y) = value;
    }
  }
  // A tree: a crown of leaves in colours on both sides of 0x80, on a trunk.
  for (int y = 30; y < 110; ++y) {
    const int half = 30 - (y - 70) * (y - 70) / 60;
    if (half > 0) scatter_runs(60 - half, 60 + half, y, 0x7C, 8, 2);
  }
  for (int y = 110; y < 160; ++y) scatter_runs(54, 66, y, 0x60, 2, 6);
  // Houses: walls, windows and roofs of mixed widths.
  for (int house = 0; house < 7; ++house) {
    const int left = 90 + house * 32;
    const int width = 14 + (house * 7) % 17;
    const int top = 120 + (house * 5) % 20;
    for (int y = top; y < 165; ++y) {
      for (int x = left; x < left + width && x < BENCH_WIDTH; ++x) {
        const bool window = (x - left) % 6 >= 2 && (x - left) % 6 < 4 && (y - top) % 8 >= 3 && (y - top) % 8 < 6;
        pixel(picture.pixels, x, y) = static_cast<std::uint8_t>(window ? 0x4E : 0x40 + house);
      }
    }
    for (int y = top - 6; y < top; ++y) {
      for (int x = left + (top - y); x < left + width - (top - y) && x < BENCH_WIDTH; ++x) {
        pixel(picture.pixels, x, y) = 0xB0;
      }
    }
  }
  // Grass: short runs of three greens.
  for (int y = 165; y < BENCH_HEIGHT; ++y) scatter_runs(0, BENCH_WIDTH, y, 0x30, 3, 4);
  // The mask: a rounded shape, transparent outside, with a hole.
  for (int y = 0; y < BENCH_HEIGHT; ++y) {
    for (int x = 0; x < BENCH_WIDTH; ++x) {
      const int dx = x - 160;
      const int dy = y - 100;
      const bool inside = dx * dx / 4 + dy * dy < 96 * 96 && !(dx * dx + dy * dy < 10 * 10);
      pixel(picture.mask, x, y) = inside ? 0xFF : 0;
    }
  }
}

}  // namespace

void draw_bench_picture(BenchContent content) {
  picture.width = BENCH_WIDTH;
  picture.height = BENCH_HEIGHT;
  set_palette();
  random_state = 1;
  switch (content) {
    case PICTURE_LIKE: draw_picture_like(); break;
    case RANDOM_BYTES:
      for (std::size_t i = 0; i < PLANE_BYTES; ++i) picture.pixels[i] = static_cast<std::uint8_t>(next_random());
      for (std::size_t i = 0; i < PLANE_BYTES; ++i) picture.mask[i] = static_cast<std::uint8_t>(next_random());
      picture.mask[0] = 0;
      break;
    case FLAT_COLOUR:
      std::memset(picture.pixels, 0x42, PLANE_BYTES);
      std::memset(picture.mask, 0, PLANE_BYTES);
      break;
  }
}
