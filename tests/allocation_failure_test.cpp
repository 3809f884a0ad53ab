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

// The load decodes straight into the planes and the save puts the file together in its own
// buffer: once the planes are there, a conversion asks for no memory.
TEST(allocation_failure, a_conversion_needs_no_memory_beyond_the_planes) {
  ASSERT_TRUE(obtain_picture_planes());
  ScratchDir dir;
  write_file(dir.file("in.art"), art_header(1, 2, 2, 0, 0) + sample_palette() + Bytes{7, 8, 9, 9} + Bytes{0, 1, 1, 1});
  const Outcome outcome = run_failing({dir.file("in.art"), dir.file("out.art")});
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.status, 0);
  const ProgramRun run = run_pixconv_program({dir.file("in.art"), dir.file("expected.art")});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(read_file(dir.file("out.art")), read_file(dir.file("expected.art")));
}

}  // namespace
