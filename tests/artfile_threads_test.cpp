// Many threads decoding, describing and encoding different pictures at once give what one thread
// gives: the library keeps no state of its own. Meant to run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <random>
#include <thread>
#include <tuple>

#include "artfile.h"
#include "test_support.hpp"

using namespace test_support;

namespace {

using PicturePtr = std::unique_ptr<artfile_picture, void (*)(artfile_picture*)>;

PicturePtr new_picture(std::int32_t width, std::int32_t height) {
  return PicturePtr(artfile_picture_new(width, height), artfile_picture_free);
}

artfile_encode_options both_planes(std::uint32_t storage) {
  return {sizeof(artfile_encode_options), storage, storage, ARTFILE_MASK_AUTO};
}

// A picture of its own size, runs and mask for each seed.
PicturePtr make_picture(unsigned seed) {
  std::minstd_rand random(seed);
  const auto width = static_cast<std::int32_t>(1 + random() % 320u);
  const auto height = static_cast<std::int32_t>(1 + random() % (64000u / static_cast<unsigned>(width)));
  PicturePtr picture = new_picture(width, height);
  const std::size_t area = static_cast<std::size_t>(picture->width) * static_cast<std::size_t>(picture->height);
  const auto longest_run = static_cast<unsigned>(1 + random() % 200u);
  for (std::size_t i = 0; i < area;) {
    const std::size_t run = std::min<std::size_t>(1 + random() % longest_run, area - i);
    const auto value = static_cast<std::uint8_t>(random());
    for (std::size_t k = 0; k < run; ++k, ++i) picture->pixels[i] = value;
  }
  if (seed % 2 == 0) {
    for (std::size_t i = 0; i < area; ++i) picture->mask[i] = static_cast<std::uint8_t>(i / 37 % 3);
  }
  for (auto& entry : picture->palette) {
    for (auto& component : entry) component = static_cast<std::uint8_t>(random() % 64);
  }
  return picture;
}

// make_picture's picture for each seed, encoded in one of the modes.
Bytes make_file(unsigned seed) {
  const PicturePtr picture = make_picture(seed);
  Bytes file(ARTFILE_MAX_FILE_BYTES);
  std::size_t size = 0;
  const artfile_encode_options options = both_planes(seed % 3);
  EXPECT_EQ(artfile_encode(picture.get(), &options, file.data(), file.size(), &size), ARTFILE_OK);
  file.resize(size);
  if (seed % 5 == 0) file.resize(file.size() * 3 / 4);  // ends early: padded on decode
  return file;
}

// What one round of the library's work gives for a file: its description, and the file
// decoded then encoded in each mode.
struct Results {
  artfile_info info;
  std::vector<Bytes> encoded;
  bool operator==(const Results& other) const {
    const auto fields = [](const artfile_info& i) {
      return std::tuple(i.width, i.height, i.has_mask, i.pixels_packed, i.mask_packed, i.pixel_plane_bytes,
                        i.mask_plane_bytes, i.end, i.end_row, i.used_bytes, i.trailing_bytes, i.palette_bytes_off_grid);
    };
    return fields(info) == fields(other.info) && encoded == other.encoded;
  }
};

Results work_on(const Bytes& file, artfile_picture& picture, Bytes& buffer) {
  Results results{};
  results.info.struct_size = sizeof results.info;
  EXPECT_EQ(artfile_decode(file.data(), file.size(), nullptr, &results.info), ARTFILE_OK);
  EXPECT_EQ(artfile_decode(file.data(), file.size(), &picture, nullptr), ARTFILE_OK);
  for (const std::uint32_t storage : {ARTFILE_STORE_RAW, ARTFILE_STORE_PACKED, ARTFILE_STORE_SMALLEST}) {
    const artfile_encode_options options = both_planes(storage);
    std::size_t size = 0;
    EXPECT_EQ(artfile_encode(&picture, &options, buffer.data(), buffer.size(), &size), ARTFILE_OK);
    results.encoded.emplace_back(buffer.begin(), buffer.begin() + static_cast<long>(size));
  }
  return results;
}

TEST(artfile_threads, threads_at_work_on_different_pictures_give_what_one_thread_gives) {
  constexpr unsigned FILES = 24;
  constexpr unsigned THREADS = 4;
  constexpr unsigned ROUNDS = 3;
  std::vector<Bytes> files;
  std::vector<Results> expected;
  {
    const PicturePtr picture = new_picture(320, 200);
    Bytes buffer(ARTFILE_MAX_FILE_BYTES);
    for (unsigned seed = 0; seed < FILES; ++seed) {
      files.push_back(make_file(seed));
      expected.push_back(work_on(files.back(), *picture, buffer));
    }
  }
  std::atomic<unsigned> mismatches{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      const PicturePtr picture = new_picture(320, 200);
      Bytes buffer(ARTFILE_MAX_FILE_BYTES);
      // Each thread its own order, so that different pictures are in flight at once.
      for (unsigned n = 0; n < ROUNDS * FILES; ++n) {
        const unsigned file = (n * (2 * t + 1) + t * 5) % FILES;
        if (!(work_on(files[file], *picture, buffer) == expected[file])) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0u);
}

// The row codec chooses its core at its first use: threads that all start with it choose at once,
// and must agree with one another and with the codec after them. CTest runs each test in a process
// of its own, where nothing has used the codec before.
TEST(artfile_threads, threads_that_use_the_codec_first_all_at_once_give_what_one_thread_gives) {
  constexpr unsigned THREADS = 8;
  const PicturePtr picture = make_picture(7);
  std::vector<Bytes> encoded(THREADS);
  std::vector<artfile_status> statuses(THREADS, ARTFILE_OK);
  std::latch start(THREADS);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      Bytes buffer(ARTFILE_MAX_FILE_BYTES);
      std::size_t size = 0;
      start.arrive_and_wait();
      statuses[t] = artfile_encode(picture.get(), nullptr, buffer.data(), buffer.size(), &size);
      buffer.resize(size);
      encoded[t] = std::move(buffer);
    });
  }
  for (auto& thread : threads) thread.join();
  Bytes expected(ARTFILE_MAX_FILE_BYTES);
  std::size_t size = 0;
  ASSERT_EQ(artfile_encode(picture.get(), nullptr, expected.data(), expected.size(), &size), ARTFILE_OK);
  expected.resize(size);
  for (unsigned t = 0; t < THREADS; ++t) {
    EXPECT_EQ(statuses[t], ARTFILE_OK) << "thread " << t;
    EXPECT_EQ(encoded[t], expected) << "thread " << t;
  }
}

}  // namespace
