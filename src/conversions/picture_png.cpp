/*
 * Helpers topng uses to turn an artfile_picture into a PngImage and encode it.
 * png_image_of_picture copies the size and widened palette and points at the caller's samples.
 * png_pixels_problem refuses an empty picture before encoding, and encode_picture_png adds context
 * to encode_png's message.
 */
#include "conversions/picture_png.hpp"

#include <cstddef>
#include <cstring>

namespace {

std::size_t pixel_count(const artfile_picture& picture) {
  return static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
}

}  // namespace

artfile_picture* new_largest_picture() { return artfile_picture_new(320, 200); }

void widen_palette(const std::uint8_t (&palette)[ARTFILE_PALETTE_ENTRIES][3],
                   std::uint8_t (&widened)[ARTFILE_PALETTE_ENTRIES][3]) {
  for (std::size_t i = 0; i < ARTFILE_PALETTE_ENTRIES; ++i) {
    for (std::size_t c = 0; c < 3; ++c) widened[i][c] = artfile_widen_component(palette[i][c]);
  }
}

PngImage png_image_of_picture(const artfile_picture& picture, ImageKind kind, std::uint8_t* samples) {
  PngImage image{};
  image.kind = kind;
  image.width = static_cast<std::uint32_t>(picture.width);
  image.height = static_cast<std::uint32_t>(picture.height);
  image.samples = samples;
  // The palette is widened for every kind, but encode_png writes a PLTE chunk only for
  // IMAGE_INDEXED.
  widen_palette(picture.palette, image.palette);
  return image;
}

std::string png_pixels_problem(const artfile_picture& picture) {
  // A zero on either side gives a count of 0, for example 0 x 200.
  if (pixel_count(picture) != 0) return {};
  return std::to_string(picture.width) + " x " + std::to_string(picture.height) +
         " has no pixels, and a PNG cannot be 0 wide or high";
}

std::string encode_picture_png(const PngImage& image, PngBytes& png) {
  char message[PNG_MESSAGE_BYTES];
  // encode_png frees the output itself on failure, so png needs freeing only after success.
  if (encode_png(image, png, message)) return {};
  return std::string("cannot make the PNG: ") + message;
}
