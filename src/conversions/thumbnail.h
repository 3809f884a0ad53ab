/* Pictures shown smaller: the size a picture is fitted to and the filter that scales its colours,
   one rule for artkit topng --size and the gdk-pixbuf loader (a C module, hence C linkage). The
   filter averages areas: a thumbnail of a paletted picture shows each region's colour as the eye
   mixes it, where keeping one pixel of each block (nearest) would turn dithering into noise and
   drop or double lines one pixel wide. Colours are weighted by alpha, so that the colour under a
   transparent pixel never bleeds into its neighbours. A larger size repeats pixels instead: pixel
   art enlarged stays sharp. */
#ifndef PIXCONV_THUMBNAIL_H
#define PIXCONV_THUMBNAIL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The largest size within bound x bound that keeps the aspect of width x height, never larger than
   it and at least 1 x 1; 0 (and the outputs untouched) when a size or the bound is not positive. */
int pixconv_thumbnail_size(int32_t width, int32_t height, int32_t bound, int32_t* fitted_width, int32_t* fitted_height);

/* Scales width x height RGBA8 samples (rows without gaps) to out_width x out_height, each axis by
   area averaging when it shrinks and by repeating pixels when it grows, into `out`: row y at
   out + y x stride, each pixel's first `channels` (3: RGB, 4: RGBA) samples; at the same size, a
   copy. 1 when done, 0 when an
   argument is out of range (a null pointer, a size not positive, a stride below a row's bytes) or
   memory runs out. */
int pixconv_scale_rgba(const uint8_t* samples, int32_t width, int32_t height, uint8_t* out, int32_t out_width,
                       int32_t out_height, size_t stride, int32_t channels);

#ifdef __cplusplus
}
#endif

#endif /* PIXCONV_THUMBNAIL_H */
