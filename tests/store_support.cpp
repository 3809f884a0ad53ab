/*
 * Helpers that read and set the global picture store and load a file into it, each calling
 * obtain_picture_planes before touching the planes.
 */
#include "store_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "art/art_layout.hpp"
#include "art/art_reader.hpp"
#include "art/row_codec.hpp"
#include "cli/front_end.hpp"
#include "picture/picture_store.hpp"

namespace test_support {

StoreSnapshot snapshot_store() {
  obtain_picture_planes();
  const auto* palette = &picture.palette[0][0];
  return {picture.width, picture.height, Bytes(picture.pixels, picture.pixels + PLANE_BYTES),
          Bytes(picture.mask, picture.mask + PLANE_BYTES), Bytes(palette, palette + PALETTE_BYTES)};
}

void fill_store(std::int16_t width, std::int16_t height, std::uint8_t fill) {
  obtain_picture_planes();
  picture.width = width;
  picture.height = height;
  std::memset(picture.pixels, fill, PLANE_BYTES);
  std::memset(picture.mask, fill, PLANE_BYTES);
  std::memset(picture.palette, fill, PALETTE_BYTES);
}

// Clearing these globals keeps one test's count mode or errors from carrying into the next.
void reset_run_state() {
  error_count = 0;
  count_only = 0;
  byte_count = 0;
}

std::string load_bytes(const ScratchDir& dir, const Bytes& file) {
  const std::string path = dir.file("input.art");
  write_file(path, file);
  obtain_picture_planes();
  reset_run_state();
  // Flushing first keeps anything printed before the load out of the captured text.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  load_art_picture(path.c_str());
  const std::string printed = testing::internal::GetCapturedStdout();
  return printed;
}

}  // namespace test_support
