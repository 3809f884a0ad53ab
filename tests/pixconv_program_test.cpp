// Runs the built pixconv program as a user would and looks at its output, messages and status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "art/art_layout.hpp"
#include "test_support.hpp"

using namespace test_support;

namespace {

// 8 x 4 with a mask plane: the pixel rows pack smaller, the mask rows do not.
Bytes sample_input() {
  // The header is built for an 8 x 4 image; its 32 pixel bytes are all 0x05 and pack into short
  // runs, while the mask bytes are built below.
  Bytes mask;
  // Each 8-byte mask row reads 0, 0x81, 0x80, 0x81, and so on, so no two neighbouring bytes match
  // and run packing cannot make a mask row shorter.
  for (int i = 0; i < 32; ++i) mask.push_back(static_cast<std::uint8_t>(i % 8 == 0 ? 0 : 0x80 + i % 2));
  return art_header(1, 8, 4, 0, 0) + sample_palette() + repeat(0x05, 32) + mask;
}

// Takes header bytes 1, 6 and 7. The tests expect 1 in the first and the compression choice in the
// other two, e.g. {1, 1, 0} when only the pixel rows are packed. Using at() makes a truncated
// output throw and fail the test instead of reading past the end.
Bytes flags_of(const Bytes& file) { return {file.at(1), file.at(6), file.at(7)}; }

#ifndef _WIN32
// Masking with 07777 keeps the setuid, setgid and sticky bits with the rwx bits and drops the file
// type. A failed stat is reported, and the zeroed struct then yields 0.
mode_t permission_bits(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}
#endif

// Each test gets a fresh scratch directory holding only in.art. The output path does not exist
// until a test writes it. dir is declared first because the two path members are initialised from
// it in declaration order. old_output is three bytes that a test writes first, so it can tell
// whether a run touched the output.
class Program : public testing::Test {
 protected:
  void SetUp() override { write_file(input, sample_input()); }
  ScratchDir dir;
  const std::string input = dir.file("in.art");
  const std::string output = dir.file("out.art");
  const Bytes old_output = {'o', 'l', 'd'};
};

// Both zero arguments and one argument give the usage line on stdout, nothing on stderr, and
// status 2.
TEST_F(Program, too_few_arguments_print_the_usage_line) {
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{input}}) {
    const ProgramRun run = run_pixconv_program(args);
    EXPECT_EQ(run.out, "pixconv <infile> <outfile> [compress]\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 2);
  }
}

// Maps one third argument to the compression flag expected in both header bytes.
struct ArgumentCase {
  const char* argument;
  int pixels_compressed;  // -1: refused with the compression message
};

class CompressionChoice : public Program, public testing::WithParamInterface<ArgumentCase> {};

// A refused argument must leave an existing output byte for byte as it was. An accepted one sets
// the pixel flag and the mask flag to the same value.
TEST_P(CompressionChoice, third_argument_picks_both_raw_both_packed_or_is_refused) {
  const ArgumentCase& c = GetParam();
  write_file(output, old_output);
  const ProgramRun run = run_pixconv_program({input, output, c.argument});
  EXPECT_EQ(run.err, "");
  if (c.pixels_compressed < 0) {
    EXPECT_EQ(run.out, "Compression must be 0 or 1\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(read_file(output), old_output);
    return;
  }
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 0);
  const auto flag = static_cast<std::uint8_t>(c.pixels_compressed);
  EXPECT_EQ(flags_of(read_file(output)), (Bytes{1, flag, flag}));
}

// The table expects parsing like atoi, kept to the low 16 bits. Leading blanks and one sign are
// taken, trailing text is ignored, no digits means 0, and hex is not read. So 65537 and -65535 end
// at 1, 4294967296 ends at 0, and 65538 ends at 2 and is refused.
INSTANTIATE_TEST_SUITE_P(pixconv_program, CompressionChoice,
                         testing::Values(ArgumentCase{"0", 0}, ArgumentCase{"1", 1}, ArgumentCase{"2", -1},
                                         ArgumentCase{"-1", -1}, ArgumentCase{"10", -1}, ArgumentCase{"abc", 0},
                                         ArgumentCase{"", 0}, ArgumentCase{"0x1", 0}, ArgumentCase{"-0", 0},
                                         ArgumentCase{"- 1", 0}, ArgumentCase{"65536", 0}, ArgumentCase{" \t1", 1},
                                         ArgumentCase{"+1", 1}, ArgumentCase{"01", 1}, ArgumentCase{"1abc", 1},
                                         ArgumentCase{"1.9", 1}, ArgumentCase{"65537", 1}, ArgumentCase{"-65535", 1},
                                         ArgumentCase{"4294967296", 0}, ArgumentCase{"65538", -1},
                                         ArgumentCase{"\n0", 0}));

// With no third argument each plane gets whichever form is smaller, which for sample_input is
// packed pixels and a raw mask. With more than three arguments the third one is ignored too: even
// "2" is not refused here.
TEST_F(Program, without_a_third_argument_or_with_more_the_smallest_is_written) {
  for (const auto& extra : {std::vector<std::string>{}, {"0", "extra"}, {"2", "x", "y"}}) {
    std::vector<std::string> args = {input, output};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProgramRun run = run_pixconv_program(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(flags_of(read_file(output)), (Bytes{1, 1, 0}));
  }
}

// One load failure: the bytes of the input, and the exact line expected on stdout.
struct LoadFailureCase {
  const char* name;
  std::optional<Bytes> input;  // nullopt: no such file
  const char* message;
};

class LoadFailure : public Program, public testing::WithParamInterface<LoadFailureCase> {};

// A failed load prints only its message on stdout and ends with status 1. It never creates or
// rewrites the output.
TEST_P(LoadFailure, prints_the_message_alone_and_leaves_the_output_alone) {
  const LoadFailureCase& c = GetParam();
  const std::string name = dir.file("bad.art");
  if (c.input) write_file(name, *c.input);
  write_file(output, old_output);
  const ProgramRun run = run_pixconv_program({name, output});
  EXPECT_EQ(run.out, std::string(c.message) + "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(read_file(output), old_output);
}

INSTANTIATE_TEST_SUITE_P(
    pixconv_program, LoadFailure,
    testing::Values(LoadFailureCase{"missing", std::nullopt, "File does not exists"},
                    LoadFailureCase{"empty", Bytes{}, "Invalid .ART file"},
                    LoadFailureCase{"not_art", Bytes{'P', 'K', 3, 4}, "Invalid .ART file"},
                    LoadFailureCase{"two_bytes", Bytes{0x7B, 0x00}, "Invalid file size"},
                    LoadFailureCase{"too_large", art_header(0, 321, 200, 0, 0), "Invalid file size"},
                    LoadFailureCase{"negative", art_header(0, 0xFFFF, 0xFFFF, 0, 0), "Invalid file size"}),
    test_support::CaseName());

// On POSIX a real file named NUL is created first, yet the program must still report it as
// missing. It is removed before the second run, so the listing at the end shows that a normal
// conversion in that directory adds only out.art.
TEST_F(Program, input_named_nul_is_missing_and_no_nul_file_is_ever_made) {
#ifndef _WIN32  // where NUL is the null device, no file can have that name
  write_file(dir.file("NUL"), sample_input());
#endif
  RunOptions in_dir;
  in_dir.working_dir = dir.path;
  const ProgramRun missing = run_pixconv_program({"NUL", "out.art"}, in_dir);
  EXPECT_EQ(missing.out, "File does not exists\n");
  EXPECT_EQ(missing.status, 1);
#ifndef _WIN32
  ASSERT_EQ(::unlink(dir.file("NUL").c_str()), 0);
#endif

  const ProgramRun run = run_pixconv_program({"in.art", "out.art"}, in_dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.art", "out.art"}));
}

// First converts in place with every flag set and expects no other file left behind. Then it
// unpacks to out.art with "0" and compares against the original input.
TEST_F(Program, input_may_be_the_output) {
  const ProgramRun run = run_pixconv_program({input, input, "1"});
  EXPECT_EQ(run.status, 0);
  const Bytes file = read_file(input);
  EXPECT_EQ(flags_of(file), (Bytes{1, 1, 1}));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.art"});
  EXPECT_EQ(run_pixconv_program({input, output, "0"}).status, 0);
  Bytes expected = sample_input();
  // Only the bytes between HEADER_BYTES and ROWS_OFFSET differ after the round trip: each comes
  // back with its two low bits cleared, e.g. 0x7F becomes 0x7C.
  for (std::size_t i = HEADER_BYTES; i < ROWS_OFFSET; ++i) expected[i] &= 0xFC;
  EXPECT_EQ(read_file(output), expected);
}

// Permission bits, owners, symbolic links and /dev: POSIX. The Windows build has its own
// tests of the same guarantees (windows_platform_test).
#ifndef _WIN32
TEST_F(Program, output_keeps_its_permission_bits_and_a_new_one_follows_the_umask) {
  write_file(output, old_output);
  ASSERT_EQ(::chmod(output.c_str(), 0640), 0);
  EXPECT_EQ(run_pixconv_program({input, output}).status, 0);
  EXPECT_EQ(permission_bits(output), 0640u);

  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    // to_string prints the mask in decimal, so the names are fresh-18.art and fresh-63.art.
    const std::string fresh = dir.file("fresh-" + std::to_string(mask) + ".art");
    RunOptions options;
    options.umask = mask;
    EXPECT_EQ(run_pixconv_program({input, fresh}, options).status, 0);
    EXPECT_EQ(permission_bits(fresh), 0666u & ~mask);
  }
}

// Only root can hand the output to uid and gid 65534 beforehand, which lets the test check that a
// rewrite keeps another owner's file.
TEST_F(Program, output_of_another_owner_keeps_its_owner_group_and_bits) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  write_file(output, old_output);
  ASSERT_EQ(::chown(output.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(output.c_str(), 02640), 0);  // after the chown, which would clear the setgid bit
  EXPECT_EQ(run_pixconv_program({input, output}).status, 0);
  struct stat status {};
  ASSERT_EQ(::stat(output.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 65534u);
  EXPECT_EQ(status.st_gid, 65534u);
  EXPECT_EQ(status.st_mode & 07777, 02640u);
  EXPECT_EQ(flags_of(read_file(output)), (Bytes{1, 1, 0}));  // the new contents
}

// The link must stay a symbolic link while the file it names gets the new contents. The listing
// also checks that no temporary file is left next to them.
TEST_F(Program, output_through_a_symbolic_link_updates_the_file_it_names) {
  write_file(output, old_output);
  const std::string link = dir.file("link.art");
  ASSERT_EQ(::symlink("out.art", link.c_str()), 0);
  EXPECT_EQ(run_pixconv_program({input, link, "1"}).status, 0);
  struct stat status {};
  ASSERT_EQ(::lstat(link.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(flags_of(read_file(output)), (Bytes{1, 1, 1}));
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.art", "link.art", "out.art"}));
}

// A link whose target does not exist yet ends with the target created and the link still in place.
TEST_F(Program, output_through_a_dangling_link_creates_the_file_it_names) {
  const std::string link = dir.file("link.art");
  ASSERT_EQ(::symlink("out.art", link.c_str()), 0);
  EXPECT_EQ(run_pixconv_program({input, link, "1"}).status, 0);
  struct stat status {};
  ASSERT_EQ(::lstat(link.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(flags_of(read_file(output)), (Bytes{1, 1, 1}));
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.art", "link.art", "out.art"}));
}

// A link that names itself cannot be resolved. The save fails with the write message and leaves no
// new entry in the directory.
TEST_F(Program, output_through_a_link_loop_is_refused) {
  const std::string link = dir.file("loop.art");
  ASSERT_EQ(::symlink("loop.art", link.c_str()), 0);
  const ProgramRun run = run_pixconv_program({input, link});
  EXPECT_EQ(run.out, "Cannot write output file\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.art", "loop.art"}));
}

// A device cannot be replaced by a new file, so the run must write into /dev/null directly and
// still succeed quietly.
TEST_F(Program, output_that_is_a_device_is_written_in_place) {
  const ProgramRun run = run_pixconv_program({input, "/dev/null"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out + run.err, "");
}

#endif

// Each failing save reports, ends with status 1, keeps the old output and leaves nothing behind.
class FailingSave : public Program {
 protected:
  // Every failed save prints the same single line on stdout, nothing on stderr, and status 1.
  void expect_failed(const ProgramRun& run) {
    EXPECT_EQ(run.out, "Cannot write output file\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
  }
};

// A missing parent directory must fail without creating it or anything else.
TEST_F(FailingSave, output_in_a_missing_directory) {
  expect_failed(run_pixconv_program({input, dir.file("missing/out.art")}));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.art"});
}

// A directory at the output path must fail and stay a directory.
TEST_F(FailingSave, output_that_is_a_directory) {
  ASSERT_TRUE(std::filesystem::create_directory(file_system_path(output)));
  expect_failed(run_pixconv_program({input, output}));
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.art", "out.art"}));
}

#ifndef _WIN32  // /dev/full, file size limits and other users
// Every write to /dev/full fails with ENOSPC, so the failure must come from the write itself.
TEST_F(FailingSave, output_on_a_full_device) { expect_failed(run_pixconv_program({input, "/dev/full"})); }

TEST_F(FailingSave, write_cut_short_by_the_file_size_limit) {
  write_file(output, old_output);
  RunOptions limited;
  limited.file_size_limit = 800;  // the header and palette fit, the rows do not
  expect_failed(run_pixconv_program({input, output, "0"}, limited));
  EXPECT_EQ(read_file(output), old_output);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.art", "out.art"}));
}

// Even when the input is the output, a write cut short by the size limit must leave the input as
// it was and no other file beside it.
TEST_F(FailingSave, input_that_is_also_the_output_survives_a_failed_write) {
  RunOptions limited;
  limited.file_size_limit = 800;
  expect_failed(run_pixconv_program({input, input, "0"}, limited));
  EXPECT_EQ(read_file(input), sample_input());
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.art"});
}

TEST_F(FailingSave, output_directory_without_write_permission) {
  // An empty reason means the unprivileged user can reach the program and the scratch directory.
  if (const std::string why = why_nobody_cannot_run(PIXCONV_PROGRAM, dir.path); !why.empty()) GTEST_SKIP() << why;
  const std::string locked = dir.file("locked");
  ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
  write_file(locked + "/out.art", old_output);
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  RunOptions unprivileged;
  unprivileged.as_unprivileged_user = true;  // root would write there all the same
  expect_failed(run_pixconv_program({input, locked + "/out.art"}, unprivileged));
  EXPECT_EQ(read_file(locked + "/out.art"), old_output);
  // Write permission is restored so the scratch directory can later delete out.art, because
  // removing an entry needs write access to its directory.
  ASSERT_EQ(::chmod(locked.c_str(), 0755), 0);
  EXPECT_EQ(folder_entries(locked), std::vector<std::string>{"out.art"});
}

#endif

}  // namespace
