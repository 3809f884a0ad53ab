/*
 * C-callable thumbnail helpers. One fits a size inside a square bound. The other copies RGBA8
 * samples, rescales them with quantize::resized when the size differs, and writes each row into
 * the caller's buffer with its own stride and channel count. Errors come back as 0.
 */
#include "conversions/thumbnail.h"

#include <cstring>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

#include "quantize/resample.hpp"

int pixconv_thumbnail_size(int32_t width, int32_t height, int32_t bound, int32_t* fitted_width,
                           int32_t* fitted_height) {
  if (width <= 0 || height <= 0 || bound <= 0 || fitted_width == nullptr || fitted_height == nullptr) return 0;
  // The area limit is the largest int64, so only the square bound constrains the size; for
  // example, 400 x 200 within 100 gives 100 x 50.
  const quantize::Size fitted =
      quantize::fitted_size({width, height}, {bound, bound}, std::numeric_limits<std::int64_t>::max());
  *fitted_width = fitted.width;
  *fitted_height = fitted.height;
  return 1;
}

int pixconv_scale_rgba(const uint8_t* samples, int32_t width, int32_t height, uint8_t* out, int32_t out_width,
                       int32_t out_height, size_t stride, int32_t channels) {
  if (samples == nullptr || out == nullptr || width <= 0 || height <= 0 || out_width <= 0 || out_height <= 0 ||
      (channels != 3 && channels != 4) || stride < static_cast<size_t>(channels) * static_cast<size_t>(out_width)) {
    return 0;
  }
  try {
    // The input is always 4 channels a pixel with gapless rows, whatever `channels` the output
    // uses.
    const auto in_size = 4 * static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<std::uint8_t> copy(samples, samples + in_size);
    // At its own size the picture is copied as it is, transparent pixels' colours too.
    const std::vector<std::uint8_t> scaled =
        out_width == width && out_height == height
            ? std::move(copy)
            : quantize::resized({width, height, std::move(copy)}, out_width, out_height).samples;
    const auto pixels = static_cast<size_t>(out_width);
    for (size_t y = 0; y < static_cast<size_t>(out_height); ++y) {
      uint8_t* row = out + y * stride;
      // Scaled rows are gapless at 4 bytes a pixel; with 3 channels each pixel's alpha is left
      // out.
      const uint8_t* from = &scaled[4 * y * pixels];
      for (size_t x = 0; x < pixels; ++x) {
        std::memcpy(row + x * static_cast<size_t>(channels), from + 4 * x, static_cast<size_t>(channels));
      }
    }
    return 1;
  } catch (const std::exception&) {  // memory for the scaled copy
    return 0;
  }
}
