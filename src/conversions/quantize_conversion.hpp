// frompng --quantize on memory: any PNG in, fitted to the format's size, its palette chosen on the
// 6-bit grid, the bytes of the .ART file out; for artkit and the web page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "artfile.h"
#include "quantize/quantize.hpp"
#include "quantize/resample.hpp"

// The quantising path's input bound: a PNG of at most 16777216 pixels (4096 x 4096, or any other
// shape of that area) in a file of at most 64 MiB. Decoding such a picture at 16 bits a sample
// takes 128 MiB.
inline constexpr std::size_t QUANTIZE_MAX_PIXELS = std::size_t{16} * 1024 * 1024;
inline constexpr std::size_t QUANTIZE_FILE_BYTES_LIMIT = std::size_t{64} * 1024 * 1024;

struct QuantizeRequest {
  quantize::Options options;  // the fixed entries among them, from --fixed
  // Without exact_size: at most bound's sides and the format's area, the aspect kept, never
  // enlarged. With it: exactly bound, contained or covered.
  quantize::Size bound{32767, 32767};
  bool exact_size = false;
  quantize::Cover cover = quantize::Cover::contain;
  std::uint32_t storage = ARTFILE_STORE_SMALLEST;     // both planes
  const quantize::Palette* shared_palette = nullptr;  // the picture mapped to it rather than given its own
};

struct QuantizeOutcome {
  std::string message;            // why not, or "" when converted
  std::string note;               // what was done to the size, or ""
  std::vector<std::uint8_t> art;  // converted: the .ART file
};

// --dither's words, in quantize::Dither's order.
inline const std::vector<std::string> DITHER_NAMES = {"none", "fs", "ordered", "auto"};
// The dithering a word of DITHER_NAMES names; false for another word.
bool dither_named(const std::string& word, quantize::Dither& dither);

// Throws std::bad_alloc when memory runs out.
QuantizeOutcome convert_png_quantized(const std::uint8_t* png, std::size_t png_size, const QuantizeRequest& request);
// The PNG decoded and brought to size as convert_png_quantized does, its colours added to
// `tally`; false when it cannot be decoded (its conversion will say why).
bool tally_png_colours(const std::uint8_t* png, std::size_t png_size, const QuantizeRequest& request,
                       quantize::ColourTally& tally);
// The same for pixels already decoded (the web page has the browser decode any image).
QuantizeOutcome convert_rgba_quantized(const quantize::RgbaImage& image, const QuantizeRequest& request);
// Why a picture of width x height pixels is over the quantising path's bound, in the words the
// PNG decoder uses, or "".
std::string quantize_size_problem(std::uint64_t width, std::uint64_t height);
