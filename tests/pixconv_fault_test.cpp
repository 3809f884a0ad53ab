// Runs the converter under faults of the disk and the file system and checks that each ends with
// its status and message, that no file is lost (the old output, and the input when it is also the
// output, keep every byte) and that no temporary file is left behind.
#include <dlfcn.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// While set, every permission bit that a regular file had while the converter wrote to it.
bool watch_written_modes = false;
mode_t written_modes = 0;
int writes_to_files = 0;

extern "C" ssize_t write(int fd, const void* bytes, size_t size) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static const auto next_write = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "write"));
  struct stat status {};
  if (watch_written_modes && fd > 2 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    written_modes |= status.st_mode & 07777;
    ++writes_to_files;
  }
  return next_write(fd, bytes, size);
}

// While set, the flushes and renames the converter makes, in order: "file" (a flush of a regular
// file), "folder", "other" and "rename". A flush of a regular file fails with EIO, as a disk's
// write error would report it, while fail_file_flushes is set.
bool record_flushes = false;
bool fail_file_flushes = false;
std::vector<std::string> flush_events;

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto next_fsync = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  struct stat status {};
  const bool known = ::fstat(fd, &status) == 0;
  const bool regular = known && S_ISREG(status.st_mode);
  if (record_flushes)
    flush_events.emplace_back(regular ? "file" : known && S_ISDIR(status.st_mode) ? "folder" : "other");
  if (regular && fail_file_flushes) {
    errno = EIO;
    return -1;
  }
  return next_fsync(fd);
}

extern "C" int renameat(int from_folder, const char* from, int to_folder, const char* to) noexcept {
  using Rename = int (*)(int, const char*, int, const char*);
  static const auto next_rename = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "renameat"));
  if (record_flushes) flush_events.emplace_back("rename");
  return next_rename(from_folder, from, to_folder, to);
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
  if (const std::string why = why_nobody_cannot_run(PIXCONV_PROGRAM, dir.path); !why.empty()) GTEST_SKIP() << why;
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
  if (const std::string why = why_nobody_cannot_run(PIXCONV_PROGRAM, dir.path); !why.empty()) GTEST_SKIP() << why;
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

// Dropping root keeps none of root's groups, which could open what nobody may not. The runs are
// made from a child that holds a supplementary group (adm, 4), so that the test itself keeps its own.
TEST_F(Fault, unprivileged_runs_belong_to_no_group_of_root) {
  if (!running_as_root()) GTEST_SKIP() << "needs root, to drop to nobody";
  if (const std::string why = why_nobody_cannot_run("/usr/bin/id", dir.path); !why.empty()) GTEST_SKIP() << why;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const gid_t adm = 4;
    if (::setgroups(1, &adm) != 0) ::_exit(2);
    RunOptions as_nobody;
    as_nobody.as_unprivileged_user = true;
    const bool no_groups = run_program("/usr/bin/id", {"-G"}, as_nobody).out == "65534\n";
    const bool nobody = run_program("/usr/bin/id", {"-u"}, as_nobody).out == "65534\n";
    ::_exit(no_groups && nobody ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0) << "1: id -G showed another group than 65534 (or id -u another user)";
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

// Runs pixconv in this process (so that the fsync and rename above see its calls) and returns its
// status; `out` is what it printed.
int run_in_process(const std::vector<std::string>& args, std::string& out) {
  std::vector<const char*> argv{"pixconv"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  const int status = run_pixconv(static_cast<int>(argv.size()), argv.data());
  out = testing::internal::GetCapturedStdout();
  return status;
}

// The new file is flushed before its name is given, and the folder after, for a new output and an
// old one replaced; a device is written as it is, without a flush (it would fail with EINVAL).
TEST_F(Fault, flushes_the_file_before_its_rename_and_the_folder_after) {
  struct FlushCase {
    const char* name;
    bool output_exists;
    std::string target;
    std::vector<std::string> events;
  };
  const std::vector<std::string> durable{"file", "rename", "folder"};
  for (const FlushCase& flush_case :
       {FlushCase{"replacing", true, output, durable}, FlushCase{"new output", false, output, durable},
        FlushCase{"device", true, "/dev/null", {}}}) {
    SCOPED_TRACE(flush_case.name);
    if (!flush_case.output_exists) {
      ASSERT_EQ(::unlink(output.c_str()), 0);
    }
    std::string out;
    flush_events.clear();
    record_flushes = true;
    const int status = run_in_process({input, flush_case.target, "0"}, out);
    record_flushes = false;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(flush_events, flush_case.events);
  }
}

// A failed flush may have lost the bytes: the run fails as a failed write does, and the old output
// (the input itself, when it is the output) keeps every byte.
TEST_F(Fault, failed_flush_is_a_failed_write_and_keeps_the_old_output) {
  for (const bool input_is_output : {false, true}) {
    SCOPED_TRACE(input_is_output ? "input is the output" : "separate output");
    const std::string target = input_is_output ? input : output;
    std::string out;
    fail_file_flushes = true;
    const int status = run_in_process({input, target, "0"}, out);
    fail_file_flushes = false;
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, WRITE_FAILED_LINE);
    EXPECT_EQ(read_file(target), input_is_output ? full_screen_input() : old_output);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.art", "out.art"}));
  }
}

struct SizeLimitCase {
  const char* name;
  long limit;  // RLIMIT_FSIZE in bytes; SIGXFSZ keeps its default action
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

// Another user may not open the new contents while they are written: the temporary file is
// 0600, or the final mode where that is narrower, and is widened only once every byte is in.
struct ModeCase {
  const char* name;
  int existing_mode;  // -1: no old output
  mode_t final_mode;  // with the umask 022
};

class TemporaryFileMode : public Fault, public testing::WithParamInterface<ModeCase> {};

TEST_P(TemporaryFileMode, is_never_wider_than_0600_or_the_final_mode_while_written) {
  if (GetParam().existing_mode < 0) {
    ASSERT_EQ(::unlink(output.c_str()), 0);
  } else {
    ASSERT_EQ(::chmod(output.c_str(), static_cast<mode_t>(GetParam().existing_mode)), 0);
  }
  const mode_t old_umask = ::umask(022);
  const char* const argv[] = {"pixconv", input.c_str(), output.c_str(), "0"};
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  watch_written_modes = true;
  written_modes = 0;
  writes_to_files = 0;
  const int status = run_pixconv(4, argv);
  watch_written_modes = false;
  ::umask(old_umask);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(status, 0);
  EXPECT_GT(writes_to_files, 0) << "no write to a regular file was seen";
  EXPECT_EQ(written_modes & ~(GetParam().final_mode & 0600), 0u) << std::oct << written_modes;
  struct stat written {};
  ASSERT_EQ(::stat(output.c_str(), &written), 0);
  EXPECT_EQ(written.st_mode & 07777, GetParam().final_mode);
  EXPECT_EQ(written.st_size, static_cast<off_t>(FULL_SCREEN_RAW_BYTES));
}

INSTANTIATE_TEST_SUITE_P(pixconv_fault, TemporaryFileMode,
                         testing::Values(ModeCase{"new_file", -1, 0644}, ModeCase{"readable_by_all", 0644, 0644},
                                         ModeCase{"group_may_write", 0660, 0660},
                                         ModeCase{"owner_may_only_read", 0400, 0400},
                                         ModeCase{"nobody_may_read", 0, 0}),
                         test_support::CaseName());

// A copy of pixconv that raises a real signal at the moment the environment names (see
// signal_shim.cpp), with the environment set for that one run.
class ShimRun {
 public:
  ShimRun(int signal_number, const char* moment, bool ignored) {
    ::setenv("PIXCONV_SHIM_SIGNAL", std::to_string(signal_number).c_str(), 1);
    ::setenv("PIXCONV_SHIM_AT", moment, 1);
    if (ignored) ::setenv("PIXCONV_SHIM_IGNORE", std::to_string(signal_number).c_str(), 1);
  }
  ~ShimRun() {
    ::unsetenv("PIXCONV_SHIM_SIGNAL");
    ::unsetenv("PIXCONV_SHIM_AT");
    ::unsetenv("PIXCONV_SHIM_IGNORE");
  }
  ShimRun(const ShimRun&) = delete;
  ShimRun& operator=(const ShimRun&) = delete;
  ProgramRun run(const std::vector<std::string>& args) { return run_program(PIXCONV_SIGNAL_SHIM, args); }
};

struct SignalCase {
  const char* name;
  int signal_number;
  const char* moment;  // where the signal comes: write, fsync, close, rename or renamed
  bool ignored;        // ignored from the start, as under nohup
  bool replaced;       // the output holds the new contents afterwards
};

class Interrupted : public Fault, public testing::WithParamInterface<SignalCase> {};

// The program dies of the signal (a shell sees 128 + its number) and leaves the old output or the
// new one, never a temporary file; a signal ignored from the start changes nothing.
TEST_P(Interrupted, dies_of_the_signal_leaving_the_old_or_the_new_output_and_no_temporary_file) {
  const SignalCase& signal_case = GetParam();
  for (const bool output_exists : {true, false}) {
    SCOPED_TRACE(output_exists ? "over an old output" : "new output");
    if (!output_exists) {
      ASSERT_EQ(::unlink(output.c_str()), 0);
    }
    ShimRun shim(signal_case.signal_number, signal_case.moment, signal_case.ignored);
    const ProgramRun run = shim.run({input, output, "0"});
    EXPECT_EQ(run.status, signal_case.ignored ? 0 : 128 + signal_case.signal_number);
    EXPECT_EQ(run.out + run.err, "");
    if (signal_case.replaced) {
      EXPECT_EQ(read_file(output).size(), FULL_SCREEN_RAW_BYTES);
    } else if (output_exists) {
      EXPECT_EQ(read_file(output), old_output);
    } else {
      EXPECT_FALSE(path_exists(output));
    }
    EXPECT_EQ(dir.entries(), signal_case.replaced || output_exists ? (std::vector<std::string>{"in.art", "out.art"})
                                                                   : std::vector<std::string>{"in.art"});
  }
}

INSTANTIATE_TEST_SUITE_P(pixconv_fault, Interrupted,
                         testing::Values(SignalCase{"interrupt_mid_write", SIGINT, "write", false, false},
                                         SignalCase{"hangup_before_close", SIGHUP, "close", false, false},
                                         SignalCase{"terminate_at_the_flush", SIGTERM, "fsync", false, false},
                                         SignalCase{"interrupt_before_rename", SIGINT, "rename", false, false},
                                         SignalCase{"terminate_before_rename", SIGTERM, "rename", false, false},
                                         SignalCase{"hangup_before_rename", SIGHUP, "rename", false, false},
                                         SignalCase{"broken_pipe_mid_write", SIGPIPE, "write", false, false},
                                         SignalCase{"terminate_after_rename", SIGTERM, "renamed", false, true},
                                         SignalCase{"ignored_hangup_before_rename", SIGHUP, "rename", true, true}),
                         test_support::CaseName());

}  // namespace
