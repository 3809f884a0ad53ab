// PNG files for the artkit tests, made with libpng in any colour type, depth and interlacing.
#pragma once

#include <array>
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
  // Indexed: the palette's colours in place of the default (palette_entries is then their count).
  std::vector<std::array<std::uint8_t, 3>> colours = {};
  // Indexed: a tRNS chunk with these entries' alphas.
  std::vector<std::uint8_t> entry_alpha = {};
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

// One chunk: length, type, data and CRC.
Bytes png_chunk(const std::string& type, const Bytes& data);
// The PNG with `chunks` put in before its first chunk of type `before`.
Bytes with_chunks_before(const Bytes& png, const std::string& before, const Bytes& chunks);

// An indexed 8-bit PNG of width x height whose zlib stream goes on, after the rows, with
// `surplus_mebibytes` MiB of zeros, in IDAT chunks of at most 32 KiB; the file stays near 1 KiB
// for each MiB. The last IDAT chunk's CRC is wrong when `last_crc_broken`.
Bytes png_with_surplus_image_data(std::uint32_t width, std::uint32_t height, std::size_t surplus_mebibytes,
                                  bool last_crc_broken);
// `count` zTXt chunks, each inflating to `mebibytes` MiB of zeros.
Bytes text_bomb_chunks(std::size_t count, std::size_t mebibytes);

}  // namespace png_fixtures
