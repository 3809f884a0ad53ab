// The web page's calls into the format library: open a .ART file or an indexed PNG, read what
// the page shows, and encode .ART and PNG files, all on wasm memory the page reads directly.
#include <artfile.h>
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "artkit/picture_png.hpp"
#include "artkit/png_io.hpp"

namespace {

// One opened file: its picture, or why it was refused, and the last file encoded from it.
struct WebPicture {
  artfile_status status = ARTFILE_OK;
  std::string message;  // the refusal as pixconv or artkit words it; empty when opened
  artfile_picture* picture = nullptr;
  std::string description;  // the lines artkit info prints, but for the file name
  std::vector<std::uint8_t> rgba;
  std::uint8_t widened_palette[ARTFILE_PALETTE_ENTRIES][3] = {};
  std::vector<std::uint8_t> output;
};

std::size_t pixel_count(const artfile_picture& picture) {
  if (picture.width <= 0 || picture.height <= 0) return 0;
  return static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
}

std::string end_text(const artfile_info& info) {
  switch (info.end) {
    case ARTFILE_ENDS_AFTER_LAST_ROW: return "no";
    case ARTFILE_ENDS_IN_HEADER: return "in the header";
    case ARTFILE_ENDS_IN_PALETTE: return "in the palette";
    case ARTFILE_ENDS_IN_PIXEL_ROWS: return "in pixel row " + std::to_string(info.end_row);
    case ARTFILE_ENDS_IN_MASK_ROWS: return "in mask row " + std::to_string(info.end_row);
  }
  return "no";
}

// The lines artkit info prints but for the file's name; bytes after the last row are counted
// to the end of the whole file.
std::string describe(const artfile_info& info, double file_size) {
  const double trailing =
      info.end == ARTFILE_ENDS_AFTER_LAST_ROW ? file_size - static_cast<double>(info.used_bytes) : 0;
  char text[512];
  std::snprintf(
      text, sizeof text,
      "file_size: %.0f\nwidth: %d\nheight: %d\nmask_plane: %s\npixel_rows: %s\nmask_rows: %s\n"
      "pixel_plane_bytes: %zu\nmask_plane_bytes: %zu\nends_early: %s\ntrailing_bytes: %.0f\n"
      "palette_bytes_not_multiple_of_4: %d\n",
      file_size, info.width, info.height, info.has_mask ? "yes" : "no", info.pixels_compressed ? "packed" : "raw",
      !info.has_mask         ? "none"
      : info.mask_compressed ? "packed"
                             : "raw",
      info.pixel_plane_bytes, info.mask_plane_bytes, end_text(info).c_str(), trailing, info.palette_bytes_off_grid);
  return text;
}

// Fills what the page draws from the picture.
void prepare_view(WebPicture& web) {
  web.rgba.resize(4 * pixel_count(*web.picture));
  rgba_of_picture(*web.picture, web.rgba.data());
  widen_palette(web.picture->palette, web.widened_palette);
}

WebPicture* refuse(WebPicture* web, artfile_status status, std::string message) {
  web->status = status;
  web->message = std::move(message);
  return web;
}

WebPicture* new_web_picture() {
  auto* web = new (std::nothrow) WebPicture;
  if (web == nullptr) return nullptr;
  web->picture = artfile_picture_new();
  if (web->picture == nullptr) return refuse(web, ARTFILE_NO_MEMORY, artfile_status_text(ARTFILE_NO_MEMORY));
  return web;
}

// Decodes a PNG of the kind into `samples` (ARTFILE_PLANE_BYTES), as artkit frompng loads it;
// false with the reason in `message`.
bool load_png(const std::uint8_t* bytes, std::size_t size, ImageKind kind, PngImage& image, std::string& message) {
  char reason[PNG_MESSAGE_BYTES];
  if (!decode_png(bytes, size, kind, ARTFILE_PLANE_BYTES, image, reason)) {
    message = reason;
    return false;
  }
  message = png_side_problem(image);
  return message.empty();
}

bool encode_into(WebPicture& web, const PngImage& image) {
  PngBytes png{};
  char reason[PNG_MESSAGE_BYTES];
  if (!encode_png(image, png, reason)) {
    web.message = std::string("cannot make the PNG: ") + reason;
    return false;
  }
  web.output.assign(png.bytes, png.bytes + png.size);
  free_png_bytes(png);
  return true;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* web_status_text(int status) {
  return artfile_status_text(static_cast<artfile_status>(status));
}

// Opens a .ART file's first bytes, as many as a load consumes, as pixconv loads them; file_size
// is the whole file's, for the description. Null only when memory runs out; otherwise
// web_status says whether it opened.
EMSCRIPTEN_KEEPALIVE WebPicture* web_open_art(const std::uint8_t* bytes, std::size_t size, double file_size) {
  WebPicture* web = new_web_picture();
  if (web == nullptr || web->status != ARTFILE_OK) return web;
  const artfile_status status = artfile_decode(bytes, size, web->picture);
  if (status != ARTFILE_OK) return refuse(web, status, artfile_status_text(status));
  artfile_info info{};
  artfile_describe(bytes, size, &info);
  web->description = describe(info, file_size);
  prepare_view(*web);
  return web;
}

// Opens an indexed PNG, and its mask (an 8-bit greyscale PNG; null: none), as artkit frompng
// reads them.
EMSCRIPTEN_KEEPALIVE WebPicture* web_open_png(const std::uint8_t* bytes, std::size_t size,
                                              const std::uint8_t* mask_bytes, std::size_t mask_size) {
  WebPicture* web = new_web_picture();
  if (web == nullptr || web->status != ARTFILE_OK) return web;
  std::vector<std::uint8_t> samples(ARTFILE_PLANE_BYTES);
  std::vector<std::uint8_t> mask(ARTFILE_PLANE_BYTES);
  PngImage image{};
  image.samples = samples.data();
  PngImage mask_image{};
  mask_image.samples = mask.data();
  std::string message;
  if (!load_png(bytes, size, IMAGE_INDEXED, image, message)) return refuse(web, ARTFILE_BAD_ARGUMENT, message);
  if (mask_bytes != nullptr) {
    if (!load_png(mask_bytes, mask_size, IMAGE_GREY, mask_image, message)) {
      return refuse(web, ARTFILE_BAD_ARGUMENT, "mask: " + message);
    }
    if (mask_image.width != image.width || mask_image.height != image.height) {
      return refuse(web, ARTFILE_BAD_ARGUMENT,
                    "mask: " + std::to_string(mask_image.width) + " x " + std::to_string(mask_image.height) +
                        ", but the picture is " + std::to_string(image.width) + " x " + std::to_string(image.height));
    }
  }
  picture_of_png(image, mask_bytes != nullptr ? mask.data() : nullptr, *web->picture);
  char text[128];
  std::snprintf(text, sizeof text, "png_size: %zu\nwidth: %d\nheight: %d\nmask_plane: %s\n", size, web->picture->width,
                web->picture->height, mask_bytes != nullptr ? "yes" : "no");
  web->description = text;
  prepare_view(*web);
  return web;
}

EMSCRIPTEN_KEEPALIVE void web_close(WebPicture* web) {
  if (web == nullptr) return;
  artfile_picture_free(web->picture);
  delete web;
}

EMSCRIPTEN_KEEPALIVE int web_status(const WebPicture* web) { return web->status; }
EMSCRIPTEN_KEEPALIVE const char* web_message(const WebPicture* web) { return web->message.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* web_description(const WebPicture* web) { return web->description.c_str(); }
EMSCRIPTEN_KEEPALIVE int web_width(const WebPicture* web) { return web->picture->width; }
EMSCRIPTEN_KEEPALIVE int web_height(const WebPicture* web) { return web->picture->height; }
EMSCRIPTEN_KEEPALIVE int web_has_mask_plane(const WebPicture* web) { return web->picture->has_mask_plane; }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_pixels(const WebPicture* web) { return web->picture->pixels; }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_mask(const WebPicture* web) { return web->picture->mask; }
// The palette as held (0..63) and as shown (widened to 0..255), 256 x 3 bytes each.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_palette(const WebPicture* web) { return &web->picture->palette[0][0]; }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_widened_palette(const WebPicture* web) {
  return &web->widened_palette[0][0];
}
// The picture as topng --rgba makes it: 4 x width x height bytes.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_rgba(const WebPicture* web) { return web->rgba.data(); }

// Encodes the picture as a .ART file as pixconv writes it: mode 0 raw, 1 packed, 2 smallest.
// 0 on success, with the file in web_output; otherwise the status, with web_message.
EMSCRIPTEN_KEEPALIVE int web_encode_art(WebPicture* web, int mode) {
  web->output.resize(ARTFILE_MAX_FILE_BYTES);
  std::size_t size = 0;
  const artfile_status status =
      artfile_encode(web->picture, static_cast<artfile_mode>(mode), web->output.data(), web->output.size(), &size);
  web->output.resize(status == ARTFILE_OK ? size : 0);
  if (status != ARTFILE_OK) web->message = artfile_status_text(status);
  return status;
}

// Encodes the picture as a PNG as artkit topng does: indexed with all 256 entries, or RGBA.
// 0 on success, with the file in web_output; otherwise 1, with web_message.
EMSCRIPTEN_KEEPALIVE int web_encode_png(WebPicture* web, int rgba) {
  const artfile_picture& picture = *web->picture;
  if (pixel_count(picture) == 0) {
    web->message = std::to_string(picture.width) + " x " + std::to_string(picture.height) +
                   " has no pixels, and a PNG cannot be 0 wide or high";
    return 1;
  }
  if (rgba != 0) return encode_into(*web, png_image_of_picture(picture, IMAGE_RGBA, web->rgba.data())) ? 0 : 1;
  return encode_into(*web, png_image_of_picture(picture, IMAGE_INDEXED, picture.pixels)) ? 0 : 1;
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_output(const WebPicture* web) { return web->output.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t web_output_size(const WebPicture* web) { return web->output.size(); }

}  // extern "C"
