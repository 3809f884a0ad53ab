#include "art/art_reader.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "art/file_bytes.hpp"
#include "artfile/internal.hpp"
#include "cli/front_end.hpp"
#include "messages/messages.hpp"
#include "picture/picture_store.hpp"
#include "platform/input_file.hpp"

using namespace artfile;

std::uint8_t pixconv_file_bytes[ARTFILE_MAX_FILE_BYTES];

namespace {

// The decode into the store's own planes; the palette and sizes follow on success.
const char* decode_into_store(const std::uint8_t* bytes, std::size_t size, RawPlanesInPlace in_place,
                              std::size_t& consumed) {
  artfile_picture decoded{};
  decoded.struct_size = sizeof decoded;
  decoded.plane_capacity = PLANE_BYTES;
  decoded.pixels = picture.pixels;
  decoded.mask = picture.mask;
  const artfile_status status = decode_art_bytes(bytes, size, decoded, consumed, in_place);
  if (status != ARTFILE_OK) return status_message(status);
  // Past the picture: pixels 0, and a mask plane's 0 or, without one, opaque 1 throughout.
  const std::size_t area = picture_area(decoded);
  std::memset(picture.pixels + area, 0, PLANE_BYTES - area);
  std::memset(picture.mask + area, decoded.has_mask_plane != 0 ? 0 : 1, PLANE_BYTES - area);
  std::memcpy(picture.palette, decoded.palette, sizeof picture.palette);
  picture.width = static_cast<std::int16_t>(decoded.width);
  picture.height = static_cast<std::int16_t>(decoded.height);
  return nullptr;
}

}  // namespace

const char* read_art_picture(ArtInputStream& file) {
  std::size_t consumed = 0;
  const char* message =
      decode_into_store(file.bytes + file.position, file.size - file.position, RawPlanesInPlace{}, consumed);
  if (message == nullptr) file.position += consumed;
  return message;
}

namespace {

// The file as one read into pixconv_file_bytes would hold it, but for the rows of raw planes whose
// offsets the header gives: those are read straight into the store's planes, sparing their copy
// and the buffer's pages. `in_place` says which planes were read so, each whole; a file that ends
// inside them has what was read there put back into the buffer.
std::size_t read_art_bytes(std::FILE* stream, RawPlanesInPlace& in_place) {
  std::uint8_t* const bytes = pixconv_file_bytes;
  const BytePiece start{bytes, ROWS_OFFSET};
  const std::size_t got = read_pieces(stream, &start, 1);
  if (got < ROWS_OFFSET) return got;  // the file has ended
  std::size_t area = 0;
  const RawPlanesInPlace planes = raw_planes_at_known_offsets(bytes, area);
  BytePiece pieces[3];
  std::size_t count = 0;
  if (planes.pixels) pieces[count++] = {picture.pixels, area};
  if (planes.mask) pieces[count++] = {picture.mask, area};
  const std::size_t placed = count * area;
  pieces[count++] = {bytes + ROWS_OFFSET + placed, sizeof pixconv_file_bytes - ROWS_OFFSET - placed};
  const std::size_t rest = read_pieces(stream, pieces, count);
  if (rest >= placed) {
    in_place = planes;
    return ROWS_OFFSET + rest;
  }
  for (std::size_t i = 0, offset = 0; offset < rest; offset += area, ++i)
    std::memcpy(bytes + ROWS_OFFSET + offset, pieces[i].bytes, std::min(area, rest - offset));
  return ROWS_OFFSET + rest;
}

}  // namespace

int art_file_exists(const char* name) {
  std::FILE* stream = open_input_stream(name);
  if (stream == nullptr) return 0;
  std::fclose(stream);
  return 1;
}

void load_art_picture(const char* name) {
  std::FILE* stream = art_file_exists(name) != 0 ? open_input_stream(name) : nullptr;
  if (stream == nullptr) {  // missing, or gone since the probe
    report_error(FILE_MISSING_MESSAGE);
    return;
  }
  RawPlanesInPlace in_place;
  const std::size_t size = read_art_bytes(stream, in_place);
  std::fclose(stream);
  // Wherever a plane was read in place the header has passed the decode's checks: the decode
  // cannot fail once the planes have changed.
  std::size_t consumed = 0;
  if (const char* message = decode_into_store(pixconv_file_bytes, size, in_place, consumed)) report_error(message);
}
