// Runs the converter in-process with malloc and calloc made to fail, through the linker's --wrap.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cli/front_end.hpp"
#include "picture/picture_store.hpp"
#include "test_support.hpp"

using namespace test_support;

namespace {
bool fail_allocations = false;
}  // namespace

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __wrap_malloc(std::size_t size) { return fail_allocations ? nullptr : __real_malloc(size); }
void* __wrap_calloc(std::size_t count, std::size_t size) {
  return fail_allocations ? nullptr : __real_calloc(count, size);
}
}

namespace {

struct Outcome {
  int status;
  std::string out;
};

Outcome run_failing(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"pixconv"};
  for (const auto& arg : args) argv.push_back(arg.c_str());
  testing::internal::CaptureStdout();
  fail_allocations = true;
  const int status = run_pixconv(static_cast<int>(argv.size()), argv.data());
  fail_allocations = false;
  return {status, testing::internal::GetCapturedStdout()};
}

TEST(allocation_failure, planes_that_cannot_be_had_end_the_run_before_anything_else) {
  std::free(picture.pixels);
  std::free(picture.mask);
  picture.pixels = picture.mask = nullptr;
  ScratchDir dir;
  write_file(dir.file("in.art"), art_header(0, 1, 1, 0, 0) + sample_palette() + Bytes{7});
  const Outcome outcome = run_failing({dir.file("in.art"), dir.file("out.art")});
  EXPECT_EQ(outcome.out, "Not enough memory\n");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.art"});
}

TEST(allocation_failure, row_buffer_that_cannot_be_had_ends_the_load_with_the_store_unchanged) {
  fill_store(3, 3, 0x5A);
  const StoreSnapshot before = snapshot_store();
  ScratchDir dir;
  write_file(dir.file("in.art"), art_header(0, 2, 1, 0, 0) + sample_palette() + Bytes{7, 8});
  const Outcome outcome = run_failing({dir.file("in.art"), dir.file("out.art")});
  EXPECT_EQ(outcome.out, "Not enough memory\n");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.art"});
  EXPECT_TRUE(snapshot_store() == before);
}

}  // namespace
