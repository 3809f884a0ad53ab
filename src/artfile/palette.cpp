// The library's colour matching: RGBA pixels mapped to the entries of a reference palette.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "art_format.hpp"
#include "artfile.h"
#include "internal.hpp"

using namespace artfile;

namespace {

// An 8-bit sample v stands for v x 257 among 16-bit ones.
constexpr std::uint32_t EIGHT_TO_SIXTEEN = 257;

// A colour as three 16-bit samples in one number, red highest.
using ColourKey = std::uint64_t;

// Packs three 16-bit samples into one number, red in bits 32 to 47, green 16 to 31 and blue 0 to
// 15, so comparing keys compares colours red first: red 0xFFFF, green 0 and blue 0x0101 give
// 0x0000FFFF00000101.
ColourKey key_of(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  return (ColourKey{red} << 32) | (ColourKey{green} << 16) | blue;
}

// Undoes key_of for one channel, 0 red, 1 green, 2 blue: channel 0 shifts by 32, channel 2 by 0,
// and the mask keeps 16 bits.
std::uint32_t sample_of(ColourKey key, int channel) {
  return static_cast<std::uint32_t>(key >> (16 * (2 - channel))) & 0xFFFF;
}

// The entries sorted by colour, equal colours lowest index first, for finding a colour's lowest entry.
struct EntryTable {
  // Ascending keys; indexes[i] is the palette entry whose colour is keys[i].
  ColourKey keys[PALETTE_ENTRIES];
  std::uint8_t indexes[PALETTE_ENTRIES];
  // The reference's entry count; only the first `count` keys and indexes are filled.
  int count;
};

// Each 8-bit colour is scaled by 257 to meet 16-bit image samples on one scale: 255 becomes 0xFFFF
// and 128 becomes 0x8080.
ColourKey entry_key(const artfile_reference& reference, int index) {
  const std::uint8_t* colour = reference.colours[index];
  return key_of(colour[0] * EIGHT_TO_SIXTEEN, colour[1] * EIGHT_TO_SIXTEEN, colour[2] * EIGHT_TO_SIXTEEN);
}

void build_entry_table(const artfile_reference& reference, EntryTable& table) {
  std::pair<ColourKey, int> entries[PALETTE_ENTRIES];
  table.count = static_cast<int>(reference.entries);
  for (int i = 0; i < table.count; ++i) entries[i] = {entry_key(reference, i), i};
  // Pairs sort by key and then by index, which puts the duplicates of a colour lowest index first;
  // lowest_entry relies on that.
  std::sort(entries, entries + table.count);
  for (int i = 0; i < table.count; ++i) {
    table.keys[i] = entries[i].first;
    table.indexes[i] = static_cast<std::uint8_t>(entries[i].second);
  }
}

// The lowest entry of this colour, or -1.
int lowest_entry(const EntryTable& table, ColourKey key) {
  // lower_bound lands on the first of equal keys, which after the sort is the colour's lowest
  // index.
  const ColourKey* found = std::lower_bound(table.keys, table.keys + table.count, key);
  if (found == table.keys + table.count || *found != key) return -1;
  return table.indexes[found - table.keys];
}

// Squared distance in 16-bit steps; its order is that of the distance in 8-bit steps.
std::uint64_t squared_distance(ColourKey a, ColourKey b) {
  std::uint64_t sum = 0;
  for (int channel = 0; channel < 3; ++channel) {
    // Differences are taken as signed 64-bit values before squaring. Scaling every sample by 257
    // scales every squared distance by 257 squared, so their order is unchanged.
    const std::int64_t d = std::int64_t{sample_of(a, channel)} - std::int64_t{sample_of(b, channel)};
    sum += static_cast<std::uint64_t>(d * d);
  }
  return sum;
}

// The entry nearest to the colour, ties to the lowest index.
int nearest_entry(const artfile_reference& reference, ColourKey key, std::uint64_t& distance) {
  // Entry 0 is the start, replaced only on a strictly smaller distance, so a tie keeps the earlier
  // entry; reference_is_sound guarantees entry 0 exists.
  int best = 0;
  distance = squared_distance(key, entry_key(reference, 0));
  for (int i = 1; i < static_cast<int>(reference.entries); ++i) {
    const std::uint64_t d = squared_distance(key, entry_key(reference, i));
    if (d < distance) {
      distance = d;
      best = i;
    }
  }
  return best;
}

// One pixel read from the image: its colour among 16-bit values, its samples as stored, its alpha.
struct Pixel {
  ColourKey key;
  std::uint16_t samples[3];
  bool transparent;
  bool translucent;
};

// Samples are RGBA: four bytes a pixel at depth 8, four big-endian 16-bit values at depth 16, so
// pixel i starts at byte 4 x i or 8 x i.
Pixel read_pixel(const artfile_rgba_image& image, std::size_t i) {
  Pixel pixel{};
  std::uint32_t values[4];
  if (image.depth == 8U) {
    const std::uint8_t* p = image.samples + 4 * i;
    for (std::size_t c = 0; c < 4; ++c) values[c] = p[c];
    // The key gets the samples widened by 257, while pixel.samples keeps the 8-bit values for the
    // report.
    pixel.key = key_of(values[0] * EIGHT_TO_SIXTEEN, values[1] * EIGHT_TO_SIXTEEN, values[2] * EIGHT_TO_SIXTEEN);
    pixel.translucent = values[3] != 0xFF;
  } else {
    const std::uint8_t* p = image.samples + 8 * i;
    // High byte first: bytes 0x12 and 0x34 give 0x1234.
    for (std::size_t c = 0; c < 4; ++c) values[c] = (std::uint32_t{p[2 * c]} << 8) | p[2 * c + 1];
    pixel.key = key_of(values[0], values[1], values[2]);
    pixel.translucent = values[3] != 0xFFFF;
  }
  for (int c = 0; c < 3; ++c) pixel.samples[c] = static_cast<std::uint16_t>(values[c]);
  // Transparent is alpha 0 and translucent is alpha below full, so every transparent pixel is also
  // counted translucent.
  pixel.transparent = values[3] == 0;
  return pixel;
}

bool image_fits_format(const artfile_rgba_image& image) {
  if (!size_in_bounds(image.width, image.height)) return false;
  return image.struct_size >= sizeof(artfile_rgba_image) && (image.depth == 8U || image.depth == 16U) &&
         (image.samples != nullptr || image.width * image.height == 0);
}

// One to PALETTE_ENTRIES entries: nearest_entry reads entry 0 without checking, and the table is
// built from this count.
bool reference_is_sound(const artfile_reference& reference) {
  return reference.struct_size >= sizeof(artfile_reference) && reference.entries >= 1 &&
         reference.entries <= PALETTE_ENTRIES;
}

// The scratch a mapping works in, so that a refused image leaves the picture as it was.
struct MapWork {
  // Filled by the mapping and copied into the picture only when the whole image maps.
  std::uint8_t pixels[PLANE_BYTES];
  std::uint8_t mask[PLANE_BYTES];
  ColourKey outside[PLANE_BYTES];  // the colours of the outside pixels, to count the distinct ones
};

struct MapRun {
  const artfile_rgba_image& image;
  const artfile_reference& reference;
  // Set only when the reference carries a picture of the image's width and height, so that index i
  // there is the same place as pixel i.
  const std::uint8_t* reference_pixels;  // null unless the reference picture is the image's size
  const std::uint8_t* reference_mask;
  bool nearest;
  bool alpha_mask;
  EntryTable table;
  MapWork& work;
  artfile_map_report& report;
  // In 16-bit steps; map_all_pixels turns it into report.largest_distance.
  std::uint64_t largest_squared_distance;
};

void note_outside(MapRun& run, const Pixel& pixel, std::size_t i) {
  artfile_map_report& report = run.report;
  // Only the first ARTFILE_MAP_EXAMPLES outside pixels are described, but each one is counted and
  // its colour kept for count_distinct.
  if (report.examples < ARTFILE_MAP_EXAMPLES) {
    artfile_outside_pixel& example = report.first[report.examples++];
    // Pixel i is column i mod width, row i / width: with width 320, i = 650 is x 10, y 2.
    example.x = static_cast<std::int32_t>(i % static_cast<std::size_t>(run.image.width));
    example.y = static_cast<std::int32_t>(i / static_cast<std::size_t>(run.image.width));
    std::memcpy(example.colour, pixel.samples, sizeof example.colour);
  }
  run.work.outside[report.outside_pixels++] = pixel.key;
}

// The index pixel i takes; outside pixels are noted, or moved with `nearest`.
std::uint8_t map_pixel(MapRun& run, const Pixel& pixel, std::size_t i) {
  // The rules in order: with the alpha mask a transparent pixel keeps the reference picture's
  // index; an index there of the pixel's very colour is kept; then the lowest entry of the colour;
  // a transparent pixel with no such entry takes 0; otherwise the pixel is outside, or moved to
  // its nearest entry.
  const std::uint8_t* here = run.reference_pixels != nullptr ? run.reference_pixels + i : nullptr;
  if (run.alpha_mask && pixel.transparent && here != nullptr) return *here;
  // The index is checked against the entry count before its colour is read.
  if (here != nullptr && *here < run.reference.entries && entry_key(run.reference, *here) == pixel.key) return *here;
  const int lowest = lowest_entry(run.table, pixel.key);
  if (lowest >= 0) return static_cast<std::uint8_t>(lowest);
  if (run.alpha_mask && pixel.transparent) return 0;
  if (!run.nearest) {
    note_outside(run, pixel, i);
    return 0;
  }
  std::uint64_t distance = 0;
  const int nearest = nearest_entry(run.reference, pixel.key, distance);
  // Only pixels with no entry of their colour count as moved, and only they raise the largest
  // distance.
  ++run.report.moved_pixels;
  run.largest_squared_distance = std::max(run.largest_squared_distance, distance);
  return static_cast<std::uint8_t>(nearest);
}

// An opaque pixel takes the reference mask's byte where it is not 0, else 1.
std::uint8_t opaque_mask_byte(const MapRun& run, std::size_t i) {
  if (run.reference_mask != nullptr && run.reference_mask[i] != 0) return run.reference_mask[i];
  return 1;
}

// Sorts the keys in place and counts what unique keeps: 5, 3, 5 sort to 3, 5, 5 and give 2.
std::int32_t count_distinct(ColourKey* keys, std::int32_t count) {
  std::sort(keys, keys + count);
  return static_cast<std::int32_t>(std::unique(keys, keys + count) - keys);
}

void map_all_pixels(MapRun& run) {
  const std::size_t area = std::size_t(run.image.width) * std::size_t(run.image.height);
  for (std::size_t i = 0; i < area; ++i) {
    const Pixel pixel = read_pixel(run.image, i);
    run.work.pixels[i] = map_pixel(run, pixel, i);
    run.report.transparent_pixels += pixel.transparent ? 1 : 0;
    run.report.translucent_pixels += pixel.translucent ? 1 : 0;
    run.work.mask[i] = pixel.transparent ? 0 : opaque_mask_byte(run, i);
  }
  run.report.outside_colours = count_distinct(run.work.outside, run.report.outside_pixels);
  // Dividing the root by 257 gives 8-bit steps: a colour 3 off in red alone has squared distance
  // 771 squared and reports 3.0.
  run.report.largest_distance = std::sqrt(static_cast<double>(run.largest_squared_distance)) / EIGHT_TO_SIXTEEN;
}

void store_mapped_picture(const MapRun& run, artfile_picture& picture) {
  const std::size_t area = std::size_t(run.image.width) * std::size_t(run.image.height);
  std::memcpy(picture.palette, run.reference.palette, sizeof picture.palette);
  std::memcpy(picture.pixels, run.work.pixels, area);
  // A mask plane is stored only with the alpha mask and at least one transparent pixel; otherwise
  // the mapped mask, reference mask bytes included, gives way to a plane of all 1.
  const bool mask_plane = run.alpha_mask && run.report.transparent_pixels > 0;
  if (mask_plane) {
    std::memcpy(picture.mask, run.work.mask, area);
  } else {
    std::memset(picture.mask, 1, area);
  }
  picture.has_mask_plane = mask_plane ? 1U : 0U;
  picture.width = run.image.width;
  picture.height = run.image.height;
}

bool reference_picture_fits(const artfile_reference& reference, const artfile_rgba_image& image) {
  return reference.pixels != nullptr && reference.width == image.width && reference.height == image.height;
}

}  // namespace

extern "C" {

// Widens a 6-bit component to 8 bits by repeating its top bits below it: 63 gives 252 | 3 = 255,
// 32 gives 128 | 2 = 130.
uint8_t artfile_widen_component(uint8_t component) {
  return static_cast<std::uint8_t>((component << 2) | (component >> 4));
}

// Every check comes before clear_keeping_size, so a refused call leaves the reference as it was.
artfile_status artfile_reference_from_picture(const artfile_picture* picture, artfile_reference* reference) {
  if (picture == nullptr || reference == nullptr || reference->struct_size < sizeof(artfile_reference) ||
      picture->struct_size < sizeof(artfile_picture) || picture->pixels == nullptr || picture->mask == nullptr ||
      !size_in_bounds(picture->width, picture->height)) {
    return ARTFILE_BAD_ARGUMENT;
  }
  clear_keeping_size(*reference);
  for (std::size_t i = 0; i < PALETTE_ENTRIES; ++i) {
    for (std::size_t c = 0; c < 3; ++c) {
      reference->palette[i][c] = picture->palette[i][c];
      reference->colours[i][c] = artfile_widen_component(picture->palette[i][c]);
    }
  }
  reference->entries = PALETTE_ENTRIES;
  reference->width = picture->width;
  reference->height = picture->height;
  // The reference holds the picture's plane pointers, so those planes must stay valid while it is
  // used.
  reference->pixels = picture->pixels;
  reference->mask = picture->mask;
  return ARTFILE_OK;
}

// Colours come in 8 bits and the palette gets each shifted right by 2, 255 to 63 and 130 to 32;
// the cleared fields leave no reference picture.
artfile_status artfile_reference_from_colours(const uint8_t (*colours)[3], uint32_t entries,
                                              artfile_reference* reference) {
  if (colours == nullptr || reference == nullptr || reference->struct_size < sizeof(artfile_reference) || entries < 1 ||
      entries > PALETTE_ENTRIES) {
    return ARTFILE_BAD_ARGUMENT;
  }
  clear_keeping_size(*reference);
  for (std::uint32_t i = 0; i < entries; ++i) {
    for (std::size_t c = 0; c < 3; ++c) {
      reference->colours[i][c] = colours[i][c];
      reference->palette[i][c] = static_cast<std::uint8_t>(colours[i][c] >> 2);
    }
  }
  reference->entries = entries;
  return ARTFILE_OK;
}

artfile_status artfile_map_colours(const artfile_rgba_image* image, const artfile_reference* reference,
                                   uint32_t options, artfile_picture* picture, artfile_map_report* report) {
  // Checks precede every write, so a refused argument or NO_ROOM leaves report and picture
  // untouched.
  if (image == nullptr || reference == nullptr || picture == nullptr || report == nullptr ||
      picture->struct_size < sizeof(artfile_picture) || report->struct_size < sizeof(artfile_map_report) ||
      picture->pixels == nullptr || picture->mask == nullptr) {
    return ARTFILE_BAD_ARGUMENT;
  }
  if (!image_fits_format(*image) || !reference_is_sound(*reference)) return ARTFILE_BAD_ARGUMENT;
  if ((options & ~(ARTFILE_MAP_NEAREST | ARTFILE_MAP_ALPHA_MASK)) != 0) return ARTFILE_BAD_ARGUMENT;
  if (std::size_t(image->width) * std::size_t(image->height) > picture->plane_capacity) return ARTFILE_NO_ROOM;
  clear_keeping_size(*report);
  // The report is already cleared here, so ARTFILE_NO_MEMORY returns with it cleared and the
  // picture untouched.
  auto* work = static_cast<MapWork*>(std::malloc(sizeof(MapWork)));
  if (work == nullptr) return ARTFILE_NO_MEMORY;
  const bool same_size = reference_picture_fits(*reference, *image);
  MapRun run{*image,
             *reference,
             same_size ? reference->pixels : nullptr,
             same_size ? reference->mask : nullptr,
             (options & ARTFILE_MAP_NEAREST) != 0,
             (options & ARTFILE_MAP_ALPHA_MASK) != 0,
             {},
             *work,
             *report,
             0};
  build_entry_table(*reference, run.table);
  map_all_pixels(run);
  // One outside pixel refuses the whole image: the report describes them and the picture keeps its
  // content. With ARTFILE_MAP_NEAREST no pixel is noted outside, so the picture is always written.
  const bool refused = report->outside_pixels > 0;
  if (!refused) store_mapped_picture(run, *picture);
  std::free(work);
  return refused ? ARTFILE_OUTSIDE_PALETTE : ARTFILE_OK;
}

}  // extern "C"
