/*
 * Turns PNG bytes into .ART bytes inside memory the caller supplies. convert_png_to_art decodes
 * the PNG into workspace.samples and takes the --palette reference or builds one from the PNG's
 * own palette. It maps colours into workspace.picture, optionally copies a greyscale mask PNG into
 * the mask plane, then encodes into workspace.art_output. Each step yields an empty string or a
 * message, and the outcome's fault records which input a failure concerns. palette_of_png and
 * palette_of_art build --palette references from either kind of file.
 */
#include "conversions/frompng_conversion.hpp"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "artfile.h"
#include "conversions/png_io.hpp"
#include "messages/messages.hpp"

namespace {

constexpr std::size_t PLANE_BYTES = ARTFILE_MAX_PIXELS;
constexpr std::uint32_t PALETTE_ENTRIES = ARTFILE_PALETTE_ENTRIES;
constexpr std::uint32_t MAX_ART_SIDE = ARTFILE_MAX_SIDE;

// Decodes one PNG into image.samples (room for PLANE_BYTES pixels of the kind wanted); an empty
// string, or why not.
std::string decode_input(const std::uint8_t* bytes, std::size_t size, ImageKind kind, PngImage& image) {
  char message[PNG_MESSAGE_BYTES];
  if (!decode_png(bytes, size, kind, PLANE_BYTES, image, message)) return message;
  // decode_png only bounds the pixel count, so an image within that count can still be too long on
  // one side, such as a single very long row.
  if (image.width > MAX_ART_SIDE || image.height > MAX_ART_SIDE) {
    return std::to_string(image.width) + " x " + std::to_string(image.height) +
           " is too wide or too high: a .ART picture is at most 32767 pixels each way";
  }
  return {};
}

// The 8-bit RGBA of an indexed image: each pixel its entry's colour and alpha.
std::vector<std::uint8_t> rgba_of_indexed(const PngImage& image) {
  // Widening to size_t before multiplying keeps width times height from wrapping in 32 bits.
  const std::size_t pixels = std::size_t{image.width} * image.height;
  std::vector<std::uint8_t> rgba(4 * pixels);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t entry = image.samples[i];
    // decode_png zeroes the palette and take_palette sets every alpha to 255 first, so an index
    // past the PNG's PLTE entries gives opaque black rather than stale data.
    std::memcpy(&rgba[4 * i], image.palette[entry], 3);
    rgba[4 * i + 3] = image.palette_alpha[entry];
  }
  return rgba;
}

// The reference an indexed PNG is kept against without --palette: its own palette, all 256
// entries, and its own indexes, which every pixel therefore keeps.
artfile_reference own_reference(const PngImage& image) {
  artfile_reference reference{};
  reference.struct_size = sizeof reference;
  // All entries are passed even when the PNG has fewer, so the unused ones are the zeroed entries.
  artfile_reference_from_colours(image.palette, PALETTE_ENTRIES, &reference);
  reference.width = static_cast<std::int32_t>(image.width);
  reference.height = static_cast<std::int32_t>(image.height);
  // The reference points into image.samples, so it stays valid only as long as the workspace's
  // samples buffer does.
  reference.pixels = image.samples;
  return reference;
}

std::string plural(std::int32_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string colour_text(const std::uint16_t (&colour)[3], int depth) {
  char text[16];
  if (depth == 16) {
    std::snprintf(text, sizeof text, "#%04x%04x%04x", colour[0], colour[1], colour[2]);
  } else {
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour[0], colour[1], colour[2]);
  }
  return text;
}

// For 2 colours in 5 pixels with 3 examples, this lists three "(x, y) #colour" items and then ",
// ...", because 5 exceeds 3.
std::string outside_text(const artfile_map_report& report, int depth, const char* palette_name) {
  std::string text = plural(report.outside_colours, "colour", "colours") + " in " +
                     plural(report.outside_pixels, "pixel", "pixels") + (report.outside_colours == 1 ? " is" : " are") +
                     " in no entry of the palette of " + palette_name + ", first";
  for (std::int32_t i = 0; i < report.examples; ++i) {
    const artfile_outside_pixel& pixel = report.first[i];
    text += (i == 0 ? " (" : ", (") + std::to_string(pixel.x) + ", " + std::to_string(pixel.y) + ") " +
            colour_text(pixel.colour, depth);
  }
  return text + (report.outside_pixels > report.examples ? ", ..." : "") + "; --nearest maps each to the nearest entry";
}

std::string moved_text(const artfile_map_report& report) {
  if (report.moved_pixels == 0) return "";
  char distance[32];
  std::snprintf(distance, sizeof distance, "%.2f", report.largest_distance);
  return plural(report.moved_pixels, "pixel", "pixels") +
         " moved to the nearest entry of the palette, the farthest by " + distance;
}

// Maps the image's colours onto the reference into `picture`; "" or why not.
std::string map_image(const PngImage& image, const artfile_reference& reference, const FrompngMapping& mapping,
                      artfile_picture& picture, artfile_map_report& report) {
  // Indexed images are expanded to 8-bit RGBA so the mapper always receives RGBA. The vector must
  // outlive rgba, which points into it.
  std::vector<std::uint8_t> indexed_rgba;
  if (image.kind == IMAGE_INDEXED) indexed_rgba = rgba_of_indexed(image);
  const artfile_rgba_image rgba{sizeof(artfile_rgba_image), static_cast<std::int32_t>(image.width),
                                static_cast<std::int32_t>(image.height),
                                image.kind == IMAGE_INDEXED ? 8U : static_cast<std::uint32_t>(image.depth),
                                image.kind == IMAGE_INDEXED ? indexed_rgba.data() : image.samples};
  const std::uint32_t flags =
      (mapping.nearest ? ARTFILE_MAP_NEAREST : 0U) | (mapping.alpha_mask ? ARTFILE_MAP_ALPHA_MASK : 0U);
  const artfile_status status = artfile_map_colours(&rgba, &reference, flags, &picture, &report);
  // Running out of memory becomes an exception, as the header promises, rather than a message.
  if (status == ARTFILE_NO_MEMORY) throw std::bad_alloc();
  if (status == ARTFILE_OUTSIDE_PALETTE)
    return outside_text(report, static_cast<int>(rgba.depth), mapping.palette_name);
  return status == ARTFILE_OK ? "" : status_message(status);
}

// Decodes the mask PNG into the picture's mask plane, held as after a load of a .ART file with a
// mask plane; "" or why not.
std::string take_mask(const std::uint8_t* mask_png, std::size_t mask_size, const PngImage& image,
                      artfile_picture& picture) {
  // The mask is decoded into a scratch buffer, so a failed or mismatched mask leaves picture.mask
  // untouched.
  std::vector<std::uint8_t> mask(PLANE_BYTES);
  PngImage mask_image{};
  mask_image.samples = mask.data();
  std::string problem = decode_input(mask_png, mask_size, IMAGE_GREY, mask_image);
  if (!problem.empty()) return problem;
  if (mask_image.width != image.width || mask_image.height != image.height) {
    return std::to_string(mask_image.width) + " x " + std::to_string(mask_image.height) + ", but the picture is " +
           std::to_string(image.width) + " x " + std::to_string(image.height);
  }
  // Decoding as IMAGE_GREY accepts only 8-bit greyscale, so each pixel is exactly one byte here.
  std::memcpy(picture.mask, mask.data(), std::size_t{image.width} * image.height);
  picture.has_mask_plane = 1;
  return {};
}

// Encodes the picture into `output` as pixconv would save it with this storage; the size
// written, 0 if it did not fit.
std::size_t save_store(const artfile_picture& picture, std::uint32_t storage, std::uint8_t* output) {
  const artfile_encode_options options = both_planes(storage);
  std::size_t size = 0;
  // Any encode failure, including output that does not fit in ARTFILE_MAX_FILE_BYTES, returns 0,
  // which the caller turns into FROMPNG_OUTPUT_FAULT.
  return artfile_encode(&picture, &options, output, ARTFILE_MAX_FILE_BYTES, &size) == ARTFILE_OK ? size : 0;
}

}  // namespace

artfile_encode_options both_planes(std::uint32_t storage) {
  return {sizeof(artfile_encode_options), storage, storage, ARTFILE_MASK_AUTO};
}

FrompngOutcome convert_png_to_art(const std::uint8_t* png, std::size_t png_size, const std::uint8_t* mask_png,
                                  std::size_t mask_size, std::uint32_t storage, const FrompngMapping& mapping,
                                  const FrompngWorkspace& workspace) {
  FrompngOutcome outcome{};
  PngImage image{};
  image.samples = workspace.samples;
  // The fault is set before each step, so an early return blames the right file: the picture up to
  // the mapping, and the mask afterwards.
  outcome.fault = FROMPNG_PICTURE_FAULT;
  // Without a reference, only indexed PNGs are accepted, because their indexes are kept as they
  // are.
  outcome.message = decode_input(png, png_size, mapping.reference != nullptr ? IMAGE_ANY : IMAGE_INDEXED, image);
  if (!outcome.message.empty()) return outcome;
  artfile_picture* const picture = workspace.picture;
  artfile_map_report report{};
  report.struct_size = sizeof report;
  // With no --palette, the reference is built from the image and points into workspace.samples.
  const artfile_reference reference = mapping.reference != nullptr ? *mapping.reference : own_reference(image);
  outcome.message = map_image(image, reference, mapping, *picture, report);
  if (!outcome.message.empty()) return outcome;
  outcome.note = moved_text(report);
  // This is true only when the mapper saw translucent pixels and no mask was requested from alpha.
  outcome.alpha_ignored = report.translucent_pixels > 0 && !mapping.alpha_mask;
  if (mask_png != nullptr) {
    outcome.fault = FROMPNG_MASK_FAULT;
    outcome.message = take_mask(mask_png, mask_size, image, *picture);
    if (!outcome.message.empty()) return outcome;
  }
  // art_bytes is set even on failure; art_size 0 then marks it unusable.
  outcome.art_size = save_store(*picture, storage, workspace.art_output);
  outcome.art_bytes = workspace.art_output;
  outcome.fault = outcome.art_size > 0 ? FROMPNG_NO_FAULT : FROMPNG_OUTPUT_FAULT;
  outcome.message = outcome.art_size > 0 ? "" : "cannot write the file";
  return outcome;
}

std::string palette_of_png(const std::uint8_t* png, std::size_t png_size, artfile_reference& reference) {
  // A private samples buffer is used, so this works without any workspace. Only the palette is
  // passed to the reference.
  std::vector<std::uint8_t> samples(FROMPNG_SAMPLE_BYTES);
  PngImage image{};
  image.samples = samples.data();
  std::string problem = decode_input(png, png_size, IMAGE_ANY, image);
  if (!problem.empty()) return problem;
  // Decoding as IMAGE_ANY lets a non-indexed PNG reach this message, which explains where a
  // palette can come from.
  if (image.kind != IMAGE_INDEXED) return "not an indexed PNG: a palette comes from a .ART file or an indexed PNG";
  reference.struct_size = sizeof reference;
  artfile_reference_from_colours(image.palette, static_cast<std::uint32_t>(image.palette_entries), &reference);
  return {};
}

std::string palette_of_art(const std::uint8_t* bytes, std::size_t size, artfile_picture& picture,
                           artfile_reference& reference) {
  // The picture is decoded into the caller's storage because the reference points into it. The
  // reference is built only after a successful decode.
  artfile_status status = artfile_decode(bytes, size, &picture, nullptr);
  reference.struct_size = sizeof reference;
  if (status == ARTFILE_OK) status = artfile_reference_from_picture(&picture, &reference);
  return status == ARTFILE_OK ? "" : status_message(status);
}
