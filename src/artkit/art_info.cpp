#include "artkit/art_info.hpp"

#include <vector>

#include "art/art_layout.hpp"
#include "art/row_codec.hpp"

namespace {

// A byte of the file, or -1 past its end, as the reader sees it.
int byte_at(const std::uint8_t* bytes, std::size_t size, std::size_t offset) {
  return offset < size ? bytes[offset] : -1;
}

// Low byte first; a missing low byte adds -1 and only the low 8 bits of the high byte count.
std::int16_t int16_at(const std::uint8_t* bytes, std::size_t size, std::size_t offset) {
  const int low = byte_at(bytes, size, offset);
  const int high = byte_at(bytes, size, offset + 1) & 0xFF;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(low + 256 * high));
}

int count_palette_bytes_off_grid(const std::uint8_t* bytes, std::size_t size) {
  int count = 0;
  for (std::size_t i = HEADER_BYTES; i < ROWS_OFFSET && i < size; ++i) count += (bytes[i] & 3) != 0 ? 1 : 0;
  return count;
}

// rle_decode takes every byte left both when a row ends exactly at the end of the file and when
// the file runs out inside it. Given one byte more, only a row that ran out takes that byte too.
bool packed_row_runs_out(const std::uint8_t* packed, std::size_t available, std::uint8_t* row, std::size_t width) {
  std::vector<std::uint8_t> extended(packed, packed + available);
  extended.push_back(0);
  return rle_decode(extended.data(), extended.size(), row, width) > available;
}

// Steps over the rows of one plane from `position`. False when the file ends inside a row; that
// row is then in `end_row` and `position` is the end of the file.
bool walk_plane(const std::uint8_t* bytes, std::size_t size, std::size_t& position, bool compressed, std::size_t width,
                std::int32_t height, std::int32_t& end_row) {
  std::vector<std::uint8_t> row(width);
  for (std::int32_t r = 0; r < height; ++r) {
    const std::size_t available = size - position;
    bool runs_out = false;
    if (!compressed) {
      runs_out = available < width;
      position += runs_out ? available : width;
    } else {
      const std::size_t taken = rle_decode(bytes + position, available, row.data(), width);
      runs_out = taken == available && packed_row_runs_out(bytes + position, available, row.data(), width);
      position += taken;
    }
    if (runs_out) {
      end_row = r;
      return false;
    }
  }
  return true;
}

}  // namespace

ArtFileInfo describe_art_bytes(const std::uint8_t* bytes, std::size_t size) {
  ArtFileInfo info{};
  info.has_mask = byte_at(bytes, size, 1) != 0;
  info.width = int16_at(bytes, size, 2);
  info.height = int16_at(bytes, size, 4);
  info.pixels_compressed = byte_at(bytes, size, 6) != 0;
  info.mask_compressed = byte_at(bytes, size, 7) != 0;
  info.palette_bytes_off_grid = count_palette_bytes_off_grid(bytes, size);
  info.used_bytes = size;
  if (size < HEADER_BYTES) {
    info.end = ENDS_IN_HEADER;
    return info;
  }
  if (size < ROWS_OFFSET) {
    info.end = ENDS_IN_PALETTE;
    return info;
  }
  const bool has_rows = info.width >= 0 && info.height >= 0;
  const std::size_t width = has_rows ? static_cast<std::size_t>(info.width) : 0;
  const std::int32_t height = has_rows ? info.height : 0;
  std::size_t position = ROWS_OFFSET;
  const bool pixels_whole = walk_plane(bytes, size, position, info.pixels_compressed, width, height, info.end_row);
  info.pixel_plane_bytes = position - ROWS_OFFSET;
  if (!pixels_whole) {
    info.end = ENDS_IN_PIXEL_ROWS;
    return info;
  }
  if (info.has_mask) {
    const std::size_t mask_start = position;
    const bool mask_whole = walk_plane(bytes, size, position, info.mask_compressed, width, height, info.end_row);
    info.mask_plane_bytes = position - mask_start;
    if (!mask_whole) {
      info.end = ENDS_IN_MASK_ROWS;
      return info;
    }
  }
  info.end = ENDS_AFTER_LAST_ROW;
  info.used_bytes = position;
  return info;
}

std::string art_file_end_text(const ArtFileInfo& info) {
  switch (info.end) {
    case ENDS_AFTER_LAST_ROW: return "";
    case ENDS_IN_HEADER: return "in the header";
    case ENDS_IN_PALETTE: return "in the palette";
    case ENDS_IN_PIXEL_ROWS: return "in pixel row " + std::to_string(info.end_row);
    case ENDS_IN_MASK_ROWS: return "in mask row " + std::to_string(info.end_row);
  }
  return "";
}
