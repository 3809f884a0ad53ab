#include "conversions/picture_png.hpp"

#include <cstddef>
#include <cstring>

namespace {

std::size_t pixel_count(const artfile_picture& picture) {
  if (picture.width <= 0 || picture.height <= 0) return 0;
  return static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
}

}  // namespace

void widen_palette(const std::uint8_t (&palette)[ARTFILE_PALETTE_ENTRIES][3],
                   std::uint8_t (&widened)[ARTFILE_PALETTE_ENTRIES][3]) {
  for (std::size_t i = 0; i < ARTFILE_PALETTE_ENTRIES; ++i) {
    for (std::size_t c = 0; c < 3; ++c) widened[i][c] = artfile_widen_component(palette[i][c]);
  }
}

void rgba_of_picture(const artfile_picture& picture, std::vector<std::uint8_t>& rgba) {
  std::uint8_t widened[ARTFILE_PALETTE_ENTRIES][3];
  widen_palette(picture.palette, widened);
  const std::size_t pixels = pixel_count(picture);
  rgba.resize(4 * pixels);
  for (std::size_t i = 0; i < pixels; ++i) {
    std::memcpy(&rgba[4 * i], widened[picture.pixels[i]], 3);
    rgba[4 * i + 3] = picture.mask[i] == 0 ? 0 : 255;
  }
}

PngImage png_image_of_picture(const artfile_picture& picture, ImageKind kind, std::uint8_t* samples) {
  PngImage image{};
  image.kind = kind;
  image.width = picture.width > 0 ? static_cast<std::uint32_t>(picture.width) : 0;
  image.height = picture.height > 0 ? static_cast<std::uint32_t>(picture.height) : 0;
  image.samples = samples;
  widen_palette(picture.palette, image.palette);
  return image;
}

std::string png_pixels_problem(const artfile_picture& picture) {
  if (pixel_count(picture) != 0) return {};
  return std::to_string(picture.width) + " x " + std::to_string(picture.height) +
         " has no pixels, and a PNG cannot be 0 wide or high";
}

std::string encode_picture_png(const PngImage& image, PngBytes& png) {
  char message[PNG_MESSAGE_BYTES];
  if (encode_png(image, png, message)) return {};
  return std::string("cannot make the PNG: ") + message;
}
