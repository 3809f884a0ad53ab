// PNG files for the artkit tests, made with libpng in any colour type, depth and interlacing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace png_fixtures {

using test_support::Bytes;

struct PngSpec {
  int colour_type;  // PNG_COLOR_TYPE_*
  int bit_depth;
  std::uint32_t width;
  std::uint32_t height;
  bool interlaced = false;
  int palette_entries = 256;  // indexed only: entry i is (i, 255 - i, i * 3)
  // One value per sample, row after row; empty: sample i is i modulo 2^bit_depth.
  std::vector<unsigned> samples;
};

Bytes make_png(const PngSpec& spec);
// A PNG of this kind, not interlaced, with the default palette and samples.
Bytes make_png(int colour_type, int bit_depth, std::uint32_t width, std::uint32_t height);

// The pixels of any PNG as 8-bit RGBA, read with libpng's simplified API; empty when it cannot.
Bytes read_rgba(const Bytes& png, std::uint32_t& width, std::uint32_t& height);

// Offset of the first chunk of this type (e.g. "IDAT"): where its length field starts.
std::size_t chunk_offset(const Bytes& png, const std::string& type);
// Sets every chunk's CRC right again after its bytes were changed.
void fix_chunk_crcs(Bytes& png);

}  // namespace png_fixtures
