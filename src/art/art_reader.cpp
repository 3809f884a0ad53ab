#include "art/art_reader.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "art/art_layout.hpp"
#include "art/row_codec.hpp"
#include "cli/front_end.hpp"
#include "picture/picture_store.hpp"

namespace {

// The input file, as far as a load can ever consume it.
std::uint8_t input_bytes[MAX_ART_FILE_BYTES];

// Low byte first. A missing low byte adds -1; of the high byte only its low 8 bits count.
std::int16_t read_int16(ArtInputStream& file) {
  const int low = read_byte(file);
  const int high = read_byte(file) & 0xFF;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(low + 256 * high));
}

bool is_valid_size(std::int16_t width, std::int16_t height) {
  return width >= 0 && height >= 0 && std::int32_t{width} * height <= std::int32_t{PLANE_BYTES};
}

void read_palette(ArtInputStream& file) {
  for (auto& entry : picture.palette) {
    for (auto& component : entry) component = static_cast<std::uint8_t>(read_byte(file) / 4);
  }
}

void read_plane(std::uint8_t* plane, bool compressed, std::int16_t width, std::int16_t height, std::uint8_t* row,
                ArtInputStream& file) {
  const auto row_bytes = static_cast<std::size_t>(width);
  for (std::int16_t r = 0; r < height; ++r) {
    if (compressed) {
      rle_decode_row(row, width, file);
    } else {
      read_raw_row(row, width, file);
    }
    std::memcpy(plane + static_cast<std::size_t>(r) * row_bytes, row, row_bytes);
  }
}

}  // namespace

int art_file_exists(const char* name) {
  if (std::strcmp(name, "NUL") == 0) return 0;
  std::FILE* file = std::fopen(name, "rb");
  if (file == nullptr) return 0;
  std::fclose(file);
  return 1;
}

const char* read_art_picture(ArtInputStream& file) {
  if (read_byte(file) != ART_MAGIC) return NOT_ART_MESSAGE;
  const bool has_mask = read_byte(file) != 0;
  const std::int16_t width = read_int16(file);
  const std::int16_t height = read_int16(file);
  if (!is_valid_size(width, height)) return BAD_SIZE_MESSAGE;
  // Cleared, so that a first raw row cut short reads the same on every run.
  auto* row = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(width) + 2, 1));
  if (row == nullptr) return OUT_OF_MEMORY_MESSAGE;
  const bool pixels_compressed = read_byte(file) != 0;
  const bool mask_compressed = read_byte(file) != 0;
  read_palette(file);
  std::memset(picture.pixels, 0, PLANE_BYTES);
  std::memset(picture.mask, 0, PLANE_BYTES);
  read_plane(picture.pixels, pixels_compressed, width, height, row, file);
  if (has_mask) {
    read_plane(picture.mask, mask_compressed, width, height, row, file);
  } else {
    std::memset(picture.mask, 1, PLANE_BYTES);
  }
  picture.width = width;
  picture.height = height;
  std::free(row);
  return nullptr;
}

std::FILE* open_art_file(const char* name, std::uint8_t (&bytes)[MAX_ART_FILE_BYTES], std::size_t& size) {
  if (art_file_exists(name) == 0) return nullptr;
  std::FILE* stream = std::fopen(name, "rb");
  if (stream == nullptr) return nullptr;     // gone since the probe
  std::setvbuf(stream, nullptr, _IONBF, 0);  // the one read goes straight into `bytes`
  // fread reads on until it has them all, the end of the file or a read error; what follows
  // either of the last two reads as end of file.
  size = std::fread(bytes, 1, sizeof bytes, stream);
  return stream;
}

void load_art_picture(const char* name) {
  std::size_t size = 0;
  std::FILE* stream = open_art_file(name, input_bytes, size);
  if (stream == nullptr) {
    report_error(FILE_MISSING_MESSAGE);
    return;
  }
  std::fclose(stream);
  ArtInputStream file{input_bytes, size, 0};
  if (const char* message = read_art_picture(file)) report_error(message);
}
