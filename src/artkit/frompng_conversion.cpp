#include "artkit/frompng_conversion.hpp"

#include <cstring>
#include <new>
#include <vector>

#include "artfile.h"
#include "artkit/artkit_commands.hpp"
#include "artkit/png_io.hpp"

namespace {

// The .ART file is put together here.
std::uint8_t art_output[ARTFILE_MAX_FILE_BYTES];

constexpr std::size_t PLANE_BYTES = ARTFILE_PLANE_BYTES;
constexpr std::size_t PALETTE_ENTRIES = ARTFILE_PALETTE_ENTRIES;

// A .ART picture is at most this wide and high: its sizes are signed 16-bit.
constexpr std::uint32_t MAX_ART_SIDE = 32767;

// Decodes one PNG into image.samples (room for PLANE_BYTES pixels); an empty string, or why not.
std::string decode_input(const std::uint8_t* bytes, std::size_t size, ImageKind kind, PngImage& image) {
  char message[PNG_MESSAGE_BYTES];
  if (!decode_png(bytes, size, kind, PLANE_BYTES, image, message)) return message;
  if (image.width > MAX_ART_SIDE || image.height > MAX_ART_SIDE) {
    return std::to_string(image.width) + " x " + std::to_string(image.height) +
           " is too wide or too high: a .ART picture is at most 32767 pixels each way";
  }
  return {};
}

// Puts the pixels, the palette and the mask (null: none) into the store as a load of a .ART file
// with the same contents would: plane bytes past the picture 0, a missing mask plane all 1.
void store_picture(const PngImage& image, const std::uint8_t* mask, artfile_picture& picture) {
  const std::size_t pixels = std::size_t{image.width} * image.height;
  picture.width = static_cast<std::int16_t>(image.width);
  picture.height = static_cast<std::int16_t>(image.height);
  for (std::size_t i = 0; i < PALETTE_ENTRIES; ++i) {
    for (std::size_t c = 0; c < 3; ++c) picture.palette[i][c] = static_cast<std::uint8_t>(image.palette[i][c] >> 2);
  }
  std::memset(picture.pixels, 0, PLANE_BYTES);
  std::memcpy(picture.pixels, image.samples, pixels);
  if (mask == nullptr) {
    std::memset(picture.mask, 1, PLANE_BYTES);
    return;
  }
  std::memset(picture.mask, 0, PLANE_BYTES);
  std::memcpy(picture.mask, mask, pixels);
}

// Encodes the picture into art_output as pixconv would save it with this compression; the size
// written, 0 if it did not fit.
std::size_t save_store(const artfile_picture& picture, int compression) {
  const artfile_mode mode = compression == ARTKIT_SMALLEST ? ARTFILE_SMALLEST
                            : compression == 0             ? ARTFILE_RAW
                                                           : ARTFILE_PACKED;
  std::size_t size = 0;
  return artfile_encode(&picture, mode, art_output, sizeof art_output, &size) == ARTFILE_OK ? size : 0;
}

}  // namespace

FrompngOutcome convert_png_to_art(const std::uint8_t* png, std::size_t png_size, const std::uint8_t* mask_png,
                                  std::size_t mask_size, int compression) {
  FrompngOutcome outcome{};
  std::vector<std::uint8_t> pixels(PLANE_BYTES);
  PngImage image{};
  image.samples = pixels.data();
  outcome.fault = FROMPNG_PICTURE_FAULT;
  outcome.message = decode_input(png, png_size, IMAGE_INDEXED, image);
  if (!outcome.message.empty()) return outcome;
  outcome.alpha_ignored = image.has_transparency;
  std::vector<std::uint8_t> mask(PLANE_BYTES);
  if (mask_png != nullptr) {
    PngImage mask_image{};
    mask_image.samples = mask.data();
    outcome.fault = FROMPNG_MASK_FAULT;
    outcome.message = decode_input(mask_png, mask_size, IMAGE_GREY, mask_image);
    if (!outcome.message.empty()) return outcome;
    if (mask_image.width != image.width || mask_image.height != image.height) {
      outcome.message = std::to_string(mask_image.width) + " x " + std::to_string(mask_image.height) +
                        ", but the picture is " + std::to_string(image.width) + " x " + std::to_string(image.height);
      return outcome;
    }
  }
  // The picture of the last conversion, kept for the next one.
  static artfile_picture* const picture = artfile_picture_new();
  if (picture == nullptr) throw std::bad_alloc();
  store_picture(image, mask_png != nullptr ? mask.data() : nullptr, *picture);
  outcome.art_size = save_store(*picture, compression);
  outcome.art_bytes = art_output;
  outcome.fault = outcome.art_size > 0 ? FROMPNG_NO_FAULT : FROMPNG_OUTPUT_FAULT;
  outcome.message = outcome.art_size > 0 ? "" : "cannot write the file";
  return outcome;
}
