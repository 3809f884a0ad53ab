#include "art/art_writer.hpp"

#include <cstring>

#include "art/art_layout.hpp"
#include "cli/front_end.hpp"
#include "picture/picture_store.hpp"
#include "platform/output_file.hpp"

namespace {

// The file being saved is put together here and written in one go.
std::uint8_t output_bytes[MAX_ART_FILE_BYTES];

bool store_fits_planes() {
  if (picture.height <= 0) return true;
  return picture.width >= 0 && std::int32_t{picture.width} * picture.height <= std::int32_t{PLANE_BYTES};
}

// Any 0 anywhere in the plane, past the picture too, means the mask plane is stored.
bool mask_plane_needed() { return std::memchr(picture.mask, 0, PLANE_BYTES) != nullptr; }

// Low byte then high byte, as remainder and quotient of the signed value.
void write_int16(std::int16_t value, ArtOutputStream& file) {
  write_byte(value % 256, file);
  write_byte(value / 256, file);
}

void write_palette(ArtOutputStream& file) {
  for (const auto& entry : picture.palette) {
    for (const std::uint8_t component : entry) write_byte(component * 4, file);
  }
}

void write_plane(const std::uint8_t* plane, std::int16_t compressed, ArtOutputStream& file) {
  const auto row_bytes = static_cast<std::size_t>(picture.width);
  for (std::int16_t r = 0; r < picture.height; ++r) {
    const std::uint8_t* row = plane + static_cast<std::size_t>(r) * row_bytes;
    if (compressed != 0) {
      rle_encode_row(row, picture.width, file);
    } else {
      write_raw_row(row, picture.width, file);
    }
  }
}

}  // namespace

void write_art_picture(ArtOutputStream& file, std::int16_t pixels_compressed, std::int16_t mask_compressed) {
  if (!store_fits_planes()) {
    file.failed = true;
    return;
  }
  const bool has_mask = mask_plane_needed();
  write_byte(ART_MAGIC, file);
  write_byte(has_mask ? 1 : 0, file);
  write_int16(picture.width, file);
  write_int16(picture.height, file);
  write_byte(pixels_compressed, file);
  write_byte(mask_compressed, file);
  write_palette(file);
  write_plane(picture.pixels, pixels_compressed, file);
  if (has_mask) write_plane(picture.mask, mask_compressed, file);
}

void save_art_picture(const char* name, std::int16_t pixels_compressed, std::int16_t mask_compressed) {
  ArtOutputStream file{output_bytes, sizeof output_bytes, 0, false};
  write_art_picture(file, pixels_compressed, mask_compressed);
  if (file.failed || !replace_file_contents(name, output_bytes, file.size)) report_error(WRITE_FAILED_MESSAGE);
}
