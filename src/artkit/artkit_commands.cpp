#include "artkit/artkit_commands.hpp"

#include <cstdio>
#include <cstring>
#include <string>

#include "art/art_chooser.hpp"
#include "art/art_layout.hpp"
#include "art/art_reader.hpp"
#include "art/art_writer.hpp"
#include "artkit/art_info.hpp"
#include "artkit/artkit_files.hpp"
#include "artkit/png_io.hpp"
#include "cli/front_end.hpp"
#include "picture/picture_store.hpp"

namespace {

// The .ART file frompng writes is put together here.
std::uint8_t art_output[MAX_ART_FILE_BYTES];

// A .ART picture is at most this wide and high: its sizes are signed 16-bit.
constexpr std::uint32_t MAX_ART_SIDE = 32767;

// Loads the named .ART file into the store and describes it; false after a message.
bool load_art_file(const char* name, ArtFileInfo& info, std::uint64_t& file_size) {
  ArtFileBytes file{};
  const char* message = read_art_file(name, file);
  ArtInputStream stream{file.bytes, file.size, 0};
  if (message == nullptr) message = read_art_picture(stream);
  if (message != nullptr) {
    report_file_problem(name, message);
    return false;
  }
  info = describe_art_bytes(file.bytes, file.size);
  file_size = file.file_size;
  return true;
}

void print_info_block(const char* name, const ArtFileInfo& info, std::uint64_t file_size) {
  const std::string end = art_file_end_text(info);
  std::printf("file: %s\n", name);
  std::printf("file_size: %llu\n", static_cast<unsigned long long>(file_size));
  std::printf("width: %d\nheight: %d\n", info.width, info.height);
  std::printf("mask_plane: %s\n", info.has_mask ? "yes" : "no");
  std::printf("pixel_rows: %s\n", info.pixels_compressed ? "packed" : "raw");
  std::printf("mask_rows: %s\n", !info.has_mask ? "none" : info.mask_compressed ? "packed" : "raw");
  std::printf("pixel_plane_bytes: %zu\nmask_plane_bytes: %zu\n", info.pixel_plane_bytes, info.mask_plane_bytes);
  std::printf("ends_early: %s\n", end.empty() ? "no" : end.c_str());
  const std::uint64_t trailing = end.empty() ? file_size - info.used_bytes : 0;
  std::printf("trailing_bytes: %llu\n", static_cast<unsigned long long>(trailing));
  std::printf("palette_bytes_not_multiple_of_4: %d\n", info.palette_bytes_off_grid);
}

// A palette component of 6 bits spread over 8, so that 0 stays 0 and 63 becomes 255.
std::uint8_t widen_component(std::uint8_t component) {
  return static_cast<std::uint8_t>((component << 2) | (component >> 4));
}

PngImage image_of_store(ImageKind kind, std::uint8_t* samples) {
  PngImage image{};
  image.kind = kind;
  image.width = static_cast<std::uint32_t>(picture.width);
  image.height = static_cast<std::uint32_t>(picture.height);
  image.samples = samples;
  for (std::size_t i = 0; i < PALETTE_ENTRIES; ++i) {
    for (std::size_t c = 0; c < 3; ++c) image.palette[i][c] = widen_component(picture.palette[i][c]);
  }
  return image;
}

// Each pixel in its palette colour, transparent where the mask byte is 0.
std::vector<std::uint8_t> rgba_of_store() {
  const auto pixels = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
  std::vector<std::uint8_t> rgba(4 * pixels);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* colour = picture.palette[picture.pixels[i]];
    for (std::size_t c = 0; c < 3; ++c) rgba[4 * i + c] = widen_component(colour[c]);
    rgba[4 * i + 3] = picture.mask[i] == 0 ? 0 : 255;
  }
  return rgba;
}

// Encodes and writes one PNG; false after a message.
bool save_png(const char* name, const PngImage& image) {
  PngBytes png{};
  char message[PNG_MESSAGE_BYTES];
  if (!encode_png(image, png, message)) {
    report_file_problem(name, std::string("cannot make the PNG: ") + message);
    return false;
  }
  const bool written = write_output(name, png.bytes, png.size);
  free_png_bytes(png);
  if (!written) report_file_problem(name, "cannot write the file");
  return written;
}

// Reads and decodes the named PNG into image.samples (room for PLANE_BYTES pixels); false after
// a message.
bool load_png(const char* name, ImageKind kind, PngImage& image) {
  std::vector<std::uint8_t> bytes;
  std::string reason;
  if (!read_whole_file(name, bytes, reason)) {
    report_file_problem(name, "cannot read the file: " + reason);
    return false;
  }
  char message[PNG_MESSAGE_BYTES];
  if (!decode_png(bytes.data(), bytes.size(), kind, PLANE_BYTES, image, message)) {
    report_file_problem(name, message);
    return false;
  }
  if (image.width > MAX_ART_SIDE || image.height > MAX_ART_SIDE) {
    report_file_problem(name, std::to_string(image.width) + " x " + std::to_string(image.height) +
                                  " is too wide or too high: a .ART picture is at most 32767 pixels each way");
    return false;
  }
  return true;
}

// Puts the pixels, the palette and the mask (null: none) into the store as a load of a .ART file
// with the same contents would: plane bytes past the picture 0, a missing mask plane all 1.
void store_picture(const PngImage& image, const std::uint8_t* mask) {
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

// Writes the store as pixconv would save it with this compression; false after a message.
bool save_store(const char* name, int compression) {
  std::int16_t pixels_compressed = 0;
  std::int16_t mask_compressed = 0;
  if (compression == ARTKIT_SMALLEST) {
    choose_smallest_compression(pixels_compressed, mask_compressed);
  } else {
    pixels_compressed = static_cast<std::int16_t>(compression);
    mask_compressed = pixels_compressed;
  }
  ArtOutputStream file{art_output, sizeof art_output, 0, false};
  write_art_picture(file, pixels_compressed, mask_compressed);
  if (file.failed || !write_output(name, art_output, file.size)) {
    report_file_problem(name, "cannot write the file");
    return false;
  }
  return true;
}

}  // namespace

int run_info(const std::vector<const char*>& names) {
  int status = ARTKIT_DONE;
  bool first = true;
  for (const char* name : names) {
    ArtFileInfo info{};
    std::uint64_t file_size = 0;
    if (!load_art_file(name, info, file_size)) {
      status = ARTKIT_FAILED;
      continue;
    }
    if (!first) std::printf("\n");
    first = false;
    print_info_block(name, info, file_size);
  }
  return status;
}

int run_check(const std::vector<const char*>& names) {
  int status = ARTKIT_DONE;
  for (const char* name : names) {
    ArtFileInfo info{};
    std::uint64_t file_size = 0;
    if (!load_art_file(name, info, file_size)) {
      status = ARTKIT_FAILED;
    } else if (info.end != ENDS_AFTER_LAST_ROW) {
      report_file_problem(name, "ends early " + art_file_end_text(info));
      status = ARTKIT_FAILED;
    }
  }
  return status;
}

int run_topng(const char* art_name, const char* png_name, const char* mask_name, bool rgba) {
  ArtFileInfo info{};
  std::uint64_t file_size = 0;
  if (!load_art_file(art_name, info, file_size)) return ARTKIT_FAILED;
  if (picture.width == 0 || picture.height == 0) {
    report_file_problem(art_name, std::to_string(picture.width) + " x " + std::to_string(picture.height) +
                                      " has no pixels, and a PNG cannot be 0 wide or high");
    return ARTKIT_FAILED;
  }
  if (info.end != ENDS_AFTER_LAST_ROW) {
    report_file_problem(art_name, "ends early " + art_file_end_text(info) + "; converted as pixconv reads it");
  }
  if (rgba) {
    std::vector<std::uint8_t> samples = rgba_of_store();
    return save_png(png_name, image_of_store(IMAGE_RGBA, samples.data())) ? ARTKIT_DONE : ARTKIT_FAILED;
  }
  if (!save_png(png_name, image_of_store(IMAGE_INDEXED, picture.pixels))) return ARTKIT_FAILED;
  if (mask_name == nullptr) return ARTKIT_DONE;
  if (!info.has_mask) {
    report_file_problem(art_name, std::string("has no mask plane; ") + mask_name + " is not written");
    return ARTKIT_DONE;
  }
  return save_png(mask_name, image_of_store(IMAGE_GREY, picture.mask)) ? ARTKIT_DONE : ARTKIT_FAILED;
}

int run_frompng(const char* png_name, const char* art_name, const char* mask_name, int compression) {
  std::vector<std::uint8_t> pixels(PLANE_BYTES);
  PngImage image{};
  image.samples = pixels.data();
  if (!load_png(png_name, IMAGE_INDEXED, image)) return ARTKIT_FAILED;
  std::vector<std::uint8_t> mask(PLANE_BYTES);
  PngImage mask_image{};
  mask_image.samples = mask.data();
  if (mask_name != nullptr) {
    if (!load_png(mask_name, IMAGE_GREY, mask_image)) return ARTKIT_FAILED;
    if (mask_image.width != image.width || mask_image.height != image.height) {
      report_file_problem(mask_name, std::to_string(mask_image.width) + " x " + std::to_string(mask_image.height) +
                                         ", but the picture is " + std::to_string(image.width) + " x " +
                                         std::to_string(image.height));
      return ARTKIT_FAILED;
    }
  }
  store_picture(image, mask_name != nullptr ? mask.data() : nullptr);
  return save_store(art_name, compression) ? ARTKIT_DONE : ARTKIT_FAILED;
}
