#include "artkit/artkit_commands.hpp"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "artfile.h"
#include "artkit/art_info.hpp"
#include "artkit/artkit_files.hpp"
#include "artkit/frompng_conversion.hpp"
#include "artkit/picture_png.hpp"
#include "artkit/png_io.hpp"

namespace {

// Without --alpha-mask, frompng says that the PNG's transparency is dropped.
constexpr const char* ALPHA_IGNORED_TEXT = "its transparency is ignored: --alpha-mask makes the mask from it";

// The one picture a command works on, in a block of the library's.
artfile_picture* picture = nullptr;

// Loads the named .ART file into the picture and describes it; false after a message.
bool load_art_file(const char* name, artfile_info& info, std::uint64_t& file_size) {
  ArtFileBytes file{};
  const char* message = read_art_file(name, file);
  if (message == nullptr) {
    const artfile_status status = artfile_decode(file.bytes, file.size, picture);
    if (status != ARTFILE_OK) message = artfile_status_text(status);
  }
  if (message != nullptr) {
    report_file_problem(name, message);
    return false;
  }
  artfile_describe(file.bytes, file.size, &info);
  file_size = file.size_known ? file.file_size : ART_FILE_SIZE_UNKNOWN;
  return true;
}

void print_info_block(const char* name, const artfile_info& info, std::uint64_t file_size) {
  std::printf("file: %s\n%s", name, art_info_text(info, file_size).c_str());
}

// Each pixel in its palette colour, transparent where the mask byte is 0.
std::vector<std::uint8_t> rgba_of_store() {
  const auto pixels = static_cast<std::size_t>(picture->width) * static_cast<std::size_t>(picture->height);
  std::vector<std::uint8_t> rgba(4 * pixels);
  rgba_of_picture(*picture, rgba.data());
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

// Reads the named PNG file, no more of it than decode_png takes; false after a message.
bool read_png_file(const char* name, std::vector<std::uint8_t>& bytes) {
  std::string reason;
  if (read_file_start(name, PNG_FILE_BYTES_LIMIT + 1, bytes, reason)) return true;
  report_file_problem(name, "cannot read the file: " + reason);
  return false;
}

const char* name_at_fault(const FrompngOutcome& outcome, const char* png_name, const char* art_name,
                          const char* mask_name) {
  switch (outcome.fault) {
    case FROMPNG_MASK_FAULT: return mask_name;
    case FROMPNG_OUTPUT_FAULT: return art_name;
    default: return png_name;
  }
}

}  // namespace

bool obtain_art_picture() {
  if (picture == nullptr) picture = artfile_picture_new();
  return picture != nullptr;
}

int run_info(const std::vector<const char*>& names) {
  int status = ARTKIT_DONE;
  bool first = true;
  for (const char* name : names) {
    artfile_info info{};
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
    artfile_info info{};
    std::uint64_t file_size = 0;
    if (!load_art_file(name, info, file_size)) {
      status = ARTKIT_FAILED;
    } else if (info.end != ARTFILE_ENDS_AFTER_LAST_ROW) {
      report_file_problem(name, "ends early " + art_file_end_text(info));
      status = ARTKIT_FAILED;
    }
  }
  return status;
}

int run_topng(const char* art_name, const char* png_name, const char* mask_name, bool rgba) {
  artfile_info info{};
  std::uint64_t file_size = 0;
  if (!load_art_file(art_name, info, file_size)) return ARTKIT_FAILED;
  const std::string pixels_problem = png_pixels_problem(*picture);
  if (!pixels_problem.empty()) {
    report_file_problem(art_name, pixels_problem);
    return ARTKIT_FAILED;
  }
  if (info.end != ARTFILE_ENDS_AFTER_LAST_ROW) {
    report_file_problem(art_name, "ends early " + art_file_end_text(info) + "; converted as pixconv reads it");
  }
  if (rgba) {
    std::vector<std::uint8_t> samples = rgba_of_store();
    return save_png(png_name, png_image_of_picture(*picture, IMAGE_RGBA, samples.data())) ? ARTKIT_DONE : ARTKIT_FAILED;
  }
  if (!save_png(png_name, png_image_of_picture(*picture, IMAGE_INDEXED, picture->pixels))) return ARTKIT_FAILED;
  if (mask_name == nullptr) return ARTKIT_DONE;
  if (!info.has_mask) {
    report_file_problem(art_name, std::string("has no mask plane; ") + mask_name + " is not written");
    return ARTKIT_DONE;
  }
  return save_png(mask_name, png_image_of_picture(*picture, IMAGE_GREY, picture->mask)) ? ARTKIT_DONE : ARTKIT_FAILED;
}

namespace {

// Loads --palette's REF, a .ART file or an indexed PNG, into `reference`; a .ART file's picture
// goes to `reference_picture`. False after a message.
bool load_reference(const char* name, artfile_picture* reference_picture, artfile_reference& reference) {
  ArtFileBytes file{};
  if (const char* message = read_art_file(name, file); message != nullptr) {
    report_file_problem(name, message);
    return false;
  }
  constexpr std::uint8_t PNG_FIRST_BYTE = 0x89;
  if (file.size == 0 || file.bytes[0] != PNG_FIRST_BYTE) {
    const artfile_status status = artfile_decode(file.bytes, file.size, reference_picture);
    if (status != ARTFILE_OK) {
      report_file_problem(name, artfile_status_text(status));
      return false;
    }
    artfile_reference_from_picture(reference_picture, &reference);
    return true;
  }
  std::vector<std::uint8_t> png;
  if (!read_png_file(name, png)) return false;
  const std::string problem = palette_of_png(png.data(), png.size(), reference);
  if (!problem.empty()) report_file_problem(name, problem);
  return problem.empty();
}

}  // namespace

int run_frompng(const char* png_name, const char* art_name, const FrompngOptions& options) {
  std::vector<std::uint8_t> png;
  std::vector<std::uint8_t> mask;
  const char* mask_name = options.mask_name;
  if (!read_png_file(png_name, png) || (mask_name != nullptr && !read_png_file(mask_name, mask))) return ARTKIT_FAILED;
  FrompngMapping mapping;
  mapping.palette_name = options.palette_name;
  mapping.nearest = options.nearest;
  mapping.alpha_mask = options.alpha_mask;
  artfile_reference reference{};
  const std::unique_ptr<artfile_picture, void (*)(artfile_picture*)> reference_picture(artfile_picture_new(),
                                                                                       artfile_picture_free);
  if (reference_picture == nullptr) throw std::bad_alloc();
  if (options.palette_name != nullptr) {
    if (!load_reference(options.palette_name, reference_picture.get(), reference)) return ARTKIT_FAILED;
    mapping.reference = &reference;
  }
  const FrompngOutcome outcome = convert_png_to_art(
      png.data(), png.size(), mask_name != nullptr ? mask.data() : nullptr, mask.size(), options.compression, mapping);
  if (outcome.fault != FROMPNG_NO_FAULT) {
    report_file_problem(name_at_fault(outcome, png_name, art_name, mask_name), outcome.message);
    return ARTKIT_FAILED;
  }
  if (!outcome.note.empty()) report_file_problem(png_name, outcome.note);
  if (outcome.alpha_ignored) report_file_problem(png_name, ALPHA_IGNORED_TEXT);
  if (!write_output(art_name, outcome.art_bytes, outcome.art_size)) {
    report_file_problem(art_name, "cannot write the file");
    return ARTKIT_FAILED;
  }
  return ARTKIT_DONE;
}
