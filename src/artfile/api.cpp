// The C API: argument checks, status texts and struct sizes around the library's reading and writing.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "art_format.hpp"
#include "artfile.h"
#include "codec.hpp"
#include "internal.hpp"

using namespace artfile;

// The C header's public constants must equal the format's own, so a change on one side fails to
// compile instead of mismatching buffer sizes.
static_assert(ARTFILE_PALETTE_ENTRIES == PALETTE_ENTRIES);
static_assert(ARTFILE_MAX_PIXELS == PLANE_BYTES);
static_assert(ARTFILE_MAX_SIDE == MAX_SIDE);
static_assert(ARTFILE_HEADER_BYTES == HEADER_BYTES);
static_assert(ARTFILE_MAX_FILE_BYTES == MAX_ART_FILE_BYTES);
static_assert(sizeof(artfile_picture{}.palette) == PALETTE_BYTES);

namespace {

constexpr const char* VERSION_TEXT = "2.0.0";
static_assert(ARTFILE_VERSION_MAJOR == 2 && ARTFILE_VERSION_MINOR == 0 && ARTFILE_VERSION_PATCH == 0,
              "VERSION_TEXT follows the version macros");

// A caller's struct of at least this version's size.
template <class Struct>
bool sized(const Struct* fields) {
  // A struct smaller than this build's is refused, so it is never written past. A larger one is
  // accepted.
  return fields != nullptr && fields->struct_size >= sizeof(Struct);
}

// Planes may be null only where they hold nothing.
bool holds_planes(const artfile_picture* picture) {
  return sized(picture) && ((picture->pixels != nullptr && picture->mask != nullptr) || picture->plane_capacity == 0);
}

// A null buffer is accepted only with a size of 0.
bool bytes_given(const uint8_t* bytes, size_t size) { return bytes != nullptr || size == 0; }

// The flag a plane gets: its storage, or the smaller of its two forms (ties to raw, as for a plane
// that is not written, null here). The header carries both flags either way.
std::int16_t plane_flag(const artfile_picture& picture, const std::uint8_t* plane, std::uint32_t storage) {
  // An explicit choice wins without measuring: ARTFILE_STORE_PACKED gives 1, and any other storage
  // but smallest gives 0.
  if (storage != ARTFILE_STORE_SMALLEST) return storage == ARTFILE_STORE_PACKED ? 1 : 0;
  if (plane == nullptr) return 0;
  // Strict less-than sends ties to raw, so a plane whose packed size equals its raw size is stored
  // raw.
  return plane_byte_count(picture, plane, true) < plane_byte_count(picture, plane, false) ? 1 : 0;
}

bool options_known(const artfile_encode_options& options) {
  // Any value above the last known one for its field, ARTFILE_STORE_SMALLEST or ARTFILE_MASK_NONE,
  // is refused as unknown.
  return options.pixels_storage <= ARTFILE_STORE_SMALLEST && options.mask_storage <= ARTFILE_STORE_SMALLEST &&
         options.mask_plane <= ARTFILE_MASK_NONE;
}

// A decoded picture's rows as colours, row y at out + y x stride. Each pixel is one 4-byte copy
// from a table of the widened entries (opaque, or with alpha 0 where the mask is 0); in RGB rows
// the copy's fourth byte is the next pixel's, overwritten by it, so the last pixel copies 3.
void write_colours(const artfile_picture& picture, bool with_alpha, std::uint8_t* out, std::size_t stride) {
  // The table is built once per call, 2 x 256 x 4 = 2048 bytes, so each pixel costs a lookup and a
  // copy.
  std::uint8_t widened[2][PALETTE_ENTRIES][4];  // [mask byte != 0][index]
  for (std::size_t i = 0; i < PALETTE_ENTRIES; ++i) {
    for (std::size_t c = 0; c < 3; ++c) {
      widened[0][i][c] = widened[1][i][c] = artfile_widen_component(picture.palette[i][c]);
    }
    widened[0][i][3] = 0;
    widened[1][i][3] = 255;
  }
  const auto width = static_cast<std::size_t>(picture.width);
  // A zero width skips every row, which keeps the last-pixel copy below from indexing at width - 1
  // wrapped round.
  for (std::size_t y = 0; y < static_cast<std::size_t>(picture.height) && width != 0; ++y) {
    const std::uint8_t* pixels = picture.pixels + y * width;
    const std::uint8_t* mask = picture.mask + y * width;
    std::uint8_t* row = out + y * stride;
    if (with_alpha) {
      for (std::size_t x = 0; x < width; ++x) std::memcpy(row + 4 * x, widened[mask[x] != 0 ? 1 : 0][pixels[x]], 4);
    } else {
      // For a width of 2, four bytes land at offset 0 and then three at offset 3, ending exactly
      // at the row's 6 bytes.
      for (std::size_t x = 0; x + 1 < width; ++x) std::memcpy(row + 3 * x, widened[1][pixels[x]], 4);
      std::memcpy(row + 3 * (width - 1), widened[1][pixels[width - 1]], 3);
    }
  }
}

// The block artfile_picture_new hands out: the picture, then its two planes.
struct PictureBlock {
  artfile_picture picture;
  // The planes share the picture's allocation: pixels start at planes[0] and the mask at
  // planes[area].
  std::uint8_t planes[];
};

}  // namespace

extern "C" {

// Any value not listed gets "Unknown status" rather than null, so the result can always be
// printed.
const char* artfile_status_text(artfile_status status) {
  switch (status) {
    case ARTFILE_OK: return "OK";
    case ARTFILE_NOT_ART: return "Not an .ART file";
    case ARTFILE_BAD_SIZE: return "Picture size outside the format's bounds";
    case ARTFILE_NO_MEMORY: return "Out of memory";
    case ARTFILE_BAD_ARGUMENT: return "Invalid argument";
    case ARTFILE_NO_ROOM: return "Output buffer too small";
    case ARTFILE_OUTSIDE_PALETTE: return "Colours outside the palette";
    default: return "Unknown status";
  }
}

const char* artfile_version(void) { return VERSION_TEXT; }

uint32_t artfile_version_number(void) { return ARTFILE_VERSION_NUMBER; }

// 0 for an unknown kind, so a caller can tell that this build does not know the struct.
size_t artfile_struct_size(uint32_t kind) {
  switch (kind) {
    case ARTFILE_STRUCT_PICTURE: return sizeof(artfile_picture);
    case ARTFILE_STRUCT_HEADER: return sizeof(artfile_header);
    case ARTFILE_STRUCT_INFO: return sizeof(artfile_info);
    case ARTFILE_STRUCT_ENCODE_OPTIONS: return sizeof(artfile_encode_options);
    case ARTFILE_STRUCT_RGBA_IMAGE: return sizeof(artfile_rgba_image);
    case ARTFILE_STRUCT_REFERENCE: return sizeof(artfile_reference);
    case ARTFILE_STRUCT_MAP_REPORT: return sizeof(artfile_map_report);
    default: return 0;
  }
}

artfile_picture* artfile_picture_new(int32_t width, int32_t height) {
  // Sizes out of bounds give null, as does a failed allocation. A 0 x N picture still gets a
  // block, with planes of zero bytes.
  if (!size_in_bounds(width, height)) return nullptr;
  const std::size_t area = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // A 320 x 200 picture takes sizeof(PictureBlock) + 128000 bytes. area is at most PLANE_BYTES, so
  // the sum cannot overflow.
  auto* block = static_cast<PictureBlock*>(std::malloc(sizeof(PictureBlock) + 2 * area));
  if (block == nullptr) return nullptr;
  artfile_picture& picture = block->picture;
  std::memset(&picture, 0, sizeof picture);
  picture.struct_size = sizeof picture;
  picture.width = width;
  picture.height = height;
  picture.plane_capacity = static_cast<std::uint32_t>(area);
  picture.pixels = block->planes;
  picture.mask = block->planes + area;
  std::memset(picture.pixels, 0, area);
  // A new picture starts as index 0 everywhere, fully opaque under its mask.
  std::memset(picture.mask, 1, area);
  return &picture;
}

void artfile_picture_free(artfile_picture* picture) {
  // The picture is the block's first member, so its address is the block's.
  std::free(picture);
}

artfile_status artfile_read_header(const uint8_t* bytes, size_t size, artfile_header* header) {
  if (!sized(header) || !bytes_given(bytes, size)) return ARTFILE_BAD_ARGUMENT;
  clear_keeping_size(*header);
  return read_art_header(bytes, size, *header);
}

artfile_status artfile_decode(const uint8_t* bytes, size_t size, artfile_picture* picture, artfile_info* info) {
  if (!bytes_given(bytes, size) || (picture != nullptr && !holds_planes(picture)) ||
      (info != nullptr && !sized(info))) {
    return ARTFILE_BAD_ARGUMENT;
  }
  // With both outputs the decode also fills info, and with only a picture it decodes alone. With
  // neither, the bytes are still walked into a local info, so the status still says whether the
  // file is valid.
  if (picture != nullptr && info != nullptr) return decode_described_art_bytes(bytes, size, *picture, *info);
  if (picture != nullptr) {
    std::size_t consumed = 0;
    return decode_art_bytes(bytes, size, *picture, consumed);
  }
  artfile_info walked{};
  walked.struct_size = sizeof walked;
  return describe_art_bytes(bytes, size, info != nullptr ? *info : walked);
}

artfile_status artfile_decode_pixels(const uint8_t* bytes, size_t size, uint32_t format, uint8_t* out, size_t stride,
                                     size_t capacity) {
  if (!bytes_given(bytes, size) || (format != ARTFILE_RGBA8 && format != ARTFILE_RGB8)) return ARTFILE_BAD_ARGUMENT;
  artfile_header header{};
  header.struct_size = sizeof header;
  if (const artfile_status status = read_art_header(bytes, size, header); status != ARTFILE_OK) return status;
  const bool with_alpha = format == ARTFILE_RGBA8;
  // RGB has nowhere to carry transparency, so a file with a mask must be asked for as RGBA8.
  if (!with_alpha && header.has_mask != 0) return ARTFILE_BAD_ARGUMENT;
  const auto width = static_cast<std::size_t>(header.width);
  const auto height = static_cast<std::size_t>(header.height);
  const std::size_t row_bytes = width * (with_alpha ? 4 : 3);
  if (stride < row_bytes) return ARTFILE_BAD_ARGUMENT;
  // The last row's end, in a form that cannot wrap whatever the stride.
  if (height > 1 && stride > (SIZE_MAX - row_bytes) / (height - 1)) return ARTFILE_NO_ROOM;
  // For 3 rows of 10 RGBA pixels with a stride of 48, needed is 2 x 48 + 40 = 136. No padding is
  // needed after the last row.
  const std::size_t needed = height == 0 ? 0 : (height - 1) * stride + row_bytes;
  // A null `out` passes only when nothing would be written.
  if (needed > capacity || (needed != 0 && out == nullptr)) return ARTFILE_NO_ROOM;
  // The decode goes into a temporary picture of the header's size, freed after it whether it
  // succeeded or failed. `out` is written only on success.
  artfile_picture* picture = artfile_picture_new(header.width, header.height);
  if (picture == nullptr) return ARTFILE_NO_MEMORY;
  std::size_t consumed = 0;
  const artfile_status status = decode_art_bytes(bytes, size, *picture, consumed);
  if (status == ARTFILE_OK) write_colours(*picture, with_alpha, out, stride);
  artfile_picture_free(picture);
  return status;
}

artfile_status artfile_encode(const artfile_picture* picture, const artfile_encode_options* options, uint8_t* out,
                              size_t capacity, size_t* size) {
  // Null options mean the smallest form for both planes and the mask plane chosen automatically.
  artfile_encode_options defaults{sizeof defaults, ARTFILE_STORE_SMALLEST, ARTFILE_STORE_SMALLEST, ARTFILE_MASK_AUTO};
  if (options == nullptr) options = &defaults;
  if (!sized(picture) || !sized(options) || !options_known(*options) || size == nullptr ||
      !bytes_given(out, capacity)) {
    return ARTFILE_BAD_ARGUMENT;
  }
  const bool has_mask = mask_plane_written(*picture, options->mask_plane);
  // planes_given is asked only after the mask choice, since whether the mask plane is needed
  // depends on it.
  if (!planes_given(*picture, has_mask)) return ARTFILE_BAD_ARGUMENT;
  // When both planes are on smallest, a dedicated encode chooses their forms. Otherwise each flag
  // is fixed first, and a mask that is not written passes null, so its flag is 0 unless PACKED is
  // asked for.
  if (options->pixels_storage == ARTFILE_STORE_SMALLEST && options->mask_storage == ARTFILE_STORE_SMALLEST)
    return encode_smallest_art_bytes(*picture, has_mask, out, capacity, *size);
  const std::int16_t pixels_flag = plane_flag(*picture, picture->pixels, options->pixels_storage);
  const std::int16_t mask_flag = plane_flag(*picture, has_mask ? picture->mask : nullptr, options->mask_storage);
  return encode_art_bytes(*picture, has_mask, pixels_flag, mask_flag, out, capacity, *size);
}

}  // extern "C"
