// The library's writing side: a caller's picture encoded into bytes, and the smallest choice.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "art_format.hpp"
#include "codec.hpp"
#include "internal.hpp"

namespace artfile {

bool picture_in_bounds(const artfile_picture& picture) {
  return size_in_bounds(picture.width, picture.height) && picture_area(picture) <= picture.plane_capacity &&
         (picture.pixels != nullptr || picture_area(picture) == 0);
}

std::size_t picture_area(const artfile_picture& picture) {
  return static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
}

bool planes_given(const artfile_picture& picture, bool has_mask) {
  return picture_in_bounds(picture) && (!has_mask || picture.mask != nullptr || picture_area(picture) == 0);
}

bool mask_plane_written(const artfile_picture& picture, std::uint32_t mask_plane) {
  if (!picture_in_bounds(picture)) return false;
  const std::size_t area = picture_area(picture);
  switch (mask_plane) {
    case ARTFILE_MASK_ALWAYS: return true;
    case ARTFILE_MASK_NONE: return false;
    default:
      if (picture.has_mask_plane != 0 && area < PLANE_BYTES) return true;
      return picture.mask != nullptr && area != 0 && std::memchr(picture.mask, 0, area) != nullptr;
  }
}

namespace {

std::size_t row_bytes(const artfile_picture& picture) { return static_cast<std::size_t>(picture.width); }

std::size_t row_count(const artfile_picture& picture) { return static_cast<std::size_t>(picture.height); }

// Low byte first; the bounds keep the value within 15 bits.
void put_int16(std::int32_t value, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(value & 0xFF);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

// Room left in out[0, capacity) after `size` bytes.
std::size_t room_after(std::size_t capacity, std::size_t size) { return size <= capacity ? capacity - size : 0; }

// Packs one plane's rows at out[size...): in place where there is room for the packer's
// 2 x width bytes, else through a scratch row. False when the plane does not fit; `size` grows
// by the plane's bytes all the same, so that the caller learns what it needs.
bool pack_plane(const std::uint8_t* plane, std::size_t width, std::size_t height, std::uint8_t* out,
                std::size_t capacity, std::size_t& size, bool& no_memory) {
  bool fits = true;
  std::uint8_t* scratch = nullptr;
  for (std::size_t r = 0; r < height; ++r) {
    const std::uint8_t* row = plane + r * width;
    if (fits && room_after(capacity, size) >= 2 * width) {
      size += rle_encode(row, width, out + size);
      continue;
    }
    const std::size_t packed = rle_packed_size(row, width);
    fits = fits && room_after(capacity, size) >= packed;
    if (fits) {
      if (scratch == nullptr) scratch = static_cast<std::uint8_t*>(std::malloc(2 * width));
      if (scratch == nullptr) {
        no_memory = true;
        return false;
      }
      rle_encode(row, width, scratch);
      std::memcpy(out + size, scratch, packed);
    }
    size += packed;
  }
  std::free(scratch);
  return fits;
}

// One plane, raw or packed, at out[size...); see pack_plane.
bool encode_plane(const std::uint8_t* plane, bool compressed, const artfile_picture& picture, std::uint8_t* out,
                  std::size_t capacity, std::size_t& size, bool& no_memory) {
  const std::size_t width = row_bytes(picture);
  const std::size_t height = row_count(picture);
  if (width == 0 || height == 0) return true;
  if (compressed) return pack_plane(plane, width, height, out, capacity, size, no_memory);
  const bool fits = room_after(capacity, size) >= width * height;
  if (fits) std::memcpy(out + size, plane, width * height);
  size += width * height;
  return fits;
}

}  // namespace

void encode_art_header(const artfile_picture& picture, bool has_mask, std::int16_t pixels_compressed,
                       std::int16_t mask_compressed, std::uint8_t* out) {
  out[0] = ART_MAGIC;
  out[1] = has_mask ? 1 : 0;
  put_int16(picture.width, out + 2);
  put_int16(picture.height, out + 4);
  out[6] = static_cast<std::uint8_t>(pixels_compressed & 0xFF);
  out[7] = static_cast<std::uint8_t>(mask_compressed & 0xFF);
  std::uint8_t* palette = out + HEADER_BYTES;
  for (const auto& entry : picture.palette) {
    for (const std::uint8_t component : entry) *palette++ = static_cast<std::uint8_t>(component * 4);
  }
}

artfile_status encode_art_bytes(const artfile_picture& picture, bool has_mask, std::int16_t pixels_compressed,
                                std::int16_t mask_compressed, std::uint8_t* out, std::size_t capacity,
                                std::size_t& size) {
  if (!planes_given(picture, has_mask)) return ARTFILE_BAD_ARGUMENT;
  if (out == nullptr) capacity = 0;
  if (capacity < ROWS_OFFSET) capacity = 0;  // nothing is written once something does not fit
  if (capacity != 0) encode_art_header(picture, has_mask, pixels_compressed, mask_compressed, out);
  size = ROWS_OFFSET;
  bool no_memory = false;
  bool fits =
      capacity != 0 && encode_plane(picture.pixels, pixels_compressed != 0, picture, out, capacity, size, no_memory);
  if (!fits && !no_memory) {  // go on only to learn the size needed
    capacity = 0;
    size = ROWS_OFFSET + static_cast<std::size_t>(plane_byte_count(picture, picture.pixels, pixels_compressed != 0));
  }
  if (has_mask && !no_memory) {
    fits = encode_plane(picture.mask, mask_compressed != 0, picture, out, capacity, size, no_memory) && fits;
  }
  if (no_memory) return ARTFILE_NO_MEMORY;
  return fits ? ARTFILE_OK : ARTFILE_NO_ROOM;
}

artfile_status encode_art_pieces(const artfile_picture& picture, bool has_mask, std::int16_t pixels_compressed,
                                 std::int16_t mask_compressed, std::uint8_t* out, std::size_t capacity,
                                 ArtPiece (&pieces)[MAX_ART_FILE_PIECES], std::size_t& count) {
  count = 0;
  if (!planes_given(picture, has_mask)) return ARTFILE_BAD_ARGUMENT;
  if (out == nullptr || capacity < ROWS_OFFSET) return ARTFILE_NO_ROOM;
  encode_art_header(picture, has_mask, pixels_compressed, mask_compressed, out);
  std::size_t size = ROWS_OFFSET;
  std::size_t stretch_start = 0;  // of the bytes in `out` that no piece holds yet
  const std::size_t width = row_bytes(picture);
  const std::size_t height = row_count(picture);
  bool no_memory = false;
  const auto add_plane = [&](const std::uint8_t* plane, bool compressed) {
    if (width == 0 || height == 0) return true;
    if (compressed) return pack_plane(plane, width, height, out, capacity, size, no_memory);
    if (size > stretch_start) pieces[count++] = {out + stretch_start, size - stretch_start};
    pieces[count++] = {plane, width * height};
    stretch_start = size;
    return true;
  };
  const bool fits =
      add_plane(picture.pixels, pixels_compressed != 0) && (!has_mask || add_plane(picture.mask, mask_compressed != 0));
  if (no_memory) return ARTFILE_NO_MEMORY;
  if (!fits) return ARTFILE_NO_ROOM;
  if (size > stretch_start) pieces[count++] = {out + stretch_start, size - stretch_start};
  return ARTFILE_OK;
}

namespace {

// Packs the plane at out[size...) and keeps it when it is strictly smaller than the raw plane, as
// the four trials choose; else puts the raw plane there. Rows are packed while the packed bytes
// stay within the raw ones so far; past that the rest is only counted, at a fraction of packing's
// cost, and packed after all only if the plane comes out smaller. out needs room for the raw
// plane and 2 x width bytes. Returns the plane's flag.
std::int16_t pack_or_copy_plane(const std::uint8_t* plane, std::size_t width, std::size_t height, std::uint8_t* out,
                                std::size_t& size) {
  const std::size_t raw = width * height;
  std::size_t packed = 0;
  std::size_t row = 0;
  for (; row < height && packed <= row * width; ++row)
    packed += rle_encode(plane + row * width, width, out + size + packed);
  std::size_t total = packed;
  for (std::size_t rest = row; rest < height && total < raw; ++rest)
    total += rle_packed_size(plane + rest * width, width);
  if (total >= raw) {
    if (raw != 0) std::memcpy(out + size, plane, raw);
    size += raw;
    return 0;
  }
  for (; row < height; ++row) packed += rle_encode(plane + row * width, width, out + size + packed);
  size += packed;
  return 1;
}

}  // namespace

artfile_status encode_smallest_art_bytes(const artfile_picture& picture, bool has_mask, std::uint8_t* out,
                                         std::size_t capacity, std::size_t& size) {
  if (!planes_given(picture, has_mask)) return ARTFILE_BAD_ARGUMENT;
  const std::size_t width = row_bytes(picture);
  const std::size_t height = row_count(picture);
  const std::size_t plane_room = width * height + 2 * width;
  if (out == nullptr || capacity < ROWS_OFFSET + (has_mask ? 2 : 1) * plane_room) {
    // Too little room to pack in place: count first, then write what the counts chose.
    std::int16_t pixels_compressed = 0;
    std::int16_t mask_compressed = 0;
    choose_smallest_planes(count_plane_bytes(picture, has_mask), pixels_compressed, mask_compressed);
    return encode_art_bytes(picture, has_mask, pixels_compressed, mask_compressed, out, capacity, size);
  }
  size = ROWS_OFFSET;
  const std::int16_t pixels_compressed = pack_or_copy_plane(picture.pixels, width, height, out, size);
  std::int16_t mask_compressed = 0;
  if (has_mask) mask_compressed = pack_or_copy_plane(picture.mask, width, height, out, size);
  encode_art_header(picture, has_mask, pixels_compressed, mask_compressed, out);
  return ARTFILE_OK;
}

std::int32_t plane_byte_count(const artfile_picture& picture, const std::uint8_t* plane, bool compressed) {
  const std::size_t width = row_bytes(picture);
  const std::size_t height = row_count(picture);
  if (!compressed) return static_cast<std::int32_t>(width * height);
  std::size_t count = 0;
  for (std::size_t r = 0; r < height; ++r) count += rle_packed_size(plane + r * width, width);
  return static_cast<std::int32_t>(count);
}

PlaneByteCounts count_plane_bytes(const artfile_picture& picture, bool has_mask) {
  PlaneByteCounts counts{};
  counts.pixels[0] = plane_byte_count(picture, picture.pixels, false);
  counts.pixels[1] = plane_byte_count(picture, picture.pixels, true);
  if (has_mask) {
    counts.mask[0] = plane_byte_count(picture, picture.mask, false);
    counts.mask[1] = plane_byte_count(picture, picture.mask, true);
  }
  return counts;
}

std::int32_t trial_byte_count(const PlaneByteCounts& counts, std::int16_t pixels_compressed,
                              std::int16_t mask_compressed) {
  return counts.pixels[pixels_compressed != 0 ? 1 : 0] + counts.mask[mask_compressed != 0 ? 1 : 0];
}

void choose_smallest_planes(const PlaneByteCounts& counts, std::int16_t& best_pixels, std::int16_t& best_mask) {
  std::int32_t best_count = 1000000;  // above any count: the first trial always wins it
  best_pixels = 0;
  best_mask = 0;
  for (std::int16_t pixels_compressed = 0; pixels_compressed <= 1; ++pixels_compressed) {
    for (std::int16_t mask_compressed = 0; mask_compressed <= 1; ++mask_compressed) {
      const std::int32_t count = trial_byte_count(counts, pixels_compressed, mask_compressed);
      if (count < best_count) {  // strictly fewer: ties go to the earlier trial, raw before packed
        best_count = count;
        best_pixels = pixels_compressed;
        best_mask = mask_compressed;
      }
    }
  }
}

}  // namespace artfile
