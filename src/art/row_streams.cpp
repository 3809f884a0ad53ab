// pixconv's row routines: one row between a row buffer and a stream, over the packing core.
#include <algorithm>
#include <cstring>

#include "art/row_codec.hpp"

// count_only switches both row writers to measuring, and byte_count is their running total.
// Nothing in this file resets it, so a caller clears it before a count.
std::int16_t count_only = 0;
std::int32_t byte_count = 0;

namespace {

// Zero or negative gives an empty row, so every routine below touches nothing for it.
std::size_t row_length(std::int16_t length) { return length > 0 ? static_cast<std::size_t>(length) : 0; }

}  // namespace

int read_byte(ArtInputStream& file) {
  if (file.position >= file.size) return -1;
  return file.bytes[file.position++];
}

void write_bytes(const std::uint8_t* bytes, std::size_t count, ArtOutputStream& file) {
  if (file.bytes == nullptr || count == 0) return;
  // Subtracting size from capacity, rather than adding count to size, cannot wrap as long as size
  // stays within capacity. A write that does not fit copies nothing.
  if (count > file.capacity - file.size) {
    file.failed = true;
    return;
  }
  std::memcpy(file.bytes + file.size, bytes, count);
  file.size += count;
}

void read_raw_row(std::uint8_t* row, std::int16_t length, ArtInputStream& file) {
  const std::size_t available = file.size - file.position;
  const std::size_t count = std::min(row_length(length), available);
  std::memcpy(row, file.bytes + file.position, count);  // a short read leaves the rest as it was
  file.position += count;
}

void rle_decode_row(std::uint8_t* row, std::int16_t length, ArtInputStream& file) {
  // rle_decode returns the packed bytes it used, which moves position to the next row's first
  // item. It is given only the bytes left, so it never reads past file.size.
  file.position += rle_decode(file.bytes + file.position, file.size - file.position, row, row_length(length));
}

void write_raw_row(const std::uint8_t* row, std::int16_t length, ArtOutputStream& file) {
  if (count_only != 0) {
    byte_count += static_cast<std::int32_t>(row_length(length));
    return;
  }
  write_bytes(row, row_length(length), file);
}

void rle_encode_row(const std::uint8_t* row, std::int16_t length, ArtOutputStream& file) {
  const std::size_t count = row_length(length);
  if (count_only != 0) {
    byte_count += static_cast<std::int32_t>(rle_packed_size(row, count));
    return;
  }
  if (file.bytes == nullptr) return;
  // The worst case of 2 x count must fit before packing, because rle_encode may use that much room
  // even for a shorter result: a 100-byte row needs 200 free bytes.
  if (2 * count > file.capacity - file.size) {
    file.failed = true;
    return;
  }
  file.size += rle_encode(row, count, file.bytes + file.size);
}
