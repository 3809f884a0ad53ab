/*
 * Picks the raw/packed encoding for each plane that gives the fewest bytes for the stored picture,
 * then saves with that pair.
 */
#include "art/art_chooser.hpp"

#include "art/art_writer.hpp"
#include "art/row_codec.hpp"
#include "artfile/internal.hpp"
#include "picture/picture_store.hpp"

using namespace artfile;

void choose_smallest_compression(std::int16_t& pixels_compressed, std::int16_t& mask_compressed) {
  const artfile_picture store = store_picture_view();
  // The mask plane is counted only when mask_plane_written decides, under ARTFILE_MASK_AUTO, that
  // it is written.
  const PlaneByteCounts counts = count_plane_bytes(store, mask_plane_written(store, ARTFILE_MASK_AUTO));
  choose_smallest_planes(counts, pixels_compressed, mask_compressed);
  count_only = 0;
  byte_count = trial_byte_count(counts, 1, 1);
}

void save_art_smallest(const char* name) {
  std::int16_t pixels_compressed = 0;
  std::int16_t mask_compressed = 0;
  choose_smallest_compression(pixels_compressed, mask_compressed);
  save_art_picture(name, pixels_compressed, mask_compressed);
}
