/*
 * Saves the picture store as a .ART file, either appended to an in-memory ArtOutputStream or
 * written to a named file. write_art_picture takes a view of the store, marks the stream failed
 * when the picture is outside the format's bounds, and otherwise has encode_art_bytes put the
 * whole file after the stream's current size. In count-only mode only the header is really
 * written, and byte_count grows by what the planes' rows would take. save_art_picture works in the
 * shared pixconv_file_bytes buffer. For a count it writes the header there. Otherwise it has
 * encode_art_pieces split the file into pieces, which replace_file_contents writes as one file.
 */
#include "art/art_writer.hpp"

#include "art/art_chooser.hpp"
#include "art/art_layout.hpp"
#include "art/file_bytes.hpp"
#include "artfile/internal.hpp"
#include "cli/front_end.hpp"
#include "picture/picture_store.hpp"
#include "platform/output_file.hpp"

using namespace artfile;

namespace {

// The header goes to the stream for real while the rows are only measured. The mask plane is
// counted only when mask_plane_written, under ARTFILE_MASK_AUTO, decides that it is written, so
// the count matches the header's has_mask.
void write_counted_rows(const artfile_picture& store, std::int16_t pixels_compressed, std::int16_t mask_compressed,
                        ArtOutputStream& file) {
  const bool has_mask = mask_plane_written(store, ARTFILE_MASK_AUTO);
  std::uint8_t header[ROWS_OFFSET];
  encode_art_header(store, has_mask, pixels_compressed, mask_compressed, header);
  write_bytes(header, sizeof header, file);
  byte_count += plane_byte_count(store, store.pixels, pixels_compressed != 0);
  if (has_mask) byte_count += plane_byte_count(store, store.mask, mask_compressed != 0);
}

}  // namespace

void write_art_picture(ArtOutputStream& file, std::int16_t pixels_compressed, std::int16_t mask_compressed) {
  const artfile_picture store = store_picture_view();
  if (!picture_in_bounds(store)) {
    file.failed = true;
    return;
  }
  if (count_only != 0) {
    write_counted_rows(store, pixels_compressed, mask_compressed, file);
    return;
  }
  if (file.bytes == nullptr) return;  // a stream that keeps nothing
  std::size_t size = 0;
  const bool has_mask = mask_plane_written(store, ARTFILE_MASK_AUTO);
  // The encode gets only the room left after file.size. On any status but OK the stream is marked
  // failed and file.size stays where it was.
  const artfile_status status = encode_art_bytes(store, has_mask, pixels_compressed, mask_compressed,
                                                 file.bytes + file.size, file.capacity - file.size, size);
  if (status != ARTFILE_OK) {
    file.failed = true;
    return;
  }
  file.size += size;
}

void save_art_picture(const char* name, std::int16_t pixels_compressed, std::int16_t mask_compressed) {
  if (count_only != 0) {  // the header alone, as write_art_picture leaves it
    ArtOutputStream file{pixconv_file_bytes, sizeof pixconv_file_bytes, 0, false};
    write_art_picture(file, pixels_compressed, mask_compressed);
    if (file.failed || !replace_file_contents(name, pixconv_file_bytes, file.size)) report_error(WRITE_FAILED_MESSAGE);
    return;
  }
  // The header and packed rows are put together in memory; raw rows are written from the planes,
  // sparing their copy and the buffer's pages.
  ArtPiece pieces[MAX_ART_FILE_PIECES];
  std::size_t count = 0;
  const artfile_picture store = store_picture_view();
  const artfile_status status =
      encode_art_pieces(store, mask_plane_written(store, ARTFILE_MASK_AUTO), pixels_compressed, mask_compressed,
                        pixconv_file_bytes, sizeof pixconv_file_bytes, pieces, count);
  // The status is tested in the same condition as the write, before it, so a failed encode never
  // reaches replace_file_contents.
  FilePiece file_pieces[MAX_ART_FILE_PIECES];
  for (std::size_t i = 0; i < count; ++i) file_pieces[i] = {pieces[i].bytes, pieces[i].size};
  if (status != ARTFILE_OK || !replace_file_contents(name, file_pieces, count)) report_error(WRITE_FAILED_MESSAGE);
}
