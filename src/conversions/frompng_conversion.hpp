// frompng's work on memory: PNG bytes in, the bytes of the .ART file out, for artkit, the web page and the fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "artfile.h"

// Both planes stored alike (ARTFILE_STORE_RAW, _PACKED or _SMALLEST), with pixconv's rule for
// the mask plane: how artkit and the web page write every .ART file.
artfile_encode_options both_planes(std::uint32_t storage);

// The file a failed conversion is about.
enum FrompngFault : int { FROMPNG_NO_FAULT, FROMPNG_PICTURE_FAULT, FROMPNG_MASK_FAULT, FROMPNG_OUTPUT_FAULT };

struct FrompngOutcome {
  FrompngFault fault;             // FROMPNG_NO_FAULT: converted
  std::string message;            // otherwise: why not
  std::string note;               // converted: what --nearest moved, or empty
  bool alpha_ignored;             // the PNG has transparency, which without alpha_mask gives no mask plane
  const std::uint8_t* art_bytes;  // converted: the .ART file, in the workspace's art_output
  std::size_t art_size;
};

// How colours become indexes: against a reference palette (--palette), or, without one, an
// indexed PNG's own indexes kept.
struct FrompngMapping {
  const artfile_reference* reference = nullptr;  // null: the PNG must be indexed, its indexes kept
  const char* palette_name = "";                 // the reference's file, for messages
  bool nearest = false;                          // a colour in no entry takes the nearest one
  bool alpha_mask = false;                       // the mask from the PNG's transparency
};

// Room for a decoded PNG: 8 bytes a pixel (RGBA of 16 bits) over a whole plane.
inline constexpr std::size_t FROMPNG_SAMPLE_BYTES = std::size_t{8} * ARTFILE_MAX_PIXELS;

// The memory a conversion works in, the caller's, reused from one conversion to the next: the
// caller's picture and .ART output serve its other work too. Threads that convert at once each
// have their own.
struct FrompngWorkspace {
  std::uint8_t* samples;     // FROMPNG_SAMPLE_BYTES: the PNG decoded
  artfile_picture* picture;  // the picture made of it
  std::uint8_t* art_output;  // ARTFILE_MAX_FILE_BYTES: the .ART file made of the picture
};

// Makes the .ART file that frompng writes from a PNG and, unless mask_png is null, an 8-bit
// greyscale mask PNG of the same size, its planes stored by `storage` (see both_planes). The
// workspace's picture holds ARTFILE_MAX_PIXELS bytes a plane. Throws std::bad_alloc when memory
// runs out.
FrompngOutcome convert_png_to_art(const std::uint8_t* png, std::size_t png_size, const std::uint8_t* mask_png,
                                  std::size_t mask_size, std::uint32_t storage, const FrompngMapping& mapping,
                                  const FrompngWorkspace& workspace);

// The reference of an indexed PNG's palette: "" or why there is none.
std::string palette_of_png(const std::uint8_t* png, std::size_t png_size, artfile_reference& reference);

// The reference of a .ART file's picture, decoded into `picture`, which the reference points into:
// "" or the message pixconv gives for a file it cannot load.
std::string palette_of_art(const std::uint8_t* bytes, std::size_t size, artfile_picture& picture,
                           artfile_reference& reference);
