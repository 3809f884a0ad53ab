// make_samples DIR: writes the sample .ART pictures that ship with the repository into DIR.
#include <cstdio>
#include <cstring>
#include <string>

#include "art/art_chooser.hpp"
#include "art/art_writer.hpp"
#include "cli/front_end.hpp"
#include "picture/picture_store.hpp"

namespace {

void set_picture_size(int width, int height) {
  picture.width = static_cast<std::int16_t>(width);
  picture.height = static_cast<std::int16_t>(height);
  std::memset(picture.pixels, 0, PLANE_BYTES);
}

// A palette of two ramps: reds to yellows, then blues to whites.
void set_ramp_palette() {
  for (std::size_t i = 0; i < PALETTE_ENTRIES; ++i) {
    const auto level = static_cast<std::uint8_t>((i % 128) / 2);
    const bool warm = i < 128;
    picture.palette[i][0] = warm ? 63 : level;
    picture.palette[i][1] = level;
    picture.palette[i][2] = warm ? level / 4 : 63;
  }
}

std::uint8_t& pixel(std::uint8_t* plane, int x, int y) {
  return plane[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) + static_cast<std::size_t>(x)];
}

// A sunset: horizontal bands of colour with a disc in the middle; the mask cuts out the sky's
// top corners, so the mask plane is stored.
void draw_sunset() {
  set_picture_size(96, 64);
  std::memset(picture.mask, 0, PLANE_BYTES);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const int dx = x - 48;
      const int dy = y - 40;
      const bool sun = dx * dx + dy * dy < 18 * 18;
      pixel(picture.pixels, x, y) = static_cast<std::uint8_t>(sun ? 120 : 128 + y * 2);
      pixel(picture.mask, x, y) = (y < 12 && (x < 12 || x >= 84)) ? 0 : 1;
    }
  }
}

// Dithered noise without a mask: packing does not pay, so the smallest file is raw.
void draw_noise() {
  set_picture_size(40, 30);
  std::memset(picture.mask, 1, PLANE_BYTES);
  std::uint32_t state = 12345;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      state = state * 1103515245u + 12345u;
      pixel(picture.pixels, x, y) = static_cast<std::uint8_t>(state >> 24);
    }
  }
}

// A full 320 x 200 screen of stripes, with a mask that hides a rectangle.
void draw_stripes() {
  set_picture_size(320, 200);
  std::memset(picture.mask, 255, PLANE_BYTES);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      pixel(picture.pixels, x, y) = static_cast<std::uint8_t>((x / 20 + y / 25) % 16 * 8);
      if (x >= 100 && x < 220 && y >= 60 && y < 140) pixel(picture.mask, x, y) = 0;
    }
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fputs("usage: make_samples DIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  if (!obtain_picture_planes()) return 1;
  set_ramp_palette();
  draw_sunset();
  save_art_smallest((dir + "/sunset_mask.art").c_str());
  draw_noise();
  save_art_picture((dir + "/noise_raw.art").c_str(), 0, 0);
  draw_stripes();
  save_art_picture((dir + "/stripes_packed.art").c_str(), 1, 1);
  draw_stripes();
  save_art_picture((dir + "/stripes_raw.art").c_str(), 0, 0);
  return error_count == 0 ? 0 : 1;
}
