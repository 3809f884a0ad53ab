// The memory a many-files run holds for each file, counted by this program's own operator new:
// the most bytes held at once during a run over 10,000 files, in one folder and over 50 folders.
// Kept out of the Valgrind run, whose allocator this one would replace.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "artkit/artkit_cli.hpp"
#include "test_support.hpp"

using namespace test_support;

namespace {

std::atomic<std::size_t> held_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void* counted(std::size_t size) {
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  const std::size_t held = held_bytes += malloc_usable_size(memory);
  std::size_t peak = peak_bytes.load();
  while (held > peak && !peak_bytes.compare_exchange_weak(peak, held)) {
  }
  return memory;
}

void uncounted(void* memory) {
  if (memory == nullptr) return;
  held_bytes -= malloc_usable_size(memory);
  std::free(memory);
}

}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* memory) noexcept { uncounted(memory); }
void operator delete[](void* memory) noexcept { uncounted(memory); }
void operator delete(void* memory, std::size_t) noexcept { uncounted(memory); }
void operator delete[](void* memory, std::size_t) noexcept { uncounted(memory); }

namespace {

constexpr std::size_t FILES = 10000;

// The most bytes held at once by `artkit convert -r -q -j 1 --no-sync -o OUT FOLDER` over FILES small files
// in `folders` folders under FOLDER (all named alike in length), above what was held before it.
std::size_t peak_of_a_run_over(std::size_t folders, const ScratchDir& dir) {
  const std::string top = dir.file("in" + std::to_string(folders));
  const std::string out = dir.file("out" + std::to_string(folders));
  const Bytes picture = art_header(0, 1, 1, 0, 0) + Bytes(768, 0) + Bytes{7};  // nothing to report
  char name[64];
  for (std::size_t folder = 0; folder < folders; ++folder) {
    std::snprintf(name, sizeof name, "/f%02zu", folder);
    std::filesystem::create_directories(top + name);
  }
  for (std::size_t i = 0; i < FILES; ++i) {
    std::snprintf(name, sizeof name, "/f%02zu/picture-%05zu.art", i % folders, i);
    write_file(top + name, picture);
  }
  // Scratch outputs: flushing 10,000 of them would cost the test minutes and hold nothing more a file.
  const std::vector<std::string> args = {"artkit", "convert", "-r", "-q", "-j", "1", "--no-sync", "-o", out, top};
  std::vector<const char*> argv;
  argv.reserve(args.size());
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  const std::size_t before = held_bytes;
  peak_bytes = before;
  EXPECT_EQ(run_artkit(static_cast<int>(argv.size()), argv.data()), 0);
  return peak_bytes - before;
}

// The files of one large folder cost what as many files over many folders cost: its listing is
// held once, in little more than its names, while it is walked.
TEST(ArtkitMemory, a_file_in_one_large_folder_costs_what_it_costs_among_many_folders) {
  const ScratchDir dir;
  const double one_folder = static_cast<double>(peak_of_a_run_over(1, dir)) / FILES;
  const double fifty_folders = static_cast<double>(peak_of_a_run_over(50, dir)) / FILES;
  std::printf("bytes a file at the peak of a run over %zu files: %.1f in one folder, %.1f in 50\n", FILES, one_folder,
              fifty_folders);
  EXPECT_LE(one_folder, 1.25 * fifty_folders);  // held twice, as std::string names: 1.7 times
}

}  // namespace
