/* artfile 2: the .ART paletted picture format on memory, in plain C.
 *
 * A .ART file holds one picture of at most 64000 one-byte pixels (palette indexes), a palette of
 * 256 entries of three 6-bit components, and optionally a mask plane of one byte per pixel
 * (0 transparent, anything else opaque). Each plane is stored raw or run-length packed.
 *
 * Ownership, lifetime and threads, for every object below:
 * - The library holds no state of its own but a choice of code path made once, safely, by the
 *   first call that needs it. Every function is re-entrant: threads may call any of them at once
 *   on objects of their own. An object that a call only reads (a `const` argument, the bytes of a
 *   file) may be shared by threads that only read it.
 * - Every buffer, picture and struct is the caller's: the library never keeps a pointer past a
 *   call, and frees nothing it did not allocate within the call, but for artfile_picture_free.
 * - A failing call changes none of its outputs but those its text says it fills on failure.
 * - Nothing prints, exits or aborts; every outcome is a status (artfile_status_text names it).
 *
 * Growing without a new SONAME: every struct starts with `struct_size`, which the caller sets to
 * `sizeof` the struct as this header declares it before the call (`artfile_info info = {0};
 * info.struct_size = sizeof info;`). A later 2.x library may append fields and tells from `struct_size` how much of the
 * struct the caller has, so a program built against this header keeps working; a size smaller
 * than this header's is refused with ARTFILE_BAD_ARGUMENT. artfile_struct_size reports the
 * library's own sizes, for callers that declare the structs themselves (Python's ctypes). All
 * fields have fixed widths; flags are uint32_t 0 or 1. */
#ifndef ARTFILE_H
#define ARTFILE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Only the functions below are exported from the shared library. ARTFILE_STATIC: linking the
   static library on Windows (set by its CMake target and pkg-config's Cflags.private). */
#if defined(_WIN32) && !defined(ARTFILE_STATIC)
#if defined(ARTFILE_BUILDING)
#define ARTFILE_API __declspec(dllexport)
#else
#define ARTFILE_API __declspec(dllimport)
#endif
#elif defined(ARTFILE_BUILDING) && defined(__GNUC__)
#define ARTFILE_API __attribute__((visibility("default")))
#else
#define ARTFILE_API
#endif

#define ARTFILE_VERSION_MAJOR 2
#define ARTFILE_VERSION_MINOR 0
#define ARTFILE_VERSION_PATCH 0
#define ARTFILE_VERSION_NUMBER (ARTFILE_VERSION_MAJOR * 10000 + ARTFILE_VERSION_MINOR * 100 + ARTFILE_VERSION_PATCH)

/* The library's version as "MAJOR.MINOR.PATCH", and as ARTFILE_VERSION_NUMBER gives it. */
ARTFILE_API const char* artfile_version(void);
ARTFILE_API uint32_t artfile_version_number(void);

/* The format's bounds. A side is at most ARTFILE_MAX_SIDE; width x height at most
   ARTFILE_MAX_PIXELS; 0 x N pictures are valid. */
#define ARTFILE_PALETTE_ENTRIES 256
#define ARTFILE_MAX_SIDE 32767
#define ARTFILE_MAX_PIXELS 64000
/* The longest file a decode reads and an encode writes: header, palette and two planes packed at
   their worst. A buffer of this many bytes always takes an encoded picture. */
#define ARTFILE_MAX_FILE_BYTES 256776
/* The header's bytes: magic, has-mask byte, width, height, the two storage flags. */
#define ARTFILE_HEADER_BYTES 8

/* What a call came to. Codes 1 and 4 belonged to API 1 and are not reused. */
typedef int32_t artfile_status;
enum {
  ARTFILE_OK = 0,
  ARTFILE_NOT_ART = 2,        /* the first byte is not the magic '{' (or there is none) */
  ARTFILE_BAD_SIZE = 3,       /* the file's width or height is negative, or width x height > 64000 */
  ARTFILE_NO_MEMORY = 5,      /* memory for the call's own scratch could not be had */
  ARTFILE_BAD_ARGUMENT = 6,   /* a null pointer, an unknown option, a struct_size too small, or a
                                 picture outside the format's bounds */
  ARTFILE_NO_ROOM = 7,        /* an output buffer or plane is smaller than what the call must write */
  ARTFILE_OUTSIDE_PALETTE = 8 /* artfile_map_colours: some colour is in no entry of the reference */
};

/* A short English text for a status; never null, a static string. */
ARTFILE_API const char* artfile_status_text(artfile_status status);

/* ---- Pictures ---- */

/* A picture in memory. Each plane holds width x height bytes, rows of `width` bytes one after
   another, and at least plane_capacity bytes are there for a decode to fill; with plane_capacity
   0 the planes may be null. */
typedef struct artfile_picture {
  uint32_t struct_size;
  int32_t width;           /* 0 .. ARTFILE_MAX_SIDE */
  int32_t height;          /* 0 .. ARTFILE_MAX_SIDE, width x height <= ARTFILE_MAX_PIXELS */
  uint32_t has_mask_plane; /* 1: the picture came with a mask plane (a decode sets it; see the encode) */
  uint32_t plane_capacity; /* bytes each plane can hold */
  uint8_t palette[ARTFILE_PALETTE_ENTRIES][3]; /* red, green, blue, each 0..63 */
  uint8_t* pixels;                             /* palette indexes */
  uint8_t* mask;                               /* 0 = transparent, any other value opaque */
} artfile_picture;

/* A picture of width x height with both planes in one block of the library's, or null when the
   size is outside the format's bounds or memory runs out: palette and pixels 0, mask all 1, no
   mask plane, plane_capacity width x height. Free it with artfile_picture_free (null is fine). */
ARTFILE_API artfile_picture* artfile_picture_new(int32_t width, int32_t height);
ARTFILE_API void artfile_picture_free(artfile_picture* picture);

/* ---- Reading ---- */

/* What the first bytes of a file say, without decoding anything. */
typedef struct artfile_header {
  uint32_t struct_size;
  int32_t width; /* as a decode reads them: a missing byte reads as end of file does */
  int32_t height;
  uint32_t has_mask;      /* 1: mask rows follow the pixel rows */
  uint32_t pixels_packed; /* the storage flags, 0 raw or 1 packed */
  uint32_t mask_packed;
  uint32_t settled; /* 1: no further byte can change the status or these fields */
} artfile_header;

/* Reads the header in bytes[0, size) and returns what artfile_decode would answer for these bytes
   (ARTFILE_OK, ARTFILE_NOT_ART or ARTFILE_BAD_SIZE: a decode refuses a file on its header alone),
   with `header` filled also on those refusals. An incremental reader asks again with more bytes
   while `settled` is 0; ARTFILE_HEADER_BYTES always settle it. */
ARTFILE_API artfile_status artfile_read_header(const uint8_t* bytes, size_t size, artfile_header* header);

/* Where a file's bytes run out before its last row is complete (artfile_info.end). */
enum {
  ARTFILE_ENDS_AFTER_LAST_ROW = 0, /* nothing is missing */
  ARTFILE_ENDS_IN_HEADER = 1,      /* a storage flag is missing */
  ARTFILE_ENDS_IN_PALETTE = 2,
  ARTFILE_ENDS_IN_PIXEL_ROWS = 3, /* inside pixel row end_row */
  ARTFILE_ENDS_IN_MASK_ROWS = 4   /* inside mask row end_row */
};

/* How a file is stored, field by field and row by row. */
typedef struct artfile_info {
  uint32_t struct_size;
  int32_t width;
  int32_t height;
  uint32_t has_mask;
  uint32_t pixels_packed;
  uint32_t mask_packed;
  uint32_t end;                    /* ARTFILE_ENDS_... */
  int32_t end_row;                 /* the row cut short, counted from 0 */
  uint32_t palette_bytes_off_grid; /* palette bytes that are not multiples of 4 (their low bits are lost) */
  uint64_t pixel_plane_bytes;      /* bytes of pixel rows in the file */
  uint64_t mask_plane_bytes;       /* bytes of mask rows; 0 without a mask plane */
  uint64_t used_bytes;             /* up to the end of the last row, or all bytes when the file ends early */
  uint64_t trailing_bytes;         /* bytes after the last row among those given */
} artfile_info;

/* Decodes the file in bytes[0, size) into `picture`, and describes it into `info`; either may be
   null (with `picture` null the rows are only walked). The rules, the same whatever the caller:
   - The header decides: a first byte other than '{' is ARTFILE_NOT_ART; a negative width or
     height, or width x height above ARTFILE_MAX_PIXELS, ARTFILE_BAD_SIZE.
   - A file that ends early is decoded all the same: missing bytes read as end of file (a packed
     row's missing items give 0xFF bytes; a raw row cut short keeps, past the bytes that were
     there, the bytes of the row decoded before it at the same positions, or 0 in the first row);
     bytes after the last row are ignored; at most ARTFILE_MAX_FILE_BYTES are read.
   - Palette components are the file's bytes >> 2. Without a mask plane the mask is all 1.
   - ARTFILE_NO_ROOM when the picture's planes hold less than width x height bytes.
   On any failure `picture` is left as it was; `info` is filled as far as the header goes. Only
   bytes [0, width x height) of each plane are written. */
ARTFILE_API artfile_status artfile_decode(const uint8_t* bytes, size_t size, artfile_picture* picture,
                                          artfile_info* info);

/* Pixel formats for artfile_decode_pixels. */
enum {
  ARTFILE_RGBA8 = 1, /* red, green, blue, alpha: mask byte 0 is alpha 0, any other 255 */
  ARTFILE_RGB8 = 2   /* red, green, blue: only for files without a mask plane */
};

/* Decodes the file in bytes[0, size) as artfile_decode does, straight to colours: each 6-bit
   component c widened to 8 bits as (c << 2) | (c >> 4). Row y starts at out + y x stride; a
   row's bytes past width x 3 or 4 are left as they were. ARTFILE_BAD_ARGUMENT for an unknown
   format, ARTFILE_RGB8 on a file with a mask plane, or a stride below a row's bytes;
   ARTFILE_NO_ROOM when `capacity` bytes do not reach the last row's end (`out` may be null when
   that end is 0: a picture without pixels). Uses up to 128 KB of memory of its own, freed on
   return. */
ARTFILE_API artfile_status artfile_decode_pixels(const uint8_t* bytes, size_t size, uint32_t format, uint8_t* out,
                                                 size_t stride, size_t capacity);

/* ---- Writing ---- */

/* How a plane is stored. */
enum {
  ARTFILE_STORE_RAW = 0,
  ARTFILE_STORE_PACKED = 1,
  ARTFILE_STORE_SMALLEST = 2 /* whichever takes fewer bytes; raw on a tie */
};

/* Whether the file gets a mask plane. */
enum {
  /* As loaded, and as pixconv writes: a picture that came with a mask plane keeps it unless it is
     the format's largest (64000 pixels) and wholly opaque; any other picture gets one when some
     mask byte is 0. */
  ARTFILE_MASK_AUTO = 0,
  ARTFILE_MASK_ALWAYS = 1,
  ARTFILE_MASK_NONE = 2
};

typedef struct artfile_encode_options {
  uint32_t struct_size;
  uint32_t pixels_storage; /* ARTFILE_STORE_... */
  uint32_t mask_storage;
  uint32_t mask_plane; /* ARTFILE_MASK_... */
} artfile_encode_options;

/* Encodes `picture` into out[0, capacity), setting *size. `options` null means both planes
   ARTFILE_STORE_SMALLEST and ARTFILE_MASK_AUTO. When out is too small, returns ARTFILE_NO_ROOM
   with *size set to the bytes needed and out's contents unspecified (out may then be null with
   capacity 0). The picture must keep to the format's bounds and its planes hold width x height
   bytes (plane_capacity); `mask` may be null when no mask plane is written, and then counts as
   opaque. */
ARTFILE_API artfile_status artfile_encode(const artfile_picture* picture, const artfile_encode_options* options,
                                          uint8_t* out, size_t capacity, size_t* size);

/* ---- Colours matched to a palette: pictures edited as truecolour brought back ----
   An edited picture comes back as RGBA samples. Each pixel's colour is compared with the entries
   of a reference palette, exactly; the output takes the reference's palette and, for each pixel,
   the index of the entry whose colour it is. */

/* A 6-bit palette component as 8 bits: (c << 2) | (c >> 4). */
ARTFILE_API uint8_t artfile_widen_component(uint8_t component);

/* Pixels as colours: red, green, blue and alpha, each sample 8 bits or 16 bits (two bytes, high
   byte first, as PNG stores them). An 8-bit sample v stands for the 16-bit value v x 257, so an
   8-bit entry e matches a 16-bit sample exactly when the sample is e x 257. Alpha 0 is
   transparent; any other alpha counts as opaque. */
typedef struct artfile_rgba_image {
  uint32_t struct_size;
  int32_t width;
  int32_t height;
  uint32_t depth;         /* 8 or 16 */
  const uint8_t* samples; /* width x height pixels, rows one after another without gaps */
} artfile_rgba_image;

/* What pixels are matched to. A reference picture of the image's own size (width, height and
   pixels given) settles ties and transparent pixels; see artfile_map_colours. */
typedef struct artfile_reference {
  uint32_t struct_size;
  uint32_t entries;                            /* entries 0 .. entries - 1 are matched; 1 to 256 */
  uint8_t colours[ARTFILE_PALETTE_ENTRIES][3]; /* each entry's 8-bit colour, as pixels are compared */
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
ARTFILE_API artfile_status artfile_reference_from_colours(const uint8_t (*colours)[3], uint32_t entries,
                                                          artfile_reference* reference);

/* artfile_map_colours's options, or-ed together. */
#define ARTFILE_MAP_NEAREST 1u    /* a colour in no entry takes the nearest entry instead of refusing */
#define ARTFILE_MAP_ALPHA_MASK 2u /* the mask comes from alpha; without it alpha is not looked at */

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
  uint32_t struct_size;
  int32_t outside_colours; /* distinct colours in no entry */
  int32_t outside_pixels;  /* pixels of those colours */
  int32_t examples;        /* the first of them in row order, at most ARTFILE_MAP_EXAMPLES */
  artfile_outside_pixel first[ARTFILE_MAP_EXAMPLES];
  int32_t moved_pixels;       /* with ARTFILE_MAP_NEAREST: the outside pixels, each moved */
  int32_t transparent_pixels; /* pixels of alpha 0 */
  int32_t translucent_pixels; /* pixels whose alpha is below its largest value, the transparent ones included */
  double largest_distance;    /* with ARTFILE_MAP_NEAREST: the farthest move, in 8-bit steps */
} artfile_map_report;

/* Maps every pixel of `image` to an entry of `reference` and makes `picture` of it: the image's
   size, the reference's palette. The rules:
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
     0, else 1. When some pixel is transparent the picture has a mask plane (has_mask_plane 1);
     otherwise, and always without the option, the mask is all 1 with no mask plane, as after
     decoding a file without one.
   The reference picture counts only when its width and height are the image's. The image must
   keep to the format's bounds, and the picture's planes hold its width x height bytes. Uses at
   most a few hundred KB of memory of its own, freed on return. `picture` may be the reference's
   own picture. */
ARTFILE_API artfile_status artfile_map_colours(const artfile_rgba_image* image, const artfile_reference* reference,
                                               uint32_t options, artfile_picture* picture, artfile_map_report* report);

/* ---- Struct sizes, for callers that declare the structs themselves ---- */
enum {
  ARTFILE_STRUCT_PICTURE = 1,
  ARTFILE_STRUCT_HEADER = 2,
  ARTFILE_STRUCT_INFO = 3,
  ARTFILE_STRUCT_ENCODE_OPTIONS = 4,
  ARTFILE_STRUCT_RGBA_IMAGE = 5,
  ARTFILE_STRUCT_REFERENCE = 6,
  ARTFILE_STRUCT_MAP_REPORT = 7
};

/* The size of a public struct as this library declares it, or 0 for an unknown kind. */
ARTFILE_API size_t artfile_struct_size(uint32_t kind);

#ifdef __cplusplus
}
#endif

#endif /* ARTFILE_H */
