/*
 * Converts between a .ART picture's 6-bit palette and planes and the 8-bit images that PNG
 * encoding and decoding use. widen_palette feeds both the RGBA expansion and the PngImage built
 * for topng, while picture_of_png goes the other way, narrowing the palette and copying pixels and
 * mask into the picture's fixed-size planes. png_side_problem has to pass before picture_of_png,
 * whose sides are cast to signed 16-bit.
 */
#include "artkit/picture_png.hpp"

#include <cstddef>
#include <cstring>

std::uint8_t widen_component(std::uint8_t component) {
  // The top two bits are copied into the low two, so 63 gives 252 | 3 = 255 and 32 gives 128 | 2 =
  // 130.
  return static_cast<std::uint8_t>((component << 2) | (component >> 4));
}

void widen_palette(const std::uint8_t (&palette)[ARTFILE_PALETTE_ENTRIES][3],
                   std::uint8_t (&widened)[ARTFILE_PALETTE_ENTRIES][3]) {
  for (std::size_t i = 0; i < ARTFILE_PALETTE_ENTRIES; ++i) {
    for (std::size_t c = 0; c < 3; ++c) widened[i][c] = widen_component(palette[i][c]);
  }
}

namespace {

std::size_t pixel_count(const artfile_picture& picture) {
  // A zero or negative side counts as no pixels, so rgba_of_picture writes nothing and no negative
  // int16 is cast to a huge size.
  if (picture.width <= 0 || picture.height <= 0) return 0;
  return static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
}

}  // namespace

void rgba_of_picture(const artfile_picture& picture, std::uint8_t* rgba) {
  std::uint8_t widened[ARTFILE_PALETTE_ENTRIES][3];
  widen_palette(picture.palette, widened);
  const std::size_t pixels = pixel_count(picture);
  for (std::size_t i = 0; i < pixels; ++i) {
    std::memcpy(rgba + 4 * i, widened[picture.pixels[i]], 3);
    // Any nonzero mask byte is fully opaque, not only 1.
    rgba[4 * i + 3] = picture.mask[i] == 0 ? 0 : 255;
  }
}

PngImage png_image_of_picture(const artfile_picture& picture, ImageKind kind, std::uint8_t* samples) {
  PngImage image{};
  image.kind = kind;
  // Negative sides become 0, in step with pixel_count.
  image.width = picture.width > 0 ? static_cast<std::uint32_t>(picture.width) : 0;
  image.height = picture.height > 0 ? static_cast<std::uint32_t>(picture.height) : 0;
  image.samples = samples;
  widen_palette(picture.palette, image.palette);
  return image;
}

std::string png_side_problem(const PngImage& image) {
  if (image.width <= MAX_ART_SIDE && image.height <= MAX_ART_SIDE) return {};
  return std::to_string(image.width) + " x " + std::to_string(image.height) +
         " is too wide or too high: a .ART picture is at most 32767 pixels each way";
}

void picture_of_png(const PngImage& image, const std::uint8_t* mask, artfile_picture& picture) {
  // The product is taken in size_t, so 32767 x 32767 cannot overflow 32-bit arithmetic.
  const std::size_t pixels = std::size_t{image.width} * image.height;
  picture.width = static_cast<std::int16_t>(image.width);
  picture.height = static_cast<std::int16_t>(image.height);
  picture.has_mask_plane = mask != nullptr;
  for (std::size_t i = 0; i < ARTFILE_PALETTE_ENTRIES; ++i) {
    // The shift undoes widen_component: 255 gives 63 and 130 gives 32.
    for (std::size_t c = 0; c < 3; ++c) picture.palette[i][c] = static_cast<std::uint8_t>(image.palette[i][c] >> 2);
  }
  // The whole plane is cleared first so that bytes past width x height are 0, as after a load.
  std::memset(picture.pixels, 0, ARTFILE_PLANE_BYTES);
  std::memcpy(picture.pixels, image.samples, pixels);
  if (mask == nullptr) {
    std::memset(picture.mask, 1, ARTFILE_PLANE_BYTES);
    return;
  }
  std::memset(picture.mask, 0, ARTFILE_PLANE_BYTES);
  std::memcpy(picture.mask, mask, pixels);
}
