/*
 * Builds PNG byte streams for tests with libpng and zlib, and reads them back. make_png packs
 * sample values into whole-byte rows, builds a palette, and has write_png encode everything into a
 * byte vector through an in-memory write callback; read_rgba decodes any PNG to RGBA with libpng's
 * simplified API. The chunk helpers walk a stream by its length fields, build chunks with their
 * CRCs, insert chunks before a named one, and recompute CRCs after bytes are edited. The last two
 * builders write IDAT or zTXt data that inflates to far more than it takes in the file.
 */
#include "png_fixtures.hpp"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace png_fixtures {

namespace {

// Passed to libpng as the io pointer, so the write callback can find the vector it appends to.
struct Output {
  Bytes* bytes;
};

// The libpng write callback: it appends each block libpng produces to the caller's vector.
void append(png_structp png, png_bytep data, std::size_t length) {
  auto* output = static_cast<Output*>(png_get_io_ptr(png));
  output->bytes->insert(output->bytes->end(), data, data + length);
}

// There is no file or stream to flush, since output stays in memory.
void flush(png_structp) {}

// Only plain data in this frame: libpng's errors jump back into it.
bool write_png(const PngSpec& spec, const png_color* palette, std::uint8_t* const* rows, Output& output) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // When libpng reports an error it jumps back here with a nonzero value. Both structs are freed
  // and false is returned, which make_png turns into an exception.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &output, append, flush);
  png_set_check_for_invalid_index(png, 0);  // indexes past a short palette are allowed, to test the reader
  png_set_IHDR(png, info, spec.width, spec.height, spec.bit_depth, spec.colour_type,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (spec.colour_type == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, spec.palette_entries);
  if (!spec.entry_alpha.empty()) {
    png_set_tRNS(png, info, spec.entry_alpha.data(), static_cast<int>(spec.entry_alpha.size()), nullptr);
  }
  png_write_info(png, info);
  // Returns 7 for Adam7 and 1 otherwise. Each pass is handed every full row, and libpng picks out
  // that pass's pixels itself.
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < spec.height; ++y) png_write_row(png, rows[y]);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Palette and grey images have one sample per pixel, as does any type not listed.
int channels(int colour_type) {
  switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
  }
}

// Packs the samples big-endian into rows of whole bytes, as a PNG holds them.
std::vector<Bytes> packed_rows(const PngSpec& spec) {
  const std::size_t per_row = spec.width * static_cast<std::size_t>(channels(spec.colour_type));
  const auto depth = static_cast<unsigned>(spec.bit_depth);
  // Rows start zeroed and are rounded up to whole bytes, because samples are ORed in. For example,
  // 3 palette pixels at depth 2 take 6 bits, so 1 byte.
  std::vector<Bytes> rows(spec.height, Bytes((per_row * depth + 7) / 8));
  for (std::size_t y = 0; y < spec.height; ++y) {
    for (std::size_t x = 0; x < per_row; ++x) {
      const std::size_t i = y * per_row + x;
      // Without given samples, the running sample index is used, cut to the depth: at depth 2 the
      // samples are 0, 1, 2, 3, 0, and so on.
      const unsigned value =
          (spec.samples.empty() ? static_cast<unsigned>(i) : spec.samples.at(i)) & ((1u << depth) - 1);
      if (depth == 16) {
        rows[y][2 * x] = static_cast<std::uint8_t>(value >> 8);
        rows[y][2 * x + 1] = static_cast<std::uint8_t>(value);
      } else {
        const std::size_t bit = x * depth;
        // The first sample fills the high bits. At depth 4, x = 1 starts at bit 4 and is shifted
        // by 8 - 4 - 4 = 0 into the low nibble.
        rows[y][bit / 8] |= static_cast<std::uint8_t>(value << (8 - depth - bit % 8));
      }
    }
  }
  return rows;
}

std::uint32_t read_be32(const Bytes& bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes.at(offset)) << 24 | static_cast<std::uint32_t>(bytes.at(offset + 1)) << 16 |
         static_cast<std::uint32_t>(bytes.at(offset + 2)) << 8 | bytes.at(offset + 3);
}

}  // namespace

// Palette entry i defaults to (i, 255 - i, 3i taken modulo 256); spec.colours replaces the whole
// palette. The written copy records the real palette size, so the PLTE count matches the array
// handed to libpng.
Bytes make_png(const PngSpec& spec) {
  std::vector<Bytes> rows = packed_rows(spec);
  std::vector<std::uint8_t*> row_pointers;
  for (auto& row : rows) row_pointers.push_back(row.data());
  std::vector<png_color> palette;
  for (int i = 0; i < spec.palette_entries; ++i) {
    palette.push_back({static_cast<png_byte>(i), static_cast<png_byte>(255 - i), static_cast<png_byte>(i * 3)});
  }
  if (!spec.colours.empty()) {
    palette.clear();
    for (const auto& colour : spec.colours) palette.push_back({colour[0], colour[1], colour[2]});
  }
  PngSpec written = spec;
  written.palette_entries = static_cast<int>(palette.size());
  Bytes bytes;
  Output output{&bytes};
  if (!write_png(written, palette.data(), row_pointers.data(), output)) {
    throw std::runtime_error("libpng cannot write it");
  }
  return bytes;
}

Bytes make_png(int colour_type, int bit_depth, std::uint32_t width, std::uint32_t height) {
  // Not interlaced, 256 palette entries, and the remaining fields empty, so samples and palette
  // are generated.
  PngSpec spec{colour_type, bit_depth, width, height, false, 256, {}};
  return make_png(spec);
}

// Returns an empty vector when libpng cannot read the stream; width and height are set only on
// success.
Bytes read_rgba(const Bytes& png, std::uint32_t& width, std::uint32_t& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) return {};
  image.format = PNG_FORMAT_RGBA;
  Bytes pixels(std::size_t{image.width} * image.height * 4);
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) return {};
  width = image.width;
  height = image.height;
  return pixels;
}

// Chunks start after the 8-byte signature, and each one spans its data length plus 12 bytes for
// length, type and CRC. For example, a 13-byte IHDR at offset 8 puts the next chunk at 33. Throws
// if the type is never found.
std::size_t chunk_offset(const Bytes& png, const std::string& type) {
  for (std::size_t offset = 8; offset + 8 <= png.size(); offset += 12 + read_be32(png, offset)) {
    if (std::string(png.begin() + static_cast<long>(offset) + 4, png.begin() + static_cast<long>(offset) + 8) == type) {
      return offset;
    }
  }
  throw std::runtime_error("no " + type + " chunk");
}

// Each CRC covers the type and the data, and is stored big-endian after them. A length running
// past the end throws from at().
void fix_chunk_crcs(Bytes& png) {
  for (std::size_t offset = 8; offset + 12 <= png.size(); offset += 12 + read_be32(png, offset)) {
    const std::uint32_t length = read_be32(png, offset);
    const uLong crc = crc32(0, png.data() + offset + 4, static_cast<uInt>(length + 4));
    for (int i = 0; i < 4; ++i)
      png.at(offset + 8 + length + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  }
}

Bytes png_chunk(const std::string& type, const Bytes& data) {
  Bytes chunk;
  chunk.reserve(12 + data.size());  // also spares g++ 12 -O3 a false -Wstringop-overflow
  const auto length = static_cast<std::uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<std::uint8_t>(length >> (24 - 8 * i)));
  chunk.insert(chunk.end(), type.begin(), type.end());
  chunk.insert(chunk.end(), data.begin(), data.end());
  const uLong crc = crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
  for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<std::uint8_t>(crc >> (24 - 8 * i)));
  return chunk;
}

// Inserts the given chunk bytes unchanged in front of the first chunk of type `before`.
Bytes with_chunks_before(const Bytes& png, const std::string& before, const Bytes& chunks) {
  Bytes result = png;
  result.insert(result.begin() + static_cast<long>(chunk_offset(png, before)), chunks.begin(), chunks.end());
  return result;
}

namespace {

// Compresses `input` into the stream with this flush, appending what comes out to `output`.
void deflate_into(z_stream& stream, const Bytes& input, int flush, Bytes& output) {
  stream.next_in = const_cast<Bytef*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  std::uint8_t block[16384];
  // A completely full block may mean more output is pending, so the loop runs until deflate leaves
  // room and has consumed all input.
  do {
    stream.next_out = block;
    stream.avail_out = sizeof block;
    if (deflate(&stream, flush) == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
    output.insert(output.end(), block, block + (sizeof block - stream.avail_out));
  } while (stream.avail_out == 0 || stream.avail_in > 0);
}

// Compresses the input at level 9 into a complete zlib stream, sized by compressBound.
Bytes zlib_of(const Bytes& input) {
  Bytes output(compressBound(static_cast<uLong>(input.size())));
  uLongf size = static_cast<uLongf>(output.size());
  if (compress2(output.data(), &size, input.data(), static_cast<uLong>(input.size()), 9) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  output.resize(size);
  return output;
}

}  // namespace

// A full flush makes each MiB of zeros a byte-aligned piece that refers to nothing before it, so
// that one piece, repeated, is a valid stream of many MiB; the end carries the right Adler-32.
Bytes png_with_surplus_image_data(std::uint32_t width, std::uint32_t height, std::size_t surplus_mebibytes,
                                  bool last_crc_broken) {
  // Only the header chunks of this PNG are kept; its IDAT and IEND are replaced below.
  const Bytes plain = make_png(PNG_COLOR_TYPE_PALETTE, 8, width, height);
  Bytes rows;
  for (std::uint32_t y = 0; y < height; ++y) {
    rows.push_back(0);  // no filter
    for (std::uint32_t x = 0; x < width; ++x) rows.push_back(static_cast<std::uint8_t>(x + y));
  }
  // One MiB of zeros is deflated once; after the full flush that piece can be repeated as often as
  // needed.
  const Bytes zeros(1 << 20, 0);
  z_stream stream{};
  deflateInit(&stream, 9);
  Bytes head;
  deflate_into(stream, rows, Z_FULL_FLUSH, head);
  Bytes piece;
  deflate_into(stream, zeros, Z_FULL_FLUSH, piece);
  deflateEnd(&stream);
  // The Adler-32 starts at 1 over the real rows and is extended by one MiB of zeros for each piece
  // appended.
  uLong adler = adler32(1, rows.data(), static_cast<uInt>(rows.size()));
  const uLong zeros_adler = adler32(1, zeros.data(), static_cast<uInt>(zeros.size()));
  Bytes data = head;
  for (std::size_t i = 0; i < surplus_mebibytes; ++i) {
    data.insert(data.end(), piece.begin(), piece.end());
    adler = adler32_combine(adler, zeros_adler, static_cast<z_off_t>(zeros.size()));
  }
  data.insert(data.end(), {0x01, 0x00, 0x00, 0xFF, 0xFF});  // an empty final stored block
  // The zlib trailer stores the Adler-32 big-endian.
  for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(adler >> (24 - 8 * i)));

  Bytes png(plain.begin(), plain.begin() + static_cast<long>(chunk_offset(plain, "IDAT")));
  constexpr std::size_t CHUNK_DATA = 32768;
  // The stream is split into IDAT chunks of at most 32768 data bytes each.
  for (std::size_t at = 0; at < data.size(); at += CHUNK_DATA) {
    const auto end = data.begin() + static_cast<long>(std::min(data.size(), at + CHUNK_DATA));
    const Bytes chunk = png_chunk("IDAT", Bytes(data.begin() + static_cast<long>(at), end));
    png.insert(png.end(), chunk.begin(), chunk.end());
  }
  // The last byte so far is the CRC of the final IDAT, so flipping its low bit breaks only that
  // CRC.
  if (last_crc_broken) png.back() ^= 0x01;
  const Bytes end = png_chunk("IEND", {});
  png.insert(png.end(), end.begin(), end.end());
  return png;
}

// Builds `count` identical zTXt chunks, each holding `mebibytes` MiB of zeros compressed at level
// 9.
Bytes text_bomb_chunks(std::size_t count, std::size_t mebibytes) {
  Bytes data = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};  // keyword, its end, compression method 0
  const Bytes compressed = zlib_of(Bytes(mebibytes << 20, 0));
  data.insert(data.end(), compressed.begin(), compressed.end());
  const Bytes chunk = png_chunk("zTXt", data);
  Bytes chunks;
  for (std::size_t i = 0; i < count; ++i) chunks.insert(chunks.end(), chunk.begin(), chunk.end());
  return chunks;
}

}  // namespace png_fixtures
