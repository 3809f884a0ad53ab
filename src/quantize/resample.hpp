// Pictures brought to the size a .ART picture can have: shrunk with a box filter (each output
// pixel the area-weighted mean of the input pixels it covers, colours weighted by alpha),
// enlarged by repeating pixels (nearest neighbour: pixel art scaled by whole steps stays sharp).
#pragma once

#include <cstdint>
#include <string>

#include "quantize/quantize.hpp"

namespace quantize {

// The image at width x height, each axis by its own filter: box when it shrinks, nearest when it
// grows or stays.
RgbaImage resized(const RgbaImage& image, int width, int height);

struct Size {
  int width;
  int height;
};

// The largest size within bound.width x bound.height and max_pixels that keeps the image's aspect,
// never larger than the image; at least 1 x 1.
Size fitted_size(Size image, Size bound, std::int64_t max_pixels);

enum class Cover { contain, cover };

// The image made exactly `size`: contain scales it to fit inside and centres it on transparent
// pixels; cover scales it to fill and cuts off what stands out on either side, equally.
RgbaImage sized(const RgbaImage& image, Size size, Cover how);

}  // namespace quantize
