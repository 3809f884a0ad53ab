#include "art/art_reader.hpp"

#include <cstdio>
#include <cstring>

#include "art/file_bytes.hpp"
#include "cli/front_end.hpp"
#include "picture/picture_store.hpp"

std::uint8_t pixconv_file_bytes[ARTFILE_MAX_FILE_BYTES];

const char* read_art_picture(ArtInputStream& file) {
  // The decode works on the store's own planes; the palette and sizes follow on success.
  artfile_picture decoded{};
  decoded.pixels = picture.pixels;
  decoded.mask = picture.mask;
  std::size_t consumed = 0;
  const artfile_status status =
      decode_art_bytes(file.bytes + file.position, file.size - file.position, decoded, consumed);
  if (status != ARTFILE_OK) return artfile_status_text(status);
  file.position += consumed;
  std::memcpy(picture.palette, decoded.palette, sizeof picture.palette);
  picture.width = decoded.width;
  picture.height = decoded.height;
  return nullptr;
}

void load_art_picture(const char* name) {
  std::size_t size = 0;
  std::FILE* stream = open_art_file(name, pixconv_file_bytes, size);
  if (stream == nullptr) {
    report_error(FILE_MISSING_MESSAGE);
    return;
  }
  std::fclose(stream);
  ArtInputStream file{pixconv_file_bytes, size, 0};
  if (const char* message = read_art_picture(file)) report_error(message);
}
