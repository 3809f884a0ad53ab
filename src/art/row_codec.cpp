#include "art/row_codec.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "art/row_codec_paths.hpp"

std::int16_t count_only = 0;
std::int32_t byte_count = 0;

namespace {

std::size_t row_length(std::int16_t length) { return length > 0 ? static_cast<std::size_t>(length) : 0; }

bool runs_anywhere() { return true; }

#if defined(__x86_64__)
bool has_ssse3_and_popcnt() {
  __builtin_cpu_init();  // may run before the constructors that would otherwise do it
  return __builtin_cpu_supports("ssse3") != 0 && __builtin_cpu_supports("popcnt") != 0;
}
#endif

// To add a core: its file (as row_codec_ssse3.cpp), its flags in CMakeLists.txt, a row here.
constexpr RowCodecPath PATHS[] = {
#if defined(__x86_64__)
    {"ssse3", has_ssse3_and_popcnt, &SSSE3_ROW_CODEC},
    {"sse2", runs_anywhere, &SSE2_ROW_CODEC},
#endif
    {"portable", runs_anywhere, &PORTABLE_ROW_CODEC},
};

const RowCodecPath& first_path_that_runs_here() {
  for (const RowCodecPath& path : PATHS) {
    if (path.runs_here()) return path;
  }
  return PATHS[std::size(PATHS) - 1];
}

}  // namespace

std::span<const RowCodecPath> row_codec_paths() { return PATHS; }

// Chosen once: the C++ runtime makes the initialisation at the first call thread-safe, and
// nothing changes it after.
const RowCodecPath& row_codec_chosen_path() {
  static const RowCodecPath& chosen = first_path_that_runs_here();
  return chosen;
}

std::size_t rle_encode(const std::uint8_t* row, std::size_t length, std::uint8_t* packed) {
  return row_codec_chosen_path().kernels->encode(row, length, packed);
}

std::size_t rle_packed_size(const std::uint8_t* row, std::size_t length) {
  return row_codec_chosen_path().kernels->packed_size(row, length);
}

std::size_t rle_decode(const std::uint8_t* packed, std::size_t packed_size, std::uint8_t* row, std::size_t length) {
  return row_codec_chosen_path().kernels->decode(packed, packed_size, row, length);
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
