#include "quantize/resample.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace quantize {

namespace {

// One input pixel's share of an output pixel along an axis.
struct Tap {
  int source;
  std::int64_t weight;
};

// For each output position, the input positions it takes and their weights, which add up to the
// same total for every output position: box filter when shrinking (input pixel i covers
// [i x to, (i + 1) x to), output pixel o covers [o x from, (o + 1) x from)), else nearest (the
// input pixel under the output pixel's centre).
std::vector<std::vector<Tap>> taps(int from, int to) {
  std::vector<std::vector<Tap>> all(static_cast<std::size_t>(to));
  for (int o = 0; o < to; ++o) {
    auto& these = all[static_cast<std::size_t>(o)];
    if (to >= from) {
      const auto centre = (2 * static_cast<std::int64_t>(o) + 1) * from / (2 * static_cast<std::int64_t>(to));
      these.push_back({static_cast<int>(centre), 1});
      continue;
    }
    const std::int64_t start = static_cast<std::int64_t>(o) * from;
    const std::int64_t end = start + from;
    for (auto i = static_cast<int>(start / to); static_cast<std::int64_t>(i) * to < end; ++i) {
      const std::int64_t overlap =
          std::min(end, (static_cast<std::int64_t>(i) + 1) * to) - std::max(start, static_cast<std::int64_t>(i) * to);
      if (overlap > 0) these.push_back({i, overlap});
    }
  }
  return all;
}

std::int64_t total(const std::vector<Tap>& these) {
  std::int64_t sum = 0;
  for (const Tap& t : these) sum += t.weight;
  return sum;
}

}  // namespace

RgbaImage resized(const RgbaImage& image, int width, int height) {
  const auto columns = taps(image.width, width);
  const auto rows = taps(image.height, height);
  RgbaImage out{width, height,
                std::vector<std::uint8_t>(4 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height))};
  const auto in_width = static_cast<std::size_t>(image.width);
  for (std::size_t y = 0; y < rows.size(); ++y) {
    for (std::size_t x = 0; x < columns.size(); ++x) {
      // Colours weighted by alpha, so that transparent pixels' colours do not bleed in.
      std::int64_t alpha = 0;
      std::array<std::int64_t, 3> colour{};
      for (const Tap& row : rows[y]) {
        for (const Tap& column : columns[x]) {
          const std::uint8_t* pixel = &image.samples[4 * (static_cast<std::size_t>(row.source) * in_width +
                                                          static_cast<std::size_t>(column.source))];
          const std::int64_t weight = row.weight * column.weight * pixel[3];
          alpha += weight;
          for (std::size_t c = 0; c < 3; ++c) colour[c] += weight * pixel[c];
        }
      }
      const std::int64_t area = total(rows[y]) * total(columns[x]);
      std::uint8_t* target = &out.samples[4 * (y * static_cast<std::size_t>(width) + x)];
      for (std::size_t c = 0; c < 3; ++c) {
        target[c] = static_cast<std::uint8_t>(alpha == 0 ? 0 : (2 * colour[c] + alpha) / (2 * alpha));
      }
      target[3] = static_cast<std::uint8_t>((2 * alpha + area) / (2 * area));
    }
  }
  return out;
}

Size fitted_size(Size image, Size bound, std::int64_t max_pixels) {
  // Scale by num / den, the least of the three ratios; the area's bound searched in whole widths.
  std::int64_t width = std::min<std::int64_t>(image.width, bound.width);
  std::int64_t height = static_cast<std::int64_t>(image.height) * width / image.width;
  if (height > bound.height) {
    height = bound.height;
    width = static_cast<std::int64_t>(image.width) * height / image.height;
  }
  while (std::max<std::int64_t>(width, 1) * std::max<std::int64_t>(height, 1) > max_pixels) {
    // The widths whose heights keep the aspect; each step makes the area smaller.
    --width;
    height = static_cast<std::int64_t>(image.height) * width / image.width;
  }
  return {static_cast<int>(std::max<std::int64_t>(width, 1)), static_cast<int>(std::max<std::int64_t>(height, 1))};
}

namespace {

// The part of the image from (left, top), width x height.
RgbaImage cropped(const RgbaImage& image, int left, int top, int width, int height) {
  RgbaImage out{width, height,
                std::vector<std::uint8_t>(4 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height))};
  for (int y = 0; y < height; ++y) {
    const auto from = image.samples.begin() + 4 * (static_cast<std::ptrdiff_t>(top + y) * image.width + left);
    std::copy(from, from + 4 * static_cast<std::ptrdiff_t>(width),
              out.samples.begin() + 4 * static_cast<std::ptrdiff_t>(y) * width);
  }
  return out;
}

// The image put in the middle of a transparent one of `size`.
RgbaImage centred(const RgbaImage& image, Size size) {
  RgbaImage out{
      size.width, size.height,
      std::vector<std::uint8_t>(4 * static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height))};
  const int left = (size.width - image.width) / 2;
  const int top = (size.height - image.height) / 2;
  for (int y = 0; y < image.height; ++y) {
    const auto from = image.samples.begin() + 4 * static_cast<std::ptrdiff_t>(y) * image.width;
    std::copy(from, from + 4 * static_cast<std::ptrdiff_t>(image.width),
              out.samples.begin() + 4 * (static_cast<std::ptrdiff_t>(top + y) * size.width + left));
  }
  return out;
}

}  // namespace

RgbaImage sized(const RgbaImage& image, Size size, Cover how) {
  const std::int64_t wide = static_cast<std::int64_t>(image.width) * size.height;  // compared with
  const std::int64_t tall = static_cast<std::int64_t>(size.width) * image.height;  // the same denominator
  if (how == Cover::cover) {
    // The middle of the image with the size's aspect, then scaled.
    int width = image.width;
    int height = image.height;
    if (wide > tall) width = static_cast<int>(std::max<std::int64_t>(1, (tall + size.height / 2) / size.height));
    if (wide < tall) height = static_cast<int>(std::max<std::int64_t>(1, (wide + size.width / 2) / size.width));
    return resized(cropped(image, (image.width - width) / 2, (image.height - height) / 2, width, height), size.width,
                   size.height);
  }
  int width = size.width;
  int height = size.height;
  if (wide > tall) height = static_cast<int>(std::max<std::int64_t>(1, (tall + image.width / 2) / image.width));
  if (wide < tall) width = static_cast<int>(std::max<std::int64_t>(1, (wide + image.height / 2) / image.height));
  return centred(resized(image, width, height), size);
}

}  // namespace quantize
