#include "conversions/png_io.hpp"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// libpng reports errors by longjmp back to the setjmp of the function that called it. The
// functions that call libpng hold only plain data, so that no destructor is ever skipped, and
// everything they change after setjmp lives in a PngSession that their caller owns.

namespace {

// The largest width or height the PNG format allows.
constexpr png_uint_32 LARGEST_PNG_SIDE = 0x7FFFFFFF;
// The largest chunk libpng may hold in memory: a palette needs 768 bytes, a tRNS chunk 256.
constexpr png_alloc_size_t LARGEST_KEPT_CHUNK = png_alloc_size_t{64} * 1024;
// How many ancillary chunks libpng may keep; every one but tRNS is skipped anyway.
constexpr png_uint_32 KEPT_CHUNKS = 16;
// The pass whose last row is the last one delivered: interlaced images end with pass 6, for
// every size, as libpng's progressive reader delivers them.
constexpr int LAST_INTERLACED_PASS = 6;

struct PngSession {
  PngBytes* output;  // encoding: the file being written
  PngImage* image;   // decoding: where the rows go
  ImageKind wanted;  // decoding: what the caller takes
  std::size_t capacity;
  bool refused;             // decoding: a sound PNG that the caller cannot take
  bool rows_complete;       // decoding: the last row has arrived
  bool input_ran_out;       // decoding: the bytes ended before the last row
  bool image_data_damaged;  // decoding: inflating the rows failed
  int bit_depth;            // decoding: of the rows as read
  int last_pass;
  std::size_t row_bytes;
  char message[PNG_MESSAGE_BYTES];
};

void on_png_error(png_structp png, png_const_charp text) {
  auto* session = static_cast<PngSession*>(png_get_error_ptr(png));
  std::snprintf(session->message, sizeof session->message, "%s", text);
  png_longjmp(png, 1);
}

// libpng's warnings, and the errors it counts as benign, are not shown: most concern nothing
// artkit keeps. Damaged image data, though, the progressive reader reports only as a benign
// error (and names any inflate fault a checksum mismatch): that one ends the decoding.
void on_png_warning(png_structp png, png_const_charp) {
  auto* session = static_cast<PngSession*>(png_get_error_ptr(png));
  if (session->row_bytes != 0 && !session->rows_complete) session->image_data_damaged = true;
}

void append_png_bytes(png_structp png, png_bytep data, std::size_t length) {
  PngBytes& output = *static_cast<PngSession*>(png_get_io_ptr(png))->output;
  if (length > output.capacity - output.size) {
    const std::size_t capacity = std::max(2 * output.capacity, output.size + length);
    auto* grown = static_cast<std::uint8_t*>(std::realloc(output.bytes, capacity));
    if (grown == nullptr) png_error(png, "out of memory");
    output.bytes = grown;
    output.capacity = capacity;
  }
  std::memcpy(output.bytes + output.size, data, length);
  output.size += length;
}

void flush_png_bytes(png_structp) {}

int colour_type_of(ImageKind kind) {
  switch (kind) {
    case IMAGE_INDEXED: return PNG_COLOR_TYPE_PALETTE;
    case IMAGE_GREY: return PNG_COLOR_TYPE_GRAY;
    case IMAGE_RGBA: return PNG_COLOR_TYPE_RGB_ALPHA;
    case IMAGE_ANY: break;  // not a kind that is written
  }
  return PNG_COLOR_TYPE_GRAY;
}

std::size_t bytes_per_pixel(ImageKind kind) { return kind == IMAGE_RGBA ? 4 : 1; }

bool run_encode(const PngImage& image, PngSession& session) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &session, on_png_error, on_png_warning);
  png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(session.message, sizeof session.message, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &session, append_png_bytes, flush_png_bytes);
  png_set_IHDR(png, info, image.width, image.height, 8, colour_type_of(image.kind), PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[PNG_PALETTE_ENTRIES];
  if (image.kind == IMAGE_INDEXED) {
    for (std::size_t i = 0; i < PNG_PALETTE_ENTRIES; ++i) {
      palette[i] = {image.palette[i][0], image.palette[i][1], image.palette[i][2]};
    }
    png_set_PLTE(png, info, palette, static_cast<int>(PNG_PALETTE_ENTRIES));
  }
  png_write_info(png, info);
  const std::size_t row_bytes = image.width * bytes_per_pixel(image.kind);
  for (std::uint32_t y = 0; y < image.height; ++y) png_write_row(png, image.samples + y * row_bytes);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

const char* colour_type_name(int colour_type) {
  switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY: return "a greyscale";
    case PNG_COLOR_TYPE_PALETTE: return "an indexed";
    case PNG_COLOR_TYPE_RGB: return "a truecolour";
    case PNG_COLOR_TYPE_GRAY_ALPHA: return "a greyscale-and-alpha";
    case PNG_COLOR_TYPE_RGB_ALPHA: return "a truecolour-and-alpha";
  }
  return "an unknown";
}

// Fills the message and returns false when the header is not one the caller can take.
bool check_header(png_uint_32 width, png_uint_32 height, int bit_depth, int colour_type, ImageKind wanted,
                  std::size_t capacity, PngSession& session) {
  const bool kind_fits = wanted == IMAGE_ANY       ? true
                         : wanted == IMAGE_INDEXED ? colour_type == PNG_COLOR_TYPE_PALETTE
                                                   : colour_type == PNG_COLOR_TYPE_GRAY && bit_depth == 8;
  session.refused = true;
  if (!kind_fits && wanted == IMAGE_INDEXED) {
    std::snprintf(session.message, sizeof session.message,
                  "%s PNG, not an indexed one: colours are never reduced; --palette REF maps them to REF's entries",
                  colour_type_name(colour_type));
    return false;
  }
  if (!kind_fits && colour_type == PNG_COLOR_TYPE_GRAY) {
    std::snprintf(session.message, sizeof session.message, "a %d-bit greyscale PNG, not an 8-bit one", bit_depth);
    return false;
  }
  if (!kind_fits) {
    std::snprintf(session.message, sizeof session.message, "%s PNG, not an 8-bit greyscale one",
                  colour_type_name(colour_type));
    return false;
  }
  const auto pixels = static_cast<unsigned long long>(width) * height;
  if (pixels > capacity) {
    std::snprintf(session.message, sizeof session.message, "%lu x %lu is %llu pixels, more than %zu",
                  static_cast<unsigned long>(width), static_cast<unsigned long>(height), pixels, capacity);
    return false;
  }
  session.refused = false;
  return true;
}

// For IMAGE_ANY: rows of RGBA at the PNG's own depth, 8 bits for fewer (grey levels by bit
// replication), a tRNS colour as alpha 0 and full alpha where the PNG has no alpha channel.
void expand_to_rgba(png_structp png, png_infop info, int colour_type, PngImage& image) {
  image.kind = IMAGE_RGBA;
  image.has_transparency = (colour_type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  png_set_expand(png);
  if ((colour_type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  if (!image.has_transparency) png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
  image.depth = png_get_bit_depth(png, info) == 16 ? 16 : 8;
}

// Progressive reading: called once the chunks before the image data are read.
void on_png_header(png_structp png, png_infop info) {
  auto* session = static_cast<PngSession*>(png_get_progressive_ptr(png));
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bit_depth = 0;
  int colour_type = 0;
  int interlace = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &colour_type, &interlace, nullptr, nullptr);
  if (!check_header(width, height, bit_depth, colour_type, session->wanted, session->capacity, *session)) {
    png_longjmp(png, 1);
  }
  PngImage& image = *session->image;
  image.kind = colour_type == PNG_COLOR_TYPE_PALETTE ? IMAGE_INDEXED : session->wanted;
  if (image.kind == IMAGE_ANY) expand_to_rgba(png, info, colour_type, image);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  session->bit_depth = image.kind == IMAGE_INDEXED ? bit_depth : 8;
  session->row_bytes = png_get_rowbytes(png, info);
  session->last_pass = interlace == PNG_INTERLACE_NONE ? 0 : LAST_INTERLACED_PASS;
  session->image->width = width;
  session->image->height = height;
}

// Progressive reading: each row of each pass, null where the pass brings nothing new.
void on_png_row(png_structp png, png_bytep row, png_uint_32 row_number, int pass) {
  auto* session = static_cast<PngSession*>(png_get_progressive_ptr(png));
  const PngImage& image = *session->image;
  if (row_number >= image.height) return;
  png_progressive_combine_row(png, image.samples + row_number * session->row_bytes, row);
  if (row_number + 1 == image.height && pass == session->last_pass) session->rows_complete = true;
}

// The bytes from `position` to the end of the chunk that starts there; false when the input ends
// before that.
bool chunk_extent(const std::uint8_t* bytes, std::size_t size, std::size_t position, std::size_t& extent) {
  const std::size_t left = size - position;
  constexpr std::size_t CHUNK_OVERHEAD = 12;  // length, type and CRC
  extent = left;
  if (left < CHUNK_OVERHEAD) return false;
  const std::uint32_t length = png_get_uint_32(bytes + position);
  if (length > left - CHUNK_OVERHEAD) return false;
  extent = length + CHUNK_OVERHEAD;
  return true;
}

void limit_png_reading(png_structp png) {
  png_set_user_limits(png, LARGEST_PNG_SIDE, LARGEST_PNG_SIDE);  // sizes are judged with a clear message
  png_set_chunk_malloc_max(png, LARGEST_KEPT_CHUNK);
  png_set_chunk_cache_max(png, KEPT_CHUNKS);
  // Every ancillary chunk libpng knows but tRNS, and every chunk it does not know, is skipped.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
}

// The palette with each entry's alpha (tRNS), 255 where the PNG gives none.
void take_palette(png_structp png, png_infop info, PngImage& image) {
  std::memset(image.palette_alpha, 0xFF, sizeof image.palette_alpha);
  png_colorp palette = nullptr;
  int palette_entries = 0;
  if (png_get_PLTE(png, info, &palette, &palette_entries) != 0) {
    image.palette_entries = std::min(palette_entries, static_cast<int>(PNG_PALETTE_ENTRIES));
    for (int i = 0; i < image.palette_entries; ++i) {
      image.palette[i][0] = palette[i].red;
      image.palette[i][1] = palette[i].green;
      image.palette[i][2] = palette[i].blue;
    }
  }
  png_bytep alpha = nullptr;
  int alpha_entries = 0;
  if (image.kind == IMAGE_INDEXED && png_get_tRNS(png, info, &alpha, &alpha_entries, nullptr) != 0) {
    image.has_transparency = true;
    for (int i = 0; i < alpha_entries && i < static_cast<int>(PNG_PALETTE_ENTRIES); ++i) {
      image.palette_alpha[i] = alpha[i];
    }
  }
}

// Feeds libpng's progressive reader one whole chunk at a time, so that each chunk's CRC is
// checked before the next is given, and stops after the chunk that completes the last row:
// surplus image data in later chunks is never inflated. Rows arrive in image.samples, each index
// or grey level in bit_depth bits, row_bytes apart.
bool run_decode(const std::uint8_t* bytes, std::size_t size, PngSession& session) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &session, on_png_error, on_png_warning);
  png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::snprintf(session.message, sizeof session.message, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  limit_png_reading(png);
  png_set_progressive_read_fn(png, &session, on_png_header, on_png_row, nullptr);
  constexpr std::size_t SIGNATURE_BYTES = 8;
  png_process_data(png, info, const_cast<png_bytep>(bytes), SIGNATURE_BYTES);
  for (std::size_t position = SIGNATURE_BYTES;
       position < size && !session.rows_complete && !session.image_data_damaged;) {
    std::size_t extent = 0;
    session.input_ran_out = !chunk_extent(bytes, size, position, extent);
    png_process_data(png, info, const_cast<png_bytep>(bytes + position), extent);
    position += extent;
  }
  // Rows that complete in a chunk cut short do not count: its CRC is never checked.
  const bool decoded = session.rows_complete && !session.input_ran_out;
  if (decoded) take_palette(png, info, *session.image);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!decoded && session.image_data_damaged) {
    std::snprintf(session.message, sizeof session.message, "IDAT: damaged compressed data");
    return false;
  }
  session.input_ran_out = !decoded;
  return decoded;
}

// Widens rows of 1, 2 or 4 bits a pixel, row_bytes apart, to one byte a pixel, values unchanged.
void widen_packed_rows(PngImage& image, int bit_depth, std::size_t row_bytes) {
  const std::vector<std::uint8_t> packed(image.samples, image.samples + row_bytes * image.height);
  const auto depth = static_cast<unsigned>(bit_depth);
  const unsigned per_byte = 8 / depth;
  const unsigned value_mask = (1u << depth) - 1;
  std::uint8_t* out = image.samples;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = packed.data() + y * row_bytes;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const unsigned shift = 8 - depth * (x % per_byte + 1);  // the leftmost pixel is in the high bits
      *out++ = static_cast<std::uint8_t>((row[x / per_byte] >> shift) & value_mask);
    }
  }
}

}  // namespace

bool encode_png(const PngImage& image, PngBytes& png, char (&message)[PNG_MESSAGE_BYTES]) {
  png = {nullptr, 0, 0};
  PngSession session{};
  session.output = &png;
  if (run_encode(image, session)) return true;
  free_png_bytes(png);
  std::memcpy(message, session.message, sizeof message);
  return false;
}

void free_png_bytes(PngBytes& png) {
  std::free(png.bytes);
  png = {nullptr, 0, 0};
}

bool decode_png(const std::uint8_t* bytes, std::size_t size, ImageKind wanted, std::size_t capacity, PngImage& image,
                char (&message)[PNG_MESSAGE_BYTES], std::size_t file_limit) {
  image.kind = wanted;
  image.width = 0;
  image.height = 0;
  image.has_transparency = false;
  image.palette_entries = 0;
  image.depth = 8;
  std::memset(image.palette, 0, sizeof image.palette);
  if (size < 8 || png_sig_cmp(bytes, 0, 8) != 0) {
    const bool signature_cut_short = size > 0 && size < 8 && png_sig_cmp(bytes, 0, size) == 0;
    std::snprintf(message, sizeof message, signature_cut_short ? "the PNG file ends early" : "not a PNG file");
    return false;
  }
  if (size > file_limit) {
    std::snprintf(message, sizeof message, "the PNG file is over %zu bytes, more than a picture of %zu pixels needs",
                  file_limit, capacity);
    return false;
  }
  PngSession session{};
  session.image = &image;
  session.wanted = wanted;
  session.capacity = capacity;
  if (!run_decode(bytes, size, session)) {
    if (session.input_ran_out) {
      std::snprintf(message, sizeof message, "the PNG file ends early");
    } else if (session.refused) {
      std::memcpy(message, session.message, sizeof message);
    } else {
      std::snprintf(message, sizeof message, "damaged PNG: %.160s", session.message);
    }
    return false;
  }
  if (session.bit_depth < 8) widen_packed_rows(image, session.bit_depth, session.row_bytes);
  return true;
}
