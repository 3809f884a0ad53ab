// The web page's calls into the format library: open a .ART file or an indexed PNG, read what
// the page shows, and encode .ART and PNG files, all on wasm memory the page reads directly.
#include <artfile.h>
#include <emscripten/emscripten.h>
#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "conversions/art_info.hpp"
#include "conversions/frompng_conversion.hpp"
#include "conversions/picture_png.hpp"
#include "conversions/png_io.hpp"
#include "conversions/quantize_conversion.hpp"
#include "messages/messages.hpp"

namespace {

// One opened file: its picture, or why it was refused, and the last file encoded from it.
struct WebPicture {
  bool refused = false;
  std::string message;  // the refusal, or why the last encode failed, as pixconv or artkit words it
  artfile_picture* picture = nullptr;
  std::string description;  // the lines artkit info prints, but for the file name
  std::vector<std::uint8_t> rgba;
  std::uint8_t widened_palette[ARTFILE_PALETTE_ENTRIES][3] = {};
  std::vector<std::uint8_t> output;
};

// Fills what the page draws from the picture, decoded from `bytes` again straight to colours.
void prepare_view(WebPicture& web, const std::uint8_t* bytes, std::size_t size) {
  const std::size_t stride = 4 * static_cast<std::size_t>(web.picture->width);
  web.rgba.resize(stride * static_cast<std::size_t>(web.picture->height));
  artfile_decode_pixels(bytes, size, ARTFILE_RGBA8, web.rgba.data(), stride, web.rgba.size());
  widen_palette(web.picture->palette, web.widened_palette);
}

WebPicture* refuse(WebPicture* web, std::string message) {
  web->refused = true;
  web->message = std::move(message);
  return web;
}

WebPicture* new_web_picture() {
  auto* web = new (std::nothrow) WebPicture;
  if (web == nullptr) return nullptr;
  web->picture = new_largest_picture();
  if (web->picture == nullptr) return refuse(web, OUT_OF_MEMORY_MESSAGE);
  return web;
}

bool encode_into(WebPicture& web, const PngImage& image) {
  PngBytes png{};
  web.message = encode_picture_png(image, png);
  if (!web.message.empty()) return false;
  web.output.assign(png.bytes, png.bytes + png.size);
  free_png_bytes(png);
  return true;
}

// The mapping of a PNG's colours onto the palette of the .ART file opened beside it (null:
// none), with its transparency as the mask unless a mask PNG is given, as artkit frompng
// --palette REF.art [--alpha-mask] maps them. "" or why the .ART file cannot serve.
std::string reference_mapping(const std::uint8_t* art_bytes, std::size_t art_size, const char* art_name,
                              bool alpha_mask, artfile_picture& art_picture, artfile_reference& reference,
                              FrompngMapping& mapping) {
  if (art_bytes == nullptr) return "";
  const std::string problem = palette_of_art(art_bytes, art_size, art_picture, reference);
  if (!problem.empty()) return std::string(art_name) + ": " + problem;
  mapping.reference = &reference;
  mapping.palette_name = art_name;
  mapping.alpha_mask = alpha_mask;
  return "";
}

}  // namespace

extern "C" {

// What the page needs of the library's numbers and words, so that it holds none of its own: how
// much of a file it reads (all that a load of an .ART file consumes; a byte more than the PNGs
// decode_png takes, to tell a longer one), the storage modes web_encode_art takes, and the
// messages for a file the page cannot read and for memory running out.
EMSCRIPTEN_KEEPALIVE std::size_t web_art_file_bytes() { return ARTFILE_MAX_FILE_BYTES; }
EMSCRIPTEN_KEEPALIVE std::size_t web_png_file_bytes() { return PNG_FILE_BYTES_LIMIT + 1; }
EMSCRIPTEN_KEEPALIVE std::uint32_t web_mode_raw() { return ARTFILE_STORE_RAW; }
EMSCRIPTEN_KEEPALIVE std::uint32_t web_mode_packed() { return ARTFILE_STORE_PACKED; }
EMSCRIPTEN_KEEPALIVE std::uint32_t web_mode_smallest() { return ARTFILE_STORE_SMALLEST; }
EMSCRIPTEN_KEEPALIVE const char* web_file_missing_message() { return FILE_MISSING_MESSAGE; }
EMSCRIPTEN_KEEPALIVE const char* web_out_of_memory_message() { return OUT_OF_MEMORY_MESSAGE; }

// The bytes of wasm memory in use now: what the page holds in the module, for its memory test.
EMSCRIPTEN_KEEPALIVE std::size_t web_heap_in_use() { return static_cast<std::size_t>(mallinfo().uordblks); }

// Opens a .ART file's first bytes, as many as a load consumes, as pixconv loads them; file_size
// is the whole file's, for the description. Null only when memory runs out; otherwise
// web_opened says whether it opened.
EMSCRIPTEN_KEEPALIVE WebPicture* web_open_art(const std::uint8_t* bytes, std::size_t size, double file_size) {
  WebPicture* web = new_web_picture();
  if (web == nullptr || web->refused) return web;
  artfile_info info{};
  info.struct_size = sizeof info;
  const artfile_status status = artfile_decode(bytes, size, web->picture, &info);
  if (status != ARTFILE_OK) return refuse(web, status_message(status));
  web->description = art_info_text(info, static_cast<std::uint64_t>(file_size));
  prepare_view(*web, bytes, size);
  return web;
}

// Opens a PNG, and its mask (an 8-bit greyscale PNG; null: none), as the picture of the .ART file
// artkit frompng makes of them: an indexed PNG as it stands, or, with the .ART file of the same
// name beside it (null: none), any PNG mapped onto that file's palette, its transparency the mask
// when no mask PNG is given.
EMSCRIPTEN_KEEPALIVE WebPicture* web_open_png(const std::uint8_t* bytes, std::size_t size,
                                              const std::uint8_t* mask_bytes, std::size_t mask_size,
                                              const std::uint8_t* art_bytes, std::size_t art_size,
                                              const char* art_name) {
  WebPicture* web = new_web_picture();
  if (web == nullptr || web->refused) return web;
  FrompngMapping mapping;
  artfile_reference reference{};
  const std::string unusable =
      reference_mapping(art_bytes, art_size, art_name, mask_bytes == nullptr, *web->picture, reference, mapping);
  if (!unusable.empty()) return refuse(web, "palette " + unusable);
  // The conversion works in the picture's own memory, and the page converts one file at a time.
  static const std::unique_ptr<std::uint8_t[]> samples(new std::uint8_t[FROMPNG_SAMPLE_BYTES]);
  web->output.resize(ARTFILE_MAX_FILE_BYTES);
  const FrompngOutcome outcome = convert_png_to_art(bytes, size, mask_bytes, mask_size, ARTFILE_STORE_SMALLEST, mapping,
                                                    {samples.get(), web->picture, web->output.data()});
  if (outcome.fault != FROMPNG_NO_FAULT) {
    return refuse(web, (outcome.fault == FROMPNG_MASK_FAULT ? "mask: " : "") + outcome.message);
  }
  // The picture as a load of the .ART file gives it.
  const artfile_status status = artfile_decode(outcome.art_bytes, outcome.art_size, web->picture, nullptr);
  if (status != ARTFILE_OK) return refuse(web, status_message(status));
  prepare_view(*web, outcome.art_bytes, outcome.art_size);
  web->output.clear();
  web->description = "png_size: " + std::to_string(size) + "\nwidth: " + std::to_string(web->picture->width) +
                     "\nheight: " + std::to_string(web->picture->height) +
                     "\nmask_plane: " + (web->picture->has_mask_plane ? "yes" : "no") + "\n";
  if (mapping.reference != nullptr) web->description += std::string("palette: ") + art_name + "\n";
  if (!outcome.note.empty()) web->description += "nearest: " + outcome.note + "\n";
  if (outcome.alpha_ignored) web->description += "transparency: ignored\n";
  return web;
}

// Why an image of width x height pixels is too large to quantise, or "": asked before the page
// hands over its pixels.
EMSCRIPTEN_KEEPALIVE const char* web_quantize_size_problem(double width, double height) {
  static std::string problem;
  problem = quantize_size_problem(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
  return problem.c_str();
}

// Makes a new picture of any image the browser decoded (4 x width x height bytes of RGBA), as
// artkit frompng --quantize --colors COLOURS --dither DITHER makes it of a PNG of those pixels.
EMSCRIPTEN_KEEPALIVE WebPicture* web_open_rgba(const std::uint8_t* rgba, int width, int height, int colours,
                                               const char* dither) {
  WebPicture* web = new_web_picture();
  if (web == nullptr || web->refused) return web;
  QuantizeRequest request;
  if (colours < 2 || colours > quantize::MAX_ENTRIES || !dither_named(dither, request.options.dither)) {
    return refuse(web, "no such colours or dithering");
  }
  request.options.entries = colours;
  const std::string too_large =
      quantize_size_problem(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
  if (!too_large.empty()) return refuse(web, too_large);
  QuantizeOutcome outcome;
  try {
    quantize::RgbaImage image{width, height, {}};
    image.samples.assign(rgba, rgba + 4 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    outcome = convert_rgba_quantized(image, request);
  } catch (const std::bad_alloc&) {
    return refuse(web, OUT_OF_MEMORY_MESSAGE);
  }
  if (!outcome.message.empty()) return refuse(web, outcome.message);
  const artfile_status status = artfile_decode(outcome.art.data(), outcome.art.size(), web->picture, nullptr);
  if (status != ARTFILE_OK) return refuse(web, status_message(status));
  prepare_view(*web, outcome.art.data(), outcome.art.size());
  web->description = "image: " + std::to_string(width) + " x " + std::to_string(height) +
                     "\nwidth: " + std::to_string(web->picture->width) +
                     "\nheight: " + std::to_string(web->picture->height) + "\ncolors: " + std::to_string(colours) +
                     "\ndither: " + dither + "\nmask_plane: " + (web->picture->has_mask_plane ? "yes" : "no") + "\n";
  if (!outcome.note.empty()) web->description += "resized: " + outcome.note + "\n";
  return web;
}

EMSCRIPTEN_KEEPALIVE void web_close(WebPicture* web) {
  if (web == nullptr) return;
  artfile_picture_free(web->picture);
  delete web;
}

EMSCRIPTEN_KEEPALIVE int web_opened(const WebPicture* web) { return web->refused ? 0 : 1; }
EMSCRIPTEN_KEEPALIVE const char* web_message(const WebPicture* web) { return web->message.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* web_description(const WebPicture* web) { return web->description.c_str(); }
EMSCRIPTEN_KEEPALIVE int web_width(const WebPicture* web) { return web->picture->width; }
EMSCRIPTEN_KEEPALIVE int web_height(const WebPicture* web) { return web->picture->height; }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_pixels(const WebPicture* web) { return web->picture->pixels; }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_mask(const WebPicture* web) { return web->picture->mask; }
// The palette as held (0..63) and as shown (widened to 0..255), 256 x 3 bytes each.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_palette(const WebPicture* web) { return &web->picture->palette[0][0]; }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_widened_palette(const WebPicture* web) {
  return &web->widened_palette[0][0];
}
// The picture as topng --rgba makes it: 4 x width x height bytes.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_rgba(const WebPicture* web) { return web->rgba.data(); }

// Encodes the picture as a .ART file as pixconv writes it, both planes stored by web_mode_raw,
// web_mode_packed or web_mode_smallest. 1 with the file in web_output, or 0 with web_message.
EMSCRIPTEN_KEEPALIVE int web_encode_art(WebPicture* web, std::uint32_t mode) {
  web->output.resize(ARTFILE_MAX_FILE_BYTES);
  std::size_t size = 0;
  const artfile_encode_options storage = both_planes(mode);
  const artfile_status status = artfile_encode(web->picture, &storage, web->output.data(), web->output.size(), &size);
  web->output.resize(status == ARTFILE_OK ? size : 0);
  if (status != ARTFILE_OK) web->message = status_message(status);
  return status == ARTFILE_OK ? 1 : 0;
}

// Encodes the picture as a PNG as artkit topng does: indexed with all 256 entries, or RGBA.
// 1 with the file in web_output, or 0 with web_message.
EMSCRIPTEN_KEEPALIVE int web_encode_png(WebPicture* web, int rgba) {
  const artfile_picture& picture = *web->picture;
  web->message = png_pixels_problem(picture);
  if (!web->message.empty()) return 0;
  if (rgba != 0) return encode_into(*web, png_image_of_picture(picture, IMAGE_RGBA, web->rgba.data())) ? 1 : 0;
  return encode_into(*web, png_image_of_picture(picture, IMAGE_INDEXED, picture.pixels)) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_output(const WebPicture* web) { return web->output.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t web_output_size(const WebPicture* web) { return web->output.size(); }

}  // extern "C"
