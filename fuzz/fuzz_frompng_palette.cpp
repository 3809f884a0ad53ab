// Fuzz target for frompng --palette: a REF (.ART or indexed PNG) and a PNG of any kind, mapped
// with or without --nearest and --alpha-mask. The input is one options byte (bit 0: the REF is a
// PNG; bit 1: --nearest; bit 2: --alpha-mask; bits 3-4: the storage), the REF's size in two bytes
// (low first), the REF, then the PNG. Whatever converts must decode to the PNG's size and the
// REF's palette, each pixel matched must be the colour of its entry (or, with --nearest, an entry
// of the REF), and the mask must follow alpha with --alpha-mask and be absent without it; what
// decodes may be refused without --nearest only for a colour in no entry.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "art/art_layout.hpp"
#include "conversions/frompng_conversion.hpp"
#include "conversions/picture_png.hpp"
#include "conversions/png_io.hpp"
#include "fuzz_check.hpp"

namespace {

struct Input {
  bool png_reference;
  FrompngMapping mapping;
  std::uint32_t storage;
  const std::uint8_t* reference;
  std::size_t reference_size;
  const std::uint8_t* png;
  std::size_t png_size;
};

bool split(const std::uint8_t* data, std::size_t size, Input& input) {
  if (size < 3) return false;
  const std::uint8_t options = data[0];
  input.png_reference = (options & 1) != 0;
  input.mapping.nearest = (options & 2) != 0;
  input.mapping.alpha_mask = (options & 4) != 0;
  const std::uint32_t storages[] = {ARTFILE_STORE_SMALLEST, ARTFILE_STORE_RAW, ARTFILE_STORE_PACKED,
                                    ARTFILE_STORE_SMALLEST};
  input.storage = storages[(options >> 3) & 3];
  input.reference_size = std::min<std::size_t>(data[1] | std::size_t{data[2]} << 8, size - 3);
  input.reference = data + 3;
  input.png = input.reference + input.reference_size;
  input.png_size = size - 3 - input.reference_size;
  return true;
}

// The colour and alpha of pixel i of a decoded image, each sample as a 16-bit value.
struct Colour {
  std::uint16_t rgb[3];
  std::uint16_t alpha;
};
Colour colour_at(const PngImage& image, std::size_t i) {
  Colour colour{};
  if (image.kind == IMAGE_INDEXED) {
    const std::uint8_t entry = image.samples[i];
    for (int c = 0; c < 3; ++c) colour.rgb[c] = static_cast<std::uint16_t>(image.palette[entry][c] * 257);
    colour.alpha = image.palette_alpha[entry];
    return colour;
  }
  const std::size_t bytes = image.depth == 16 ? 2 : 1;
  const std::uint8_t* pixel = image.samples + 4 * bytes * i;
  std::uint16_t samples[4];
  for (std::size_t s = 0; s < 4; ++s) {
    samples[s] = bytes == 2 ? static_cast<std::uint16_t>(pixel[2 * s] << 8 | pixel[2 * s + 1])
                            : static_cast<std::uint16_t>(pixel[s] * 257);
  }
  std::memcpy(colour.rgb, samples, sizeof colour.rgb);
  colour.alpha = samples[3];
  return colour;
}

// The PNG decoded as frompng decodes it; false when it does not decode or is too large.
bool decode(const Input& input, PngImage& image) {
  static const std::unique_ptr<std::uint8_t[]> samples(new std::uint8_t[FROMPNG_SAMPLE_BYTES]);
  image.samples = samples.get();
  char message[PNG_MESSAGE_BYTES];
  return decode_png(input.png, input.png_size, IMAGE_ANY, PLANE_BYTES, image, message) &&
         image.width <= ARTFILE_MAX_SIDE && image.height <= ARTFILE_MAX_SIDE;
}

// Whether a pixel that the mapping matches has a colour in no entry of the REF: without --nearest,
// the one reason a picture that decodes is refused.
bool has_colour_in_no_entry(const Input& input, const PngImage& image, const artfile_reference& reference) {
  const std::size_t pixels = std::size_t{image.width} * image.height;
  for (std::size_t i = 0; i < pixels; ++i) {
    const Colour colour = colour_at(image, i);
    if (input.mapping.alpha_mask && colour.alpha == 0) continue;
    bool found = false;
    for (std::uint32_t entry = 0; entry < reference.entries && !found; ++entry) {
      found = colour.rgb[0] == reference.colours[entry][0] * 257 &&
              colour.rgb[1] == reference.colours[entry][1] * 257 && colour.rgb[2] == reference.colours[entry][2] * 257;
    }
    if (!found) return true;
  }
  return false;
}

void check_output(const Input& input, const artfile_reference& reference, const FrompngOutcome& outcome) {
  static artfile_picture* const loaded = new_largest_picture();
  PngImage image{};
  fuzz_check(decode(input, image), "what converts decodes");
  fuzz_check(artfile_decode(outcome.art_bytes, outcome.art_size, loaded, nullptr) == ARTFILE_OK,
             "the .ART file written loads");
  fuzz_check(loaded->width == static_cast<std::int32_t>(image.width) &&
                 loaded->height == static_cast<std::int32_t>(image.height),
             "the size survives");
  fuzz_check(std::memcmp(loaded->palette, reference.palette, sizeof reference.palette) == 0,
             "the output has the REF's palette");
  const std::size_t pixels = std::size_t{image.width} * image.height;
  bool transparent = false;
  for (std::size_t i = 0; i < pixels; ++i) {
    const Colour colour = colour_at(image, i);
    const std::uint8_t index = loaded->pixels[i];
    if (input.mapping.alpha_mask) {
      fuzz_check((loaded->mask[i] == 0) == (colour.alpha == 0), "the mask follows alpha");
      transparent |= colour.alpha == 0;
      if (colour.alpha == 0) continue;  // takes the REF picture's index, or any entry
    } else {
      fuzz_check(loaded->mask[i] != 0, "without --alpha-mask every pixel is opaque");
    }
    fuzz_check(index < reference.entries, "each pixel takes an entry of the REF");
    if (input.mapping.nearest) continue;
    for (int c = 0; c < 3; ++c) {
      fuzz_check(colour.rgb[c] == reference.colours[index][c] * 257, "each pixel is the colour of its entry");
    }
  }
  fuzz_check(loaded->has_mask_plane == (transparent ? 1U : 0U), "a mask plane exactly where a pixel is transparent");
}

void check(const Input& input) {
  static artfile_picture* const reference_picture = new_largest_picture();
  artfile_reference reference{};
  const std::string refused =
      input.png_reference ? palette_of_png(input.reference, input.reference_size, reference)
                          : palette_of_art(input.reference, input.reference_size, *reference_picture, reference);
  if (!refused.empty()) return;
  fuzz_check(reference.entries >= 1 && reference.entries <= ARTFILE_PALETTE_ENTRIES, "a REF has 1 to 256 entries");
  static const std::unique_ptr<std::uint8_t[]> samples(new std::uint8_t[FROMPNG_SAMPLE_BYTES]);
  static artfile_picture* const converted = new_largest_picture();
  static const std::unique_ptr<std::uint8_t[]> art_output(new std::uint8_t[ARTFILE_MAX_FILE_BYTES]);
  FrompngMapping mapping = input.mapping;
  mapping.reference = &reference;
  mapping.palette_name = "ref";
  const FrompngOutcome outcome = convert_png_to_art(input.png, input.png_size, nullptr, 0, input.storage, mapping,
                                                    {samples.get(), converted, art_output.get()});
  fuzz_check(outcome.fault == FROMPNG_NO_FAULT || outcome.fault == FROMPNG_PICTURE_FAULT,
             "only the picture can be at fault");
  fuzz_check(outcome.fault == FROMPNG_NO_FAULT || !outcome.message.empty(), "a refusal names its cause");
  fuzz_check(outcome.fault != FROMPNG_NO_FAULT || input.mapping.nearest || outcome.note.empty(),
             "only --nearest moves colours");
  if (outcome.fault == FROMPNG_NO_FAULT) {
    check_output(input, reference, outcome);
  } else if (PngImage image{}; !input.mapping.nearest && decode(input, image)) {
    fuzz_check(has_colour_in_no_entry(input, image, reference), "a picture that decodes is refused for a colour");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input{};
  if (split(data, size, input)) check(input);
  return 0;
}
