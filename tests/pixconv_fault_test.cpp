// Runs the converter under faults of the disk and the file system and checks that each ends with
// its status and message, that no file is lost (the old output, and the input when it is also the
// output, keep every byte) and that no temporary file is left behind.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "art/art_layout.hpp"
#include "cli/front_end.hpp"
#include "test_support.hpp"

using namespace test_support;

// The name whose next successful open removes it, as if another program deleted the file right
// after the reader's probe had opened it; null when no test asks for that. Only the test that
// sets it is affected: every other open passes straight through.
const char* vanish_after_open = nullptr;

extern "C" std::FILE* fopen(const char* name, const char* mode) {
  using Fopen = std::FILE* (*)(const char*, const char*);
  static const auto next_fopen = reinterpret_cast<Fopen>(::dlsym(RTLD_NEXT, "fopen"));
  std::FILE* file = next_fopen(name, mode);
  if (file != nullptr && vanish_after_open != nullptr && std::strcmp(name, vanish_after_open) == 0) {
    ::unlink(name);
    vanish_after_open = nullptr;
  }
  return file;
}

namespace {

constexpr const char* WRITE_FAILED_LINE = "Cannot write output file\n";

bool running_as_root() { return ::geteuid() == 0; }

// 320 x 200 with a mask plane: written raw, the file is ROWS_OFFSET + 2 x PLANE_BYTES bytes.
Bytes full_screen_input() {
  Bytes mask = repeat(0x01, PLANE_BYTES);
  mask[0] = 0;
  return art_header(1, 320, 200, 0, 0) + sample_palette() + repeat(0x37, PLANE_BYTES) + mask;
}
constexpr std::size_t FULL_SCREEN_RAW_BYTES = ROWS_OFFSET + 2 * PLANE_BYTES;

class Fault : public testing::Test {
 protected:
  void SetUp() override {
    write_file(input, full_screen_input());
    write_file(output, old_output);
  }
  // The run ended by itself, with `status`, and printed `line` alone.
  void expect_run(const ProgramRun& run, int status, const std::string& line) {
    EXPECT_EQ(run.status, status);
    EXPECT_EQ(run.out, line);
    EXPECT_EQ(run.err, "");
  }
  ScratchDir dir;
  const std::string input = dir.file("in.art");
  const std::string output = dir.file("out.art");
  const Bytes old_output = {'o', 'l', 'd'};
};

// A failing rename: in a sticky folder that everyone may write to (as /tmp), a user may create
// the temporary file but may not rename it over a file that another user owns (EPERM).
TEST_F(Fault, rename_refused_over_another_users_file_in_a_sticky_folder) {
  if (!running_as_root()) GTEST_SKIP() << "needs root, to own the old output while the converter runs as nobody";
  const std::string shared = dir.file("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string target = shared + "/out.art";
  write_file(target, old_output);
  ASSERT_EQ(::chmod(target.c_str(), 0666), 0);  // writable in place: only the rename fails
  RunOptions as_nobody;
  as_nobody.as_unprivileged_user = true;
  expect_run(run_pixconv_program({input, target, "1"}, as_nobody), 1, WRITE_FAILED_LINE);
  EXPECT_EQ(read_file(target), old_output);
  EXPECT_EQ(folder_entries(shared), std::vector<std::string>{"out.art"});
}

TEST_F(Fault, unreadable_input_is_missing_also_when_it_is_the_output) {
  ASSERT_EQ(::chmod(input.c_str(), 0), 0);
  RunOptions as_nobody;
  as_nobody.as_unprivileged_user = true;  // root reads it all the same
  expect_run(run_pixconv_program({input, output}, as_nobody), 1, "File does not exists\n");
  expect_run(run_pixconv_program({input, input}, as_nobody), 1, "File does not exists\n");
  ASSERT_EQ(::chmod(input.c_str(), 0644), 0);
  EXPECT_EQ(read_file(output), old_output);
  EXPECT_EQ(read_file(input), full_screen_input());
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.art", "out.art"}));
}

// A folder opens for reading here, but reading it fails at once: it reads as an empty file.
TEST_F(Fault, input_that_is_a_folder_is_not_an_art_file) {
  const std::string folder = dir.file("folder");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  expect_run(run_pixconv_program({folder, output}), 1, "Invalid .ART file\n");
  expect_run(run_pixconv_program({folder, folder}), 1, "Invalid .ART file\n");
  EXPECT_EQ(read_file(output), old_output);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"folder", "in.art", "out.art"}));
}

// Run in this process: the file goes away between the probe's open and the reader's own.
TEST_F(Fault, input_that_vanishes_after_the_probe_is_missing) {
  for (const bool input_is_output : {false, true}) {
    SCOPED_TRACE(input_is_output ? "input is the output" : "separate output");
    write_file(input, full_screen_input());
    const std::string target = input_is_output ? input : output;
    const char* const argv[] = {"pixconv", input.c_str(), target.c_str()};
    vanish_after_open = input.c_str();
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    const int status = run_pixconv(3, argv);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "File does not exists\n");
    EXPECT_EQ(vanish_after_open, nullptr) << "the probe never opened the input";
    vanish_after_open = nullptr;
    EXPECT_EQ(status, 1);
    EXPECT_EQ(read_file(output), old_output);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.art"});  // nothing made, nothing left
  }
}

// /dev/full reached through a link in the folder: written in place, so no temporary file.
TEST_F(Fault, full_device_behind_a_link) {
  const std::string link = dir.file("full.art");
  ASSERT_EQ(::symlink("/dev/full", link.c_str()), 0);
  expect_run(run_pixconv_program({input, link}), 1, WRITE_FAILED_LINE);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"full.art", "in.art", "out.art"}));
}

struct SizeLimitCase {
  const char* name;
  long limit;  // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored
};

class FileSizeLimit : public Fault, public testing::WithParamInterface<SizeLimitCase> {};

// The write fails with EFBIG wherever the limit falls; a limit of exactly the file's size is
// no fault at all.
TEST_P(FileSizeLimit, write_cut_short_keeps_the_old_output_and_the_input) {
  RunOptions limited;
  limited.file_size_limit = GetParam().limit;
  const bool fits = static_cast<std::size_t>(GetParam().limit) >= FULL_SCREEN_RAW_BYTES;
  for (const bool input_is_output : {false, true}) {
    SCOPED_TRACE(input_is_output ? "input is the output" : "separate output");
    const std::string target = input_is_output ? input : output;
    const ProgramRun run = run_pixconv_program({input, target, "0"}, limited);
    if (fits) {
      expect_run(run, 0, "");
      EXPECT_EQ(read_file(target).size(), FULL_SCREEN_RAW_BYTES);
    } else {
      expect_run(run, 1, WRITE_FAILED_LINE);
      EXPECT_EQ(read_file(target), input_is_output ? full_screen_input() : old_output);
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.art", "out.art"}));
  }
}

INSTANTIATE_TEST_SUITE_P(pixconv_fault, FileSizeLimit,
                         testing::Values(SizeLimitCase{"nothing_fits", 0}, SizeLimitCase{"one_byte", 1},
                                         SizeLimitCase{"header_and_palette", static_cast<long>(ROWS_OFFSET)},
                                         SizeLimitCase{"inside_the_pixel_rows",
                                                       static_cast<long>(ROWS_OFFSET + PLANE_BYTES / 3)},
                                         SizeLimitCase{"one_byte_short", static_cast<long>(FULL_SCREEN_RAW_BYTES - 1)},
                                         SizeLimitCase{"exactly_the_file", static_cast<long>(FULL_SCREEN_RAW_BYTES)}),
                         test_support::CaseName());

}  // namespace
