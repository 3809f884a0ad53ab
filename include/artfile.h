/* artfile: the .ART picture format on memory (describe, decode, encode), re-entrant, plain C. */
#ifndef ARTFILE_H
#define ARTFILE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Only these functions are exported from the shared library. */
#if defined(ARTFILE_BUILDING) && defined(__GNUC__)
#define ARTFILE_API __attribute__((visibility("default")))
#else
#define ARTFILE_API
#endif

#define ARTFILE_VERSION_MAJOR 1
#define ARTFILE_VERSION_MINOR 0
#define ARTFILE_VERSION_PATCH 0

/* The format's bounds; the byte layout is described beside the library's own constants. */
#define ARTFILE_PALETTE_ENTRIES 256
#define ARTFILE_PLANE_BYTES 64000
/* The longest file a decode consumes and an encode produces: header, palette and two planes
   packed at their worst. A buffer of this many bytes always takes an encoded picture. */
#define ARTFILE_MAX_FILE_BYTES 256776

/* What a call came to. Every code has a text (artfile_status_text); those of codes 1 to 5 are
   the messages pixconv prints. */
typedef enum artfile_status {
  ARTFILE_OK = 0,
  ARTFILE_FILE_MISSING = 1,   /* "File does not exists": for callers that read the bytes from a file */
  ARTFILE_NOT_ART = 2,        /* "Invalid .ART file": the magic byte is wrong or missing */
  ARTFILE_BAD_SIZE = 3,       /* "Invalid file size": width x height above 64000, or a negative size */
  ARTFILE_WRITE_FAILED = 4,   /* "Cannot write output file": for callers that write the bytes to a file */
  ARTFILE_NO_MEMORY = 5,      /* "Not enough memory" */
  ARTFILE_BAD_ARGUMENT = 6,   /* a null pointer, an unknown mode, or a picture outside the format's bounds */
  ARTFILE_NO_ROOM = 7,        /* the output buffer is smaller than the encoded file */
  ARTFILE_OUTSIDE_PALETTE = 8 /* artfile_map_colours: some colour is in no entry of the reference */
} artfile_status;

/* The text of a status; never null. */
ARTFILE_API const char* artfile_status_text(artfile_status status);

/* The library's version as "MAJOR.MINOR.PATCH". */
ARTFILE_API const char* artfile_version(void);

/* A picture as the reader holds it. The planes are the caller's, ARTFILE_PLANE_BYTES each;
   rows of `width` bytes lie one after another from the start of each plane. */
typedef struct artfile_picture {
  int16_t width;
  int16_t height;
  int has_mask_plane;                          /* set by decode: 1 when the file held mask rows */
  uint8_t palette[ARTFILE_PALETTE_ENTRIES][3]; /* components in file order, each 0..63 */
  uint8_t* pixels;                             /* palette indexes */
  uint8_t* mask;                               /* 0 = transparent, any other value opaque */
} artfile_picture;

/* A picture with both planes in one block of the library's, or null when memory runs out: 0 x 0,
   palette and pixels 0, mask all 1 (no mask plane). Free it with artfile_picture_free. */
ARTFILE_API artfile_picture* artfile_picture_new(void);
ARTFILE_API void artfile_picture_free(artfile_picture* picture);

/* Where a file's bytes run out before its last row is complete. */
typedef enum artfile_end {
  ARTFILE_ENDS_AFTER_LAST_ROW = 0, /* nothing is missing */
  ARTFILE_ENDS_IN_HEADER = 1,      /* a compression flag is missing */
  ARTFILE_ENDS_IN_PALETTE = 2,
  ARTFILE_ENDS_IN_PIXEL_ROWS = 3, /* inside pixel row end_row */
  ARTFILE_ENDS_IN_MASK_ROWS = 4   /* inside mask row end_row */
} artfile_end;

/* How a file is stored. */
typedef struct artfile_info {
  int16_t width;
  int16_t height;
  int has_mask;          /* the header's has_mask byte is not 0 */
  int pixels_compressed; /* the header's flags, as 0 or 1 */
  int mask_compressed;
  size_t pixel_plane_bytes; /* bytes of pixel rows in the file */
  size_t mask_plane_bytes;  /* bytes of mask rows in the file; 0 without a mask plane */
  artfile_end end;
  int32_t end_row;            /* the row cut short, counted from 0 */
  size_t used_bytes;          /* up to the end of the last row, or all bytes when the file ends early */
  size_t trailing_bytes;      /* bytes after the last row among those given */
  int palette_bytes_off_grid; /* palette bytes that are not multiples of 4 (their low bits are lost) */
} artfile_info;

/* Describes the file in bytes[0, size), reading every field as a decode does. Returns ARTFILE_OK,
   or the status a decode would give, with `info` filled as far as the header goes. */
ARTFILE_API artfile_status artfile_describe(const uint8_t* bytes, size_t size, artfile_info* info);

/* Decodes the file in bytes[0, size) into `picture`, exactly as pixconv loads it: a file that
   ends early is padded, bytes after the last row are ignored, at most ARTFILE_MAX_FILE_BYTES are
   read. On any failure `picture` is left as it was. */
ARTFILE_API artfile_status artfile_decode(const uint8_t* bytes, size_t size, artfile_picture* picture);

/* artfile_decode and artfile_describe in one call that walks the rows once: the same status,
   picture and info as the two calls give (info filled on failure too, picture then unchanged). */
ARTFILE_API artfile_status artfile_decode_described(const uint8_t* bytes, size_t size, artfile_picture* picture,
                                                    artfile_info* info);

/* How the planes are stored: both raw, both packed, or the smallest of the four combinations
   (ties go to raw). */
typedef enum artfile_mode { ARTFILE_RAW = 0, ARTFILE_PACKED = 1, ARTFILE_SMALLEST = 2 } artfile_mode;

/* Encodes `picture` into out[0, capacity) exactly as pixconv writes it, setting *size. The mask
   plane is written when some byte of the whole mask plane is 0, past the picture too. When out is
   too small, returns ARTFILE_NO_ROOM with *size set to the bytes needed and out's contents
   unspecified (out may then be null with capacity 0). The picture must keep to the format's
   bounds: when height > 0, width >= 0 and width x height <= ARTFILE_PLANE_BYTES. */
ARTFILE_API artfile_status artfile_encode(const artfile_picture* picture, artfile_mode mode, uint8_t* out,
                                          size_t capacity, size_t* size);

/* The same with each plane's storage given: 0 raw, 1 packed. */
ARTFILE_API artfile_status artfile_encode_planes(const artfile_picture* picture, int pixels_compressed,
                                                 int mask_compressed, uint8_t* out, size_t capacity, size_t* size);

/* The flags ARTFILE_SMALLEST picks for `picture`: the fewest plane bytes, ties to raw. */
ARTFILE_API artfile_status artfile_choose_smallest(const artfile_picture* picture, int* pixels_compressed,
                                                   int* mask_compressed);

/* ---- Colours matched to a palette: pictures edited as truecolour brought back ----
   An edited picture comes back as RGBA samples. Each pixel's colour is compared with the entries
   of a reference palette, exactly; the output takes the reference's palette and, for each pixel,
   the index of the entry whose colour it is. */

/* A 6-bit palette component as 8 bits, as topng writes it: (c << 2) | (c >> 4). */
ARTFILE_API uint8_t artfile_widen_component(uint8_t component);

/* Pixels as colours: red, green, blue and alpha, each sample 8 bits or 16 bits (two bytes, high
   byte first, as PNG stores them). An 8-bit sample v stands for the 16-bit value v x 257, so an
   8-bit entry e matches a 16-bit sample exactly when the sample is e x 257. Alpha 0 is
   transparent; any other alpha counts as opaque. */
typedef struct artfile_rgba_image {
  int32_t width;
  int32_t height;
  int depth;              /* 8 or 16 */
  const uint8_t* samples; /* width x height pixels, rows one after another without gaps */
} artfile_rgba_image;

/* What pixels are matched to. A reference picture of the image's own size (width, height and
   pixels given) settles ties and transparent pixels; see artfile_map_colours. */
typedef struct artfile_reference {
  uint8_t colours[ARTFILE_PALETTE_ENTRIES][3]; /* each entry's 8-bit colour, as pixels are compared */
  int entries;                                 /* entries 0 .. entries - 1 are matched; 1 to 256 */
  uint8_t palette[ARTFILE_PALETTE_ENTRIES][3]; /* the output's palette, components 0..63 */
  int32_t width;                               /* the reference picture's size, when pixels is not null */
  int32_t height;
  const uint8_t* pixels; /* null, or the reference picture's indexes, rows of width bytes */
  const uint8_t* mask;   /* null, or its mask bytes in the same layout */
} artfile_reference;

/* The reference of a .ART picture: its 256 entries widened with artfile_widen_component, its
   palette as held, and its pixels and mask for ties and transparent pixels. The reference points
   into `picture`, which must outlive it. */
ARTFILE_API artfile_status artfile_reference_from_picture(const artfile_picture* picture, artfile_reference* reference);

/* The reference of a palette of 8-bit colours (a PNG's, say) with 1 to 256 entries: the colours
   compared as they stand, the output's palette each component >> 2, entries past `entries` 0.
   It has no picture. */
ARTFILE_API artfile_status artfile_reference_from_colours(const uint8_t (*colours)[3], int entries,
                                                          artfile_reference* reference);

/* artfile_map_colours's options, or-ed together. */
#define ARTFILE_MAP_NEAREST 1    /* a colour in no entry takes the nearest entry instead of refusing */
#define ARTFILE_MAP_ALPHA_MASK 2 /* the mask comes from alpha; without it alpha is not looked at */

/* How many outside pixels a report names. */
#define ARTFILE_MAP_EXAMPLES 5

/* A pixel whose colour is in no entry, its samples as in the image (8 or 16 bits). */
typedef struct artfile_outside_pixel {
  int32_t x;
  int32_t y;
  uint16_t colour[3];
} artfile_outside_pixel;

/* What a mapping found. */
typedef struct artfile_map_report {
  int32_t outside_colours; /* distinct colours in no entry */
  int32_t outside_pixels;  /* pixels of those colours */
  int32_t examples;        /* the first of them in row order, at most ARTFILE_MAP_EXAMPLES */
  artfile_outside_pixel first[ARTFILE_MAP_EXAMPLES];
  int32_t moved_pixels;       /* with ARTFILE_MAP_NEAREST: the outside pixels, each moved */
  double largest_distance;    /* with ARTFILE_MAP_NEAREST: the farthest move, in 8-bit steps */
  int32_t transparent_pixels; /* pixels of alpha 0 */
  int32_t translucent_pixels; /* pixels whose alpha is below its largest value, the transparent ones included */
} artfile_map_report;

/* Maps every pixel of `image` to an entry of `reference` and makes `picture` of it: the image's
   size, the reference's palette, plane bytes past the picture 0. The rules:
   - A pixel takes the entry whose colour it is. Where several entries have it, the pixel keeps
     the reference picture's index at its position when that index has the colour, else it takes
     the lowest such entry.
   - A colour in no entry: without ARTFILE_MAP_NEAREST the call returns ARTFILE_OUTSIDE_PALETTE,
     with the count of such colours and pixels and the first few in `report`, and leaves `picture`
     as it was. With it, the pixel takes the entry at the least squared distance (in 8-bit
     steps, each 16-bit sample counted as sample / 257), ties to the lowest index.
   - With ARTFILE_MAP_ALPHA_MASK, a transparent pixel (alpha 0) has mask byte 0 and takes the
     reference picture's index at its position; without a reference picture it is matched as
     above, but a colour in no entry then takes index 0 and is not outside the palette. Any other
     pixel is opaque: its mask byte is the reference picture's at its position when that is not
     0, else 1. When some pixel is transparent the picture holds a mask plane (mask bytes past
     the picture 0); otherwise, and always without the option, the mask is all 1 with no mask
     plane, as after loading a file without one.
   The reference picture counts only when its width and height are the image's. The image must
   keep to the format's bounds (each side at most 32767, width x height at most
   ARTFILE_PLANE_BYTES). Uses at most a few hundred KB of memory of its own, freed on return.
   `picture` may be the reference's own picture. */
ARTFILE_API artfile_status artfile_map_colours(const artfile_rgba_image* image, const artfile_reference* reference,
                                               int options, artfile_picture* picture, artfile_map_report* report);

#ifdef __cplusplus
}
#endif

#endif /* ARTFILE_H */
