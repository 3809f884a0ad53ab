/*
 * Turns a PNG, or RGBA pixels already decoded, into the bytes of an .ART file. The PNG is decoded
 * as any kind into a buffer sized from its header, widened to 8-bit RGBA, then brought to the
 * requested size. It is then either given its own palette by quantize::quantize or mapped to a
 * shared palette by quantize::remap. The result's palette, indexes and mask are copied into an
 * artfile_picture and encoded into a buffer of ARTFILE_MAX_FILE_BYTES, which is trimmed to what
 * the encoder wrote. tally_png_colours takes the same decode and resize steps, so it counts the
 * colours that convert_png_quantized would quantise.
 */
#include "conversions/quantize_conversion.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "artfile.h"
#include "conversions/frompng_conversion.hpp"
#include "conversions/png_io.hpp"

namespace {

using quantize::RgbaImage;

// The decoded PNG as 8-bit RGBA: an indexed one through its palette, 16-bit samples rounded.
RgbaImage rgba8_of(const PngImage& image) {
  // The product is taken in size_t, so two large 32-bit sides cannot overflow an int before the
  // buffer is sized.
  const std::size_t pixels = std::size_t{image.width} * image.height;
  RgbaImage rgba{static_cast<int>(image.width), static_cast<int>(image.height), std::vector<std::uint8_t>(4 * pixels)};
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint8_t* out = &rgba.samples[4 * i];
    // Indexed pixels look up their palette entry; entries the PNG lacks give colour 0, and
    // palette_alpha gives 255 where tRNS is absent.
    if (image.kind == IMAGE_INDEXED) {
      const std::uint8_t entry = image.samples[i];
      for (std::size_t c = 0; c < 3; ++c) out[c] = image.palette[entry][c];
      out[3] = image.palette_alpha[entry];
    } else if (image.depth == 16) {
      // Each 16-bit pixel is 8 bytes: four samples, with the high byte first.
      for (std::size_t c = 0; c < 4; ++c) {
        const unsigned value =
            static_cast<unsigned>(image.samples[8 * i + 2 * c]) << 8 | image.samples[8 * i + 2 * c + 1];
        // Rounds to the nearest 8-bit value: 0x8080 (32896) gives (32896 x 255 + 32767) / 65535 =
        // 128, and 65535 gives 255. The largest sum still fits in 32 bits.
        out[c] = static_cast<std::uint8_t>((value * 255 + 32767) / 65535);
      }
    } else {
      // Otherwise IMAGE_ANY gave 8-bit RGBA, which is copied unchanged.
      for (std::size_t c = 0; c < 4; ++c) out[c] = image.samples[4 * i + c];
    }
  }
  return rgba;
}

std::string size_text(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

// The image brought to the size the request asks for; `note` says what changed.
RgbaImage brought_to_size(RgbaImage image, const QuantizeRequest& request, std::string& note) {
  const int width = image.width;
  const int height = image.height;
  // With exact_size the output is exactly bound, reached by containing or covering; a picture
  // already that size returns unchanged with no note.
  if (request.exact_size) {
    if (width == request.bound.width && height == request.bound.height) return image;
    image = quantize::sized(image, request.bound, request.cover);
  } else {
    // Without it the picture is fitted within bound and the format's pixel area, and an unchanged
    // size leaves `note` empty.
    const quantize::Size size = quantize::fitted_size({width, height}, request.bound, ARTFILE_MAX_PIXELS);
    if (size.width == width && size.height == height) return image;
    image = quantize::resized(image, size.width, size.height);
  }
  // For example, a 640 x 480 picture reduced to 320 x 240 gives "640 x 480 made 320 x 240 (box
  // filter)".
  note = size_text(width, height) + " made " + size_text(image.width, image.height);
  if (request.exact_size) note += request.cover == quantize::Cover::cover ? ", covered" : ", contained";
  // The filter named depends only on whether either side shrank.
  note += image.width < width || image.height < height ? " (box filter)" : " (nearest neighbour)";
  return image;
}

}  // namespace

// A word's position in DITHER_NAMES is its enum value, so "ordered" gives 2.
bool dither_named(const std::string& word, quantize::Dither& dither) {
  const auto found = std::find(DITHER_NAMES.begin(), DITHER_NAMES.end(), word);
  if (found == DITHER_NAMES.end()) return false;
  dither = static_cast<quantize::Dither>(found - DITHER_NAMES.begin());
  return true;
}

std::string quantize_size_problem(std::uint64_t width, std::uint64_t height) {
  // For example, 5000 x 4000 is 20000000 pixels, which is over 16777216, so it gets a message; an
  // empty string means the size is within the bound.
  const std::uint64_t pixels = width * height;
  if (pixels <= QUANTIZE_MAX_PIXELS) return "";
  return std::to_string(width) + " x " + std::to_string(height) + " is " + std::to_string(pixels) +
         " pixels, more than " + std::to_string(QUANTIZE_MAX_PIXELS);
}

namespace {

// The pixels the PNG's header says it has (IHDR is its first chunk), within the bound: room for
// them and no more, so that a small picture does not take 128 MiB of address space. The decoder
// still judges the header; a false one only makes it refuse the file for want of room.
std::size_t announced_pixels(const std::uint8_t* png, std::size_t png_size) {
  // In a PNG the IHDR width sits at byte 16 and the height at byte 20, after the 8-byte signature
  // and the chunk's length and type.
  constexpr std::size_t IHDR_SIZES_END = 24;
  // A file too short to hold the sizes gets room for one pixel, and the decoder then refuses it.
  if (png_size < IHDR_SIZES_END) return 1;
  const auto big_endian = [png](std::size_t at) {
    return std::uint64_t{png[at]} << 24 | std::uint64_t{png[at + 1]} << 16 | std::uint64_t{png[at + 2]} << 8 |
           std::uint64_t{png[at + 3]};
  };
  const std::uint64_t pixels = big_endian(16) * big_endian(20);
  // A size of zero still allocates one pixel. A header over the bound gets only
  // QUANTIZE_MAX_PIXELS, so the decoder refuses it for want of room.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(pixels, 1, QUANTIZE_MAX_PIXELS));
}

// The PNG as 8-bit RGBA, or why it cannot be decoded.
std::string decoded_rgba8(const std::uint8_t* png, std::size_t png_size, RgbaImage& image) {
  const std::size_t capacity = announced_pixels(png, png_size);
  // IMAGE_ANY may return 16-bit RGBA, which is 8 bytes a pixel, so 4096 x 4096 takes 128 MiB; new
  // throws std::bad_alloc on failure.
  const std::unique_ptr<std::uint8_t[]> samples(new std::uint8_t[8 * capacity]);
  PngImage decoded{};
  decoded.samples = samples.get();
  char message[PNG_MESSAGE_BYTES];
  if (!decode_png(png, png_size, IMAGE_ANY, capacity, decoded, message, QUANTIZE_FILE_BYTES_LIMIT)) {
    return message;
  }
  // The samples are widened into the RgbaImage before `samples` is freed on return.
  image = rgba8_of(decoded);
  return "";
}

}  // namespace

QuantizeOutcome convert_png_quantized(const std::uint8_t* png, std::size_t png_size, const QuantizeRequest& request) {
  RgbaImage image;
  QuantizeOutcome outcome;
  outcome.message = decoded_rgba8(png, png_size, image);
  // A decode failure returns only the message; note and art stay empty.
  if (!outcome.message.empty()) return outcome;
  return convert_rgba_quantized(image, request);
}

bool tally_png_colours(const std::uint8_t* png, std::size_t png_size, const QuantizeRequest& request,
                       quantize::ColourTally& tally) {
  RgbaImage image;
  // The reason is dropped here, because the later conversion reports it.
  if (!decoded_rgba8(png, png_size, image).empty()) return false;
  std::string note;
  tally.add(brought_to_size(std::move(image), request, note), request.options.alpha_threshold);
  return true;
}

QuantizeOutcome convert_rgba_quantized(const quantize::RgbaImage& original, const QuantizeRequest& request) {
  QuantizeOutcome outcome;
  // Resizing works on a copy, since brought_to_size takes its image by value.
  const RgbaImage image = brought_to_size(original, request, outcome.note);
  const quantize::Result result = request.shared_palette != nullptr
                                      ? quantize::remap(image, *request.shared_palette, request.options)
                                      : quantize::quantize(image, request.options);

  // The deleter frees the picture on every return and on any throw.
  const std::unique_ptr<artfile_picture, void (*)(artfile_picture*)> picture(
      artfile_picture_new(image.width, image.height), artfile_picture_free);
  // A failed allocation is reported as std::bad_alloc, as convert_png_quantized promises.
  if (picture == nullptr) throw std::bad_alloc();
  for (std::size_t e = 0; e < ARTFILE_PALETTE_ENTRIES; ++e) {
    for (std::size_t c = 0; c < 3; ++c) picture->palette[e][c] = result.palette[e][c];
  }
  std::copy(result.indexes.begin(), result.indexes.end(), picture->pixels);
  std::copy(result.mask.begin(), result.mask.end(), picture->mask);
  // The buffer starts at the largest possible file and is trimmed to the written size below.
  outcome.art.resize(ARTFILE_MAX_FILE_BYTES);
  const artfile_encode_options options = both_planes(request.storage);
  std::size_t size = 0;
  // On failure the message is set and art is emptied, so callers never receive partial bytes.
  if (artfile_encode(picture.get(), &options, outcome.art.data(), outcome.art.size(), &size) != ARTFILE_OK) {
    outcome.message = "cannot write the file";
    outcome.art.clear();
    return outcome;
  }
  outcome.art.resize(size);
  return outcome;
}
