// Fuzz target: any bytes given to frompng as its PNG, from the bytes to the .ART file. Whatever
// converts must load back with pixconv's reader to the decoded picture, without a mask plane;
// the bytes are also decoded as a mask PNG. Nothing may read or write out of bounds, and the
// RSS limit of the run catches any allocation a hostile header or chunk could drive.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "art/art_layout.hpp"
#include "art/art_reader.hpp"
#include "conversions/frompng_conversion.hpp"
#include "conversions/picture_png.hpp"
#include "conversions/png_io.hpp"
#include "fuzz_check.hpp"
#include "picture/picture_store.hpp"

namespace {

// The picture as decode_png gives it; false when it does not decode as this kind.
bool decode_as(const std::uint8_t* data, std::size_t size, ImageKind kind, std::vector<std::uint8_t>& samples,
               PngImage& image) {
  samples.assign(PLANE_BYTES, 0);
  image.samples = samples.data();
  char message[PNG_MESSAGE_BYTES];
  const bool decoded = decode_png(data, size, kind, PLANE_BYTES, image, message);
  fuzz_check(decoded || std::strlen(message) > 0, "a refusal names its cause");
  fuzz_check(!decoded || std::size_t{image.width} * image.height <= PLANE_BYTES, "a decoded picture fits the plane");
  return decoded;
}

void check_conversion(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> samples;
  PngImage image{};
  const bool decoded = decode_as(data, size, IMAGE_INDEXED, samples, image);
  static const std::unique_ptr<std::uint8_t[]> converted_samples(new std::uint8_t[FROMPNG_SAMPLE_BYTES]);
  static artfile_picture* const converted = new_largest_picture();
  static const std::unique_ptr<std::uint8_t[]> art_output(new std::uint8_t[ARTFILE_MAX_FILE_BYTES]);
  fuzz_check(converted != nullptr, "a picture is made");
  const FrompngOutcome outcome = convert_png_to_art(data, size, nullptr, 0, ARTFILE_STORE_SMALLEST, {},
                                                    {converted_samples.get(), converted, art_output.get()});
  fuzz_check(outcome.fault == FROMPNG_NO_FAULT || outcome.fault == FROMPNG_PICTURE_FAULT,
             "only the picture can be at fault");
  fuzz_check(outcome.fault != FROMPNG_NO_FAULT || decoded, "what converts decodes");
  if (outcome.fault != FROMPNG_NO_FAULT) return;
  ArtInputStream file{outcome.art_bytes, outcome.art_size, 0};
  fuzz_check(read_art_picture(file) == nullptr, "the .ART file loads");
  const std::size_t pixels = std::size_t{image.width} * image.height;
  fuzz_check(picture.width == static_cast<std::int16_t>(image.width) &&
                 picture.height == static_cast<std::int16_t>(image.height),
             "the size survives");
  fuzz_check(std::memcmp(picture.pixels, samples.data(), pixels) == 0, "every index survives");
  fuzz_check(picture.mask[0] == 1 && std::memcmp(picture.mask, picture.mask + 1, PLANE_BYTES - 1) == 0,
             "no mask plane is made");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = obtain_picture_planes();
  if (!ready) return 0;
  check_conversion(data, size);
  std::vector<std::uint8_t> mask;
  PngImage mask_image{};
  decode_as(data, size, IMAGE_GREY, mask, mask_image);
  return 0;
}
