// The library's reading side: a file's bytes decoded into a caller's picture, or described.
#include <algorithm>
#include <cstring>

#include "art_format.hpp"
#include "codec.hpp"
#include "internal.hpp"

namespace artfile {

namespace {

// The file's bytes read front to back; past the end every byte reads as -1, as at end of file.
struct ByteCursor {
  const std::uint8_t* bytes;
  std::size_t size;
  std::size_t position;
  int next() { return position < size ? bytes[position++] : -1; }
  std::size_t left() const { return size - position; }
};

// Low byte first. A missing low byte adds -1; of the high byte only its low 8 bits count.
std::int16_t next_int16(ByteCursor& file) {
  const int low = file.next();
  const int high = file.next() & 0xFF;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(low + 256 * high));
}

struct ArtHeader {
  bool has_mask;
  std::int16_t width;
  std::int16_t height;
  bool pixels_compressed;
  bool mask_compressed;
};

// Reads the header up to the size test; false with the status when the file is refused there.
artfile_status read_header(ByteCursor& file, ArtHeader& header) {
  if (file.next() != ART_MAGIC) return ARTFILE_NOT_ART;
  header.has_mask = file.next() != 0;
  header.width = next_int16(file);
  header.height = next_int16(file);
  if (!size_in_bounds(header.width, header.height)) return ARTFILE_BAD_SIZE;
  header.pixels_compressed = file.next() != 0;
  header.mask_compressed = file.next() != 0;
  return ARTFILE_OK;
}

// The bytes one packed row takes from `items`, read by the decoder's rule; `whole` is false when
// the row runs out of bytes first (all of `available` is then taken).
std::size_t packed_row_bytes(const std::uint8_t* items, std::size_t available, std::size_t width, bool& whole) {
  std::size_t in = 0;
  std::size_t produced = 0;
  while (produced < width) {
    if (in == available) {
      whole = false;
      return in;
    }
    const std::uint8_t item = items[in++];
    if (item < 0x80) {
      ++produced;
      continue;
    }
    if (in == available) {  // the value byte is missing
      whole = false;
      return in;
    }
    ++in;
    produced += static_cast<std::size_t>(item - RUN_BIAS);
  }
  whole = true;
  return in;
}

// Where a plane's bytes ran out: the first row cut short, as the description reports it.
struct PlaneEnd {
  bool whole = true;
  std::int32_t end_row = 0;
  void cut_at(std::size_t row) {
    if (!whole) return;
    whole = false;
    end_row = static_cast<std::int32_t>(row);
  }
};

// Decodes one plane's rows straight into `plane`. A raw row cut short keeps, past the bytes that
// were there, what the previous row decoded (of either plane) holds at the same positions, or 0
// for the very first row: a load through one reused row buffer gives exactly that. `in_place`: a
// whole raw plane's rows are in `plane` already, and the file's bytes have a gap where they were.
void decode_plane(ByteCursor& file, bool compressed, bool in_place, std::size_t width, std::size_t height,
                  std::uint8_t* plane, const std::uint8_t*& previous_row, PlaneEnd& end) {
  if (width == 0 || height == 0) return;
  if (!compressed && file.left() >= width * height) {  // the whole plane is there: one copy
    if (!in_place) std::memcpy(plane, file.bytes + file.position, width * height);
    file.position += width * height;
    previous_row = plane + width * (height - 1);
    return;
  }
  for (std::size_t r = 0; r < height; ++r) {
    std::uint8_t* row = plane + r * width;
    if (compressed) {
      const std::uint8_t* items = file.bytes + file.position;
      const std::size_t available = file.left();
      file.position += rle_decode(items, available, row, width);
      // Only a row that took every byte left can have run short; walk just that one again.
      bool whole = true;
      if (file.left() == 0 && end.whole) packed_row_bytes(items, available, width, whole);
      if (!whole) end.cut_at(r);
    } else {
      const std::size_t got = std::min(width, file.left());
      std::memcpy(row, file.bytes + file.position, got);
      file.position += got;
      if (got < width) end.cut_at(r);
      if (previous_row != nullptr) {
        std::memcpy(row + got, previous_row + got, width - got);
      } else {
        std::memset(row + got, 0, width - got);
      }
    }
    previous_row = row;
  }
}

// Where each plane's rows end in the file, and whether they were all there.
struct PlanesRead {
  std::size_t pixels_end = ROWS_OFFSET;
  std::size_t mask_end = ROWS_OFFSET;
  PlaneEnd pixels;
  PlaneEnd mask;
};

artfile_status decode_planes(const std::uint8_t* bytes, std::size_t size, artfile_picture& picture, PlanesRead& read,
                             RawPlanesInPlace in_place = {}) {
  ByteCursor file{bytes, std::min(size, MAX_ART_FILE_BYTES), 0};
  ArtHeader header{};
  if (const artfile_status status = read_header(file, header); status != ARTFILE_OK) return status;
  const auto width = static_cast<std::size_t>(header.width);
  const auto height = static_cast<std::size_t>(header.height);
  const std::size_t area = width * height;
  if (picture.plane_capacity < area) return ARTFILE_NO_ROOM;
  for (auto& entry : picture.palette) {
    for (auto& component : entry) component = static_cast<std::uint8_t>(file.next() / 4);
  }
  const std::uint8_t* previous_row = nullptr;
  decode_plane(file, header.pixels_compressed, in_place.pixels, width, height, picture.pixels, previous_row,
               read.pixels);
  read.pixels_end = file.position;
  if (header.has_mask) {
    decode_plane(file, header.mask_compressed, in_place.mask, width, height, picture.mask, previous_row, read.mask);
  } else if (area != 0) {
    std::memset(picture.mask, 1, area);
  }
  read.mask_end = file.position;
  picture.width = header.width;
  picture.height = header.height;
  picture.has_mask_plane = header.has_mask ? 1U : 0U;
  return ARTFILE_OK;
}

}  // namespace

artfile_status decode_art_bytes(const std::uint8_t* bytes, std::size_t size, artfile_picture& picture,
                                std::size_t& consumed) {
  return decode_art_bytes(bytes, size, picture, consumed, RawPlanesInPlace{});
}

artfile_status decode_art_bytes(const std::uint8_t* bytes, std::size_t size, artfile_picture& picture,
                                std::size_t& consumed, RawPlanesInPlace in_place) {
  PlanesRead read;
  const artfile_status status = decode_planes(bytes, size, picture, read, in_place);
  if (status == ARTFILE_OK) consumed = read.mask_end;
  return status;
}

RawPlanesInPlace raw_planes_at_known_offsets(const std::uint8_t* header, std::size_t& area) {
  ByteCursor file{header, HEADER_BYTES, 0};
  ArtHeader fields{};
  area = 0;
  if (read_header(file, fields) != ARTFILE_OK || fields.pixels_compressed) return {};
  area = static_cast<std::size_t>(fields.width) * static_cast<std::size_t>(fields.height);
  return {true, fields.has_mask && !fields.mask_compressed};
}

artfile_status read_art_header(const std::uint8_t* bytes, std::size_t size, artfile_header& header) {
  ByteCursor file{bytes, size, 0};
  ArtHeader fields{};
  const artfile_status status = read_header(file, fields);
  file.position = 1;  // the fields are described whatever the status
  header.has_mask = file.next() != 0 ? 1U : 0U;
  header.width = next_int16(file);
  header.height = next_int16(file);
  header.pixels_packed = file.next() != 0 ? 1U : 0U;
  header.mask_packed = file.next() != 0 ? 1U : 0U;
  const bool refused_for_good =
      (status == ARTFILE_NOT_ART && size >= 1) || (status == ARTFILE_BAD_SIZE && size >= HEADER_BYTES - 2);
  header.settled = size >= HEADER_BYTES || refused_for_good ? 1U : 0U;
  return status;
}

namespace {

// Steps over the rows of one plane from file.position. False when the file ends inside a row;
// that row is then in `end_row` and the position is the end of the file.
bool walk_plane(ByteCursor& file, bool compressed, std::size_t width, std::size_t height, std::int32_t& end_row) {
  for (std::size_t r = 0; r < height; ++r) {
    bool whole = true;
    if (!compressed) {
      whole = file.left() >= width;
      file.position += std::min(width, file.left());
    } else {
      file.position += packed_row_bytes(file.bytes + file.position, file.left(), width, whole);
    }
    if (!whole) {
      end_row = static_cast<std::int32_t>(r);
      return false;
    }
  }
  return true;
}

std::uint32_t count_palette_bytes_off_grid(const std::uint8_t* bytes, std::size_t size) {
  std::uint32_t count = 0;
  for (std::size_t i = HEADER_BYTES; i < ROWS_OFFSET && i < size; ++i) count += (bytes[i] & 3) != 0 ? 1U : 0U;
  return count;
}

// The header's fields as a decode reads them, missing bytes included.
void describe_header(const std::uint8_t* bytes, std::size_t size, artfile_info& info) {
  artfile_header header{};
  read_art_header(bytes, size, header);
  info.has_mask = header.has_mask;
  info.width = header.width;
  info.height = header.height;
  info.pixels_packed = header.pixels_packed;
  info.mask_packed = header.mask_packed;
  info.palette_bytes_off_grid = count_palette_bytes_off_grid(bytes, size);
}

}  // namespace

artfile_status describe_art_bytes(const std::uint8_t* bytes, std::size_t size, artfile_info& info) {
  clear_keeping_size(info);
  describe_header(bytes, size, info);
  info.used_bytes = size;
  ByteCursor file{bytes, size, 0};
  ArtHeader header{};
  const artfile_status status = read_header(file, header);
  if (size < HEADER_BYTES) {
    info.end = ARTFILE_ENDS_IN_HEADER;
    return status;
  }
  if (size < ROWS_OFFSET) {
    info.end = ARTFILE_ENDS_IN_PALETTE;
    return status;
  }
  // A refused size has no rows to walk; its description stops at the header.
  const bool has_rows = status == ARTFILE_OK;
  const std::size_t width = has_rows ? static_cast<std::size_t>(info.width) : 0;
  const std::size_t height = has_rows ? static_cast<std::size_t>(info.height) : 0;
  file.position = ROWS_OFFSET;
  const bool pixels_whole = walk_plane(file, info.pixels_packed != 0, width, height, info.end_row);
  info.pixel_plane_bytes = file.position - ROWS_OFFSET;
  if (!pixels_whole) {
    info.end = ARTFILE_ENDS_IN_PIXEL_ROWS;
    return status;
  }
  if (info.has_mask != 0) {
    const std::size_t mask_start = file.position;
    const bool mask_whole = walk_plane(file, info.mask_packed != 0, width, height, info.end_row);
    info.mask_plane_bytes = file.position - mask_start;
    if (!mask_whole) {
      info.end = ARTFILE_ENDS_IN_MASK_ROWS;
      return status;
    }
  }
  info.end = ARTFILE_ENDS_AFTER_LAST_ROW;
  info.used_bytes = file.position;
  info.trailing_bytes = size - file.position;
  return status;
}

artfile_status decode_described_art_bytes(const std::uint8_t* bytes, std::size_t size, artfile_picture& picture,
                                          artfile_info& info) {
  PlanesRead read;
  const artfile_status status = decode_planes(bytes, size, picture, read);
  // A refused file or one that ends before its rows: the description is the header's, cheap.
  if (status != ARTFILE_OK || size < ROWS_OFFSET) return describe_art_bytes(bytes, size, info);
  clear_keeping_size(info);
  describe_header(bytes, size, info);
  info.used_bytes = size;
  info.pixel_plane_bytes = read.pixels_end - ROWS_OFFSET;
  if (!read.pixels.whole) {
    info.end = ARTFILE_ENDS_IN_PIXEL_ROWS;
    info.end_row = read.pixels.end_row;
    return status;
  }
  info.mask_plane_bytes = read.mask_end - read.pixels_end;
  if (!read.mask.whole) {
    info.end = ARTFILE_ENDS_IN_MASK_ROWS;
    info.end_row = read.mask.end_row;
    return status;
  }
  info.end = ARTFILE_ENDS_AFTER_LAST_ROW;
  info.used_bytes = read.mask_end;
  info.trailing_bytes = size - read.mask_end;
  return status;
}

}  // namespace artfile
