#include "art/row_codec.hpp"

#include <algorithm>
#include <cstring>

#include "art/art_layout.hpp"

std::int16_t count_only = 0;
std::int32_t byte_count = 0;

namespace {

std::size_t run_length_at(const std::uint8_t* row, std::size_t position, std::size_t length) {
  const std::size_t limit = std::min<std::size_t>(length - position, MAX_RUN);
  const std::uint8_t value = row[position];
  std::size_t run = 1;
  while (run < limit && row[position + run] == value) ++run;
  return run;
}

bool is_literal(std::size_t run, std::uint8_t value) { return run == 1 && value < 0x80; }

std::size_t row_length(std::int16_t length) { return length > 0 ? static_cast<std::size_t>(length) : 0; }

}  // namespace

std::size_t rle_encode(const std::uint8_t* row, std::size_t length, std::uint8_t* packed) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < length;) {
    const std::uint8_t value = row[i];
    const std::size_t run = run_length_at(row, i, length);
    if (!is_literal(run, value)) packed[out++] = static_cast<std::uint8_t>(run + RUN_BIAS);
    packed[out++] = value;
    i += run;
  }
  return out;
}

std::size_t rle_packed_size(const std::uint8_t* row, std::size_t length) {
  std::size_t size = 0;
  for (std::size_t i = 0; i < length;) {
    const std::size_t run = run_length_at(row, i, length);
    size += is_literal(run, row[i]) ? 1 : 2;
    i += run;
  }
  return size;
}

std::size_t rle_decode(const std::uint8_t* packed, std::size_t packed_size, std::uint8_t* row,
                       std::size_t length) {
  std::size_t in = 0;
  std::size_t out = 0;
  while (out < length) {
    if (in == packed_size) {
      std::memset(row + out, 0xFF, length - out);  // end of file: every missing byte reads as 0xFF
      break;
    }
    const std::uint8_t item = packed[in++];
    if (item < 0x80) {
      row[out++] = item;
      continue;
    }
    const std::uint8_t value = in < packed_size ? packed[in++] : 0xFF;
    const std::size_t copies = std::min<std::size_t>(static_cast<std::size_t>(item - RUN_BIAS), length - out);
    std::memset(row + out, value, copies);
    out += copies;
  }
  return in;
}

int read_byte(ArtInputStream& file) {
  if (file.position >= file.size) return -1;
  return file.bytes[file.position++];
}

void write_bytes(const std::uint8_t* bytes, std::size_t count, ArtOutputStream& file) {
  if (file.bytes == nullptr || count == 0) return;
  if (count > file.capacity - file.size) {
    file.failed = true;
    return;
  }
  std::memcpy(file.bytes + file.size, bytes, count);
  file.size += count;
}

void write_byte(int value, ArtOutputStream& file) {
  const auto byte = static_cast<std::uint8_t>(value & 0xFF);
  write_bytes(&byte, 1, file);
}

void read_raw_row(std::uint8_t* row, std::int16_t length, ArtInputStream& file) {
  const std::size_t available = file.size - file.position;
  const std::size_t count = std::min(row_length(length), available);
  std::memcpy(row, file.bytes + file.position, count);  // a short read leaves the rest as it was
  file.position += count;
}

void rle_decode_row(std::uint8_t* row, std::int16_t length, ArtInputStream& file) {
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
  if (2 * count > file.capacity - file.size) {
    file.failed = true;
    return;
  }
  file.size += rle_encode(row, count, file.bytes + file.size);
}
