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
  ARTFILE_FILE_MISSING = 1, /* "File does not exists": for callers that read the bytes from a file */
  ARTFILE_NOT_ART = 2,      /* "Invalid .ART file": the magic byte is wrong or missing */
  ARTFILE_BAD_SIZE = 3,     /* "Invalid file size": width x height above 64000, or a negative size */
  ARTFILE_WRITE_FAILED = 4, /* "Cannot write output file": for callers that write the bytes to a file */
  ARTFILE_NO_MEMORY = 5,    /* "Not enough memory" */
  ARTFILE_BAD_ARGUMENT = 6, /* a null pointer, an unknown mode, or a picture outside the format's bounds */
  ARTFILE_NO_ROOM = 7       /* the output buffer is smaller than the encoded file */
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

#ifdef __cplusplus
}
#endif

#endif /* ARTFILE_H */
