// Fuzz target: any bytes loaded as a .ART file. A picture that loads is saved with each of the
// four raw/packed plane pairs and by the smallest-output chooser, and every save must load back
// to the same picture; counts and packed sizes must agree with what the saves write.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "art/art_chooser.hpp"
#include "art/art_layout.hpp"
#include "art/art_reader.hpp"
#include "art/art_writer.hpp"
#include "art/row_codec.hpp"
#include "artfile.h"
#include "artfile/internal.hpp"
#include "cli/front_end.hpp"
#include "fuzz_check.hpp"
#include "picture/picture_store.hpp"

using namespace artfile;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The store's contents as owned copies: each plane is its full PLANE_BYTES block, not just width x
// height, and the palette is flattened to PALETTE_BYTES, so store_holds can compare whole blocks
// with memcmp.
struct Picture {
  std::int16_t width;
  std::int16_t height;
  Bytes pixels;
  Bytes mask;
  Bytes palette;
};

Picture store_contents() {
  const auto* palette = &picture.palette[0][0];
  return {picture.width, picture.height, Bytes(picture.pixels, picture.pixels + PLANE_BYTES),
          Bytes(picture.mask, picture.mask + PLANE_BYTES), Bytes(palette, palette + PALETTE_BYTES)};
}

// Compared in place: copying the planes would cost more than the load.
bool store_holds(const Picture& expected) {
  return picture.width == expected.width && picture.height == expected.height &&
         std::memcmp(picture.pixels, expected.pixels.data(), PLANE_BYTES) == 0 &&
         std::memcmp(picture.mask, expected.mask.data(), PLANE_BYTES) == 0 &&
         std::memcmp(picture.palette, expected.palette.data(), PALETTE_BYTES) == 0;
}

bool holds_a_zero(const Bytes& plane) { return std::memchr(plane.data(), 0, plane.size()) != nullptr; }

// A mask plane without a 0 is not stored, so it loads back as all 1.
Picture as_saved(Picture loaded) {
  if (!holds_a_zero(loaded.mask)) loaded.mask.assign(PLANE_BYTES, 1);
  return loaded;
}

// Loads from memory rather than a file; a null message from read_art_picture means the load
// succeeded, and the store then holds the picture.
bool read_bytes(const std::uint8_t* data, std::size_t size) {
  ArtInputStream file{data, size, 0};
  const char* message = read_art_picture(file);
  fuzz_check(file.position <= MAX_ART_FILE_BYTES, "a load consumes at most MAX_ART_FILE_BYTES");
  return message == nullptr;
}

// The buffer is static and reused by every call, so only the first file.size bytes are copied out
// into the returned file.
Bytes write_pair(std::int16_t pixels_compressed, std::int16_t mask_compressed) {
  static Bytes buffer(MAX_ART_FILE_BYTES);
  ArtOutputStream file{buffer.data(), buffer.size(), 0, false};
  write_art_picture(file, pixels_compressed, mask_compressed);
  fuzz_check(!file.failed, "a loaded picture always fits MAX_ART_FILE_BYTES");
  return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(file.size));
}

// Runs the same writer with count_only set and no buffer, and returns byte_count; count_only is
// cleared again before returning so that write_pair's saves write real bytes.
std::int32_t count_pair(std::int16_t pixels_compressed, std::int16_t mask_compressed) {
  count_only = 1;
  byte_count = 0;
  ArtOutputStream discard{nullptr, 0, 0, false};
  write_art_picture(discard, pixels_compressed, mask_compressed);
  count_only = 0;
  return byte_count;
}

// Reloading overwrites the store, so expected must be a copy taken before, as check_saves does.
void check_reloads_as(const Bytes& file, const Picture& expected, const char* property) {
  fuzz_check(read_bytes(file.data(), file.size()), property);
  fuzz_check(store_holds(expected), property);
}

// Set once by scratch_file and read by remove_scratch at exit.
std::string scratch_folder;

void remove_scratch() {
  ::unlink((scratch_folder + "/out.art").c_str());
  ::rmdir(scratch_folder.c_str());
}

// A scratch file for the chooser, which writes to a named file only.
#ifdef _WIN32
const std::string& scratch_file() {
  static const std::string name = [] {
    const auto folder = std::filesystem::temp_directory_path() / ("fuzz_art_file-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    scratch_folder = folder.string();
    std::atexit(remove_scratch);
    return scratch_folder + "/out.art";
  }();
  return name;
}
#else
const std::string& scratch_file() {
  // mkdtemp replaces the trailing XXXXXX in place, which is why the folder is built in a writable
  // string.
  static const std::string name = [] {
    // In memory where there is such a folder: renames over a file on a disk can flush it.
    const bool shm = ::access("/dev/shm", W_OK) == 0;
    std::string folder = std::string(shm ? "/dev/shm" : "/tmp") + "/fuzz_art_file-XXXXXX";
    fuzz_check(::mkdtemp(folder.data()) != nullptr, "a scratch folder can be made");
    scratch_folder = folder;
    std::atexit(remove_scratch);
    return folder + "/out.art";
  }();
  return name;
}
#endif

// A file that cannot be opened reads as empty bytes, which then fails the comparison with the
// chosen pair.
Bytes file_contents(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void check_saves(const Picture& loaded) {
  const Picture expected = as_saved(loaded);
  // Widened before multiplying: a 320 x 200 picture has an area of 64000, past the range of
  // int16_t.
  const std::int32_t area = std::int32_t{loaded.width} * loaded.height;
  // The mask plane is written only when it holds a 0, so it counts in the raw size only then: 320
  // x 200 with a 0 gives counts[0][0] = 128000, without one 64000.
  const std::int32_t raw_mask = holds_a_zero(loaded.mask) ? area : 0;
  std::int32_t counts[2][2];
  Bytes files[2][2];
  for (std::int16_t p = 0; p <= 1; ++p) {
    for (std::int16_t m = 0; m <= 1; ++m) {
      counts[p][m] = count_pair(p, m);
      files[p][m] = write_pair(p, m);
      // Every save's size is ROWS_OFFSET bytes before the planes plus the bytes the count-only
      // save reported.
      fuzz_check(files[p][m].size() == ROWS_OFFSET + static_cast<std::size_t>(counts[p][m]),
                 "the count of a count-only save equals the plane bytes of the real save");
      fuzz_check(files[p][m][6] == p && files[p][m][7] == m, "the header holds the flags asked for");
    }
  }
  fuzz_check(counts[0][0] == area + raw_mask, "raw planes take one byte per plane byte");
  fuzz_check(counts[1][0] - counts[0][0] <= area, "packed pixels take at most 2 bytes per plane byte");
  fuzz_check(counts[0][1] - counts[0][0] <= raw_mask, "a packed mask takes at most 2 bytes per plane byte");
  // Packing both planes must cost the raw size plus each plane's own extra cost, so neither
  // plane's packing depends on the other.
  fuzz_check(counts[1][1] == counts[1][0] + counts[0][1] - counts[0][0], "each plane counts by itself");

  for (std::int16_t p = 0; p <= 1; ++p) {
    for (std::int16_t m = 0; m <= 1; ++m) {
      check_reloads_as(files[p][m], expected, "a saved picture loads back unchanged");
    }
  }

  // Only a strictly smaller count replaces the best, so ties keep the earlier pair in p-then-m
  // order: counts[0][1] equal to counts[0][0] keeps (0, 0).
  std::int16_t best_p = 0;
  std::int16_t best_m = 0;
  for (std::int16_t p = 0; p <= 1; ++p) {
    for (std::int16_t m = 0; m <= 1; ++m) {
      if (counts[p][m] < counts[best_p][best_m]) {
        best_p = p;
        best_m = m;
      }
    }
  }
  // Reset before each call so the check sees only errors from this save; it is reset again before
  // the load.
  error_count = 0;
  save_art_smallest(scratch_file().c_str());
  fuzz_check(error_count == 0, "the chooser's save succeeds");
  fuzz_check(file_contents(scratch_file()) == files[best_p][best_m],
             "the chooser writes the first pair that counts fewest bytes");
  error_count = 0;
  load_art_picture(scratch_file().c_str());
  fuzz_check(error_count == 0 && store_holds(expected), "the chooser's file loads back unchanged");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Done once per process: stdout is flushed and then pointed at /dev/null so the reader's
  // messages do not fill the fuzzer's output.
  static const bool ready = [] {
    std::fflush(stdout);  // the reader's messages are not looked at here
    return obtain_picture_planes() && std::freopen("/dev/null", "w", stdout) != nullptr;
  }();
  fuzz_check(ready, "the planes and /dev/null can be had");
  // Bytes that do not load are an accepted outcome, not a failed property; only a loaded picture
  // goes on to the save checks.
  if (!read_bytes(data, size)) return 0;
  check_saves(store_contents());
  return 0;
}
