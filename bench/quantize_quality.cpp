// The quantiser's quality and speed on PNG pictures: each cut to 320 x 200 (scaled to cover,
// box filter), quantised to 256 entries on the 6-bit grid without dithering and with the default
// Floyd-Steinberg; PSNR over the opaque pixels, PSNR after a Gaussian blur (sigma 1.5) of both
// pictures and SSIM for the dithered one, and the processor time of each quantisation. SSIM is the
// usual one (Gaussian windows of 11 x 11, sigma 1.5; K1 0.01, K2 0.03, L 255) on each of red,
// green and blue, averaged over the opaque pixels and the three components.
//   quantize_quality PICTURE.png...
// and, for bench/quantize_compare.sh, which sets other quantisers beside it:
//   quantize_quality --crop IN.png OUT.png        the 320 x 200 cut, as an RGBA PNG
//   quantize_quality --compare CUT.png RESULT.png  PSNR, blurred PSNR and SSIM of RESULT against CUT
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "quantize/quantize.hpp"
#include "quantize/resample.hpp"

namespace {

using quantize::RgbaImage;

bool read_png(const char* name, RgbaImage& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, name) == 0) return false;
  png.format = PNG_FORMAT_RGBA;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.samples.resize(PNG_IMAGE_SIZE(png));
  return png_image_finish_read(&png, nullptr, image.samples.data(), 0, nullptr) != 0;
}

// The quantised picture's colours, transparent pixels as they were.
std::vector<double> colours_of(const RgbaImage& image, const quantize::Result& result) {
  std::vector<double> out(image.samples.begin(), image.samples.end());
  for (std::size_t i = 0; i < result.mask.size(); ++i) {
    if (result.mask[i] == 0) continue;
    for (std::size_t c = 0; c < 3; ++c) out[4 * i + c] = quantize::widen(result.palette[result.indexes[i]][c]);
  }
  return out;
}

// A separable Gaussian of sigma 1.5 over the colour components, edges clamped.
std::vector<double> blurred(const std::vector<double>& samples, int width, int height) {
  constexpr int RADIUS = 5;
  std::vector<double> kernel(2 * RADIUS + 1);
  double total = 0;
  for (int k = -RADIUS; k <= RADIUS; ++k)
    total += kernel[static_cast<std::size_t>(k + RADIUS)] = std::exp(-k * k / 4.5);
  for (double& k : kernel) k /= total;
  std::vector<double> pass(samples.size());
  std::vector<double> out(samples);
  auto at = [width](int x, int y, std::size_t c) { return 4 * (static_cast<std::size_t>(y) * width + x) + c; };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (std::size_t c = 0; c < 3; ++c) {
        double sum = 0;
        for (int k = -RADIUS; k <= RADIUS; ++k)
          sum += kernel[static_cast<std::size_t>(k + RADIUS)] * samples[at(std::clamp(x + k, 0, width - 1), y, c)];
        pass[at(x, y, c)] = sum;
      }
    }
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (std::size_t c = 0; c < 3; ++c) {
        double sum = 0;
        for (int k = -RADIUS; k <= RADIUS; ++k)
          sum += kernel[static_cast<std::size_t>(k + RADIUS)] * pass[at(x, std::clamp(y + k, 0, height - 1), c)];
        out[at(x, y, c)] = sum;
      }
    }
  }
  return out;
}

double psnr(const std::vector<double>& a, const std::vector<double>& b, const std::vector<std::uint8_t>& mask) {
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] == 0) continue;
    for (std::size_t c = 0; c < 3; ++c) sum += (a[4 * i + c] - b[4 * i + c]) * (a[4 * i + c] - b[4 * i + c]);
    count += 3;
  }
  return sum == 0 ? 99.99 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(count) / sum);
}

// The products of two pictures' colour components, sample by sample.
std::vector<double> products(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] * b[i];
  return out;
}

double ssim(const std::vector<double>& a, const std::vector<double>& b, int width, int height,
            const std::vector<std::uint8_t>& mask) {
  constexpr double C1 = (0.01 * 255) * (0.01 * 255);
  constexpr double C2 = (0.03 * 255) * (0.03 * 255);
  const std::vector<double> mean_a = blurred(a, width, height);
  const std::vector<double> mean_b = blurred(b, width, height);
  const std::vector<double> aa = blurred(products(a, a), width, height);
  const std::vector<double> bb = blurred(products(b, b), width, height);
  const std::vector<double> ab = blurred(products(a, b), width, height);
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] == 0) continue;
    for (std::size_t s = 4 * i; s < 4 * i + 3; ++s) {
      const double ma = mean_a[s];
      const double mb = mean_b[s];
      const double covariance = ab[s] - ma * mb;
      sum += (2 * ma * mb + C1) * (2 * covariance + C2) /
             ((ma * ma + mb * mb + C1) * (aa[s] - ma * ma + bb[s] - mb * mb + C2));
    }
    count += 3;
  }
  return count == 0 ? 1 : sum / static_cast<double>(count);
}

double cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

bool write_png(const char* name, const RgbaImage& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&png, name, 0, image.samples.data(), 0, nullptr) != 0;
}

// The opaque pixels of the cut (alpha at least 128), as the quantiser's default threshold has them.
std::vector<std::uint8_t> opaque_of(const RgbaImage& image) {
  std::vector<std::uint8_t> mask(image.samples.size() / 4);
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = image.samples[4 * i + 3] >= 128 ? 1 : 0;
  return mask;
}

int compare(const char* cut_name, const char* result_name) {
  RgbaImage cut;
  RgbaImage result;
  if (!read_png(cut_name, cut) || !read_png(result_name, result) || cut.width != result.width ||
      cut.height != result.height) {
    std::fprintf(stderr, "%s, %s: cannot compare\n", cut_name, result_name);
    return 1;
  }
  const std::vector<double> a(cut.samples.begin(), cut.samples.end());
  std::vector<double> b(result.samples.begin(), result.samples.end());
  const std::vector<std::uint8_t> mask = opaque_of(cut);
  // Transparent pixels as in the cut, so that the blur carries no colour of theirs into the sums.
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] == 0) std::copy_n(&a[4 * i], 4, &b[4 * i]);
  }
  std::printf("%.2f %.2f %.5f\n", psnr(a, b, mask),
              psnr(blurred(a, cut.width, cut.height), blurred(b, cut.width, cut.height), mask),
              ssim(a, b, cut.width, cut.height, mask));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--compare") == 0) return compare(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "--crop") == 0) {
    RgbaImage image;
    if (!read_png(argv[2], image)) return 1;
    return write_png(argv[3], quantize::sized(image, {320, 200}, quantize::Cover::cover)) ? 0 : 1;
  }
  std::printf("%-28s %8s %8s %10s %8s %8s %8s\n", "picture", "colours", "plain dB", "fs blur dB", "fs SSIM", "plain ms",
              "fs ms");
  double sums[5] = {};
  int count = 0;
  for (int a = 1; a < argc; ++a) {
    RgbaImage image;
    if (!read_png(argv[a], image)) {
      std::fprintf(stderr, "%s: cannot read\n", argv[a]);
      return 1;
    }
    image = quantize::sized(image, {320, 200}, quantize::Cover::cover);
    quantize::Options options;
    options.dither = quantize::Dither::none;
    double start = cpu_ms();
    const quantize::Result plain = quantize::quantize(image, options);
    const double plain_ms = cpu_ms() - start;
    options.dither = quantize::Dither::floyd_steinberg;
    start = cpu_ms();
    const quantize::Result dithered = quantize::quantize(image, options);
    const double fs_ms = cpu_ms() - start;
    const std::vector<double> original(image.samples.begin(), image.samples.end());
    const double plain_db = psnr(original, colours_of(image, plain), plain.mask);
    const std::vector<double> fs_colours = colours_of(image, dithered);
    const double blur_db = psnr(blurred(original, 320, 200), blurred(fs_colours, 320, 200), dithered.mask);
    const double fs_ssim = ssim(original, fs_colours, 320, 200, dithered.mask);
    const char* name = std::strrchr(argv[a], '/');
    std::printf("%-28s %8s %8.2f %10.2f %8.5f %8.1f %8.1f\n", name != nullptr ? name + 1 : argv[a],
                plain.exact ? "exact" : "256", plain_db, blur_db, fs_ssim, plain_ms, fs_ms);
    sums[0] += plain_db;
    sums[1] += blur_db;
    sums[2] += fs_ssim;
    sums[3] += plain_ms;
    sums[4] += fs_ms;
    ++count;
  }
  if (count > 0) {
    std::printf("%-28s %8s %8.2f %10.2f %8.5f %8.1f %8.1f\n", "mean", "", sums[0] / count, sums[1] / count,
                sums[2] / count, sums[3] / count, sums[4] / count);
  }
  return 0;
}
