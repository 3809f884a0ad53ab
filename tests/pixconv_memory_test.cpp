// Runs the built program on the boundary sizes and checks that its peak resident size stays
// within the bound README states: whatever the size fields say, a run holds at most the first
// MAX_ART_FILE_BYTES of the input, the two planes, one row buffer and one composed output.
//
// The peak is taken by /usr/bin/time, whose own child is a fork of a small process: a child
// forked from this test program would count this program's pages before it execs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include "art/art_layout.hpp"
#include "test_support.hpp"

using namespace test_support;

namespace {

constexpr const char* TIME_PROGRAM = "/usr/bin/time";

// What a run holds besides the program itself: the input prefix, the planes, the widest row
// buffer (32767 + 2 bytes) and the composed output.
constexpr std::size_t DATA_BOUND_BYTES = MAX_ART_FILE_BYTES + 2 * PLANE_BYTES + 32769 + MAX_ART_FILE_BYTES;
// Above a run that reads nothing: the data plus room for code pages first touched, the stdio
// buffers and the allocator's own. An allocation sized by the header fields, or reading a long
// file whole, goes past it.
constexpr long ALLOWANCE_KIB = 2048;
static_assert(DATA_BOUND_BYTES / 1024 < ALLOWANCE_KIB);

struct Measure {
  long peak_kib;
  double seconds;
};

struct BoundaryCase {
  const char* name;
  Bytes file;
  int status;
};

// Both planes packed at their worst: every byte its own run packet.
Bytes worst_packed_rows(std::size_t bytes) {
  Bytes rows;
  for (std::size_t i = 0; i < bytes; ++i) {
    rows.push_back(0x80);
    rows.push_back(static_cast<std::uint8_t>(0x80 + i % 2));
  }
  return rows;
}

std::vector<BoundaryCase> boundary_cases() {
  const Bytes palette = sample_palette();
  const Bytes longest = art_header(1, 320, 200, 1, 1) + palette + worst_packed_rows(2 * PLANE_BYTES);
  return {
      {"320x200_longest_file", longest, 0},
      {"321x200", art_header(0, 321, 200, 0, 0) + palette, 1},
      {"32767x1", art_header(1, 32767, 1, 1, 1) + palette + worst_packed_rows(2 * 32767), 0},
      {"0x32767", art_header(1, 0, 32767, 1, 1) + palette, 0},
      {"negative_width", art_header(0, 0xFFFF, 2, 0, 0) + palette, 1},
      {"negative_both", art_header(1, 0x8000, 0x8000, 1, 1) + palette, 1},
      {"two_bytes", Bytes{0x7B, 0x00}, 1},
      {"8_MiB_file", longest + repeat(0x80, 8 << 20), 0},
  };
}

class Memory : public testing::Test {
 protected:
  void SetUp() override {
    if (::access(TIME_PROGRAM, X_OK) != 0) GTEST_SKIP() << TIME_PROGRAM << " (Debian package time) is needed";
  }
  std::optional<Measure> measure(const std::vector<std::string>& args, int status) {
    const std::string report = dir.file("time.txt");
    RunOptions options;
    options.wrapper = {TIME_PROGRAM, "-f", "%M %e", "-o", report};
    const ProgramRun run = run_pixconv_program(args, options);
    EXPECT_EQ(run.status, status) << run.out << run.err;
    // The last line is ours; a line before it may say that the status was not 0.
    std::ifstream in(report);
    std::string line;
    std::string last;
    while (std::getline(in, line)) last = line;
    Measure measured{};
    if (!(std::istringstream(last) >> measured.peak_kib >> measured.seconds)) return std::nullopt;
    return measured;
  }
  ScratchDir dir;
};

TEST_F(Memory, boundary_sizes_stay_within_the_bound) {
  const std::optional<Measure> baseline = measure({}, 2);  // prints the usage line, reads nothing
  ASSERT_TRUE(baseline);
  std::printf("%-22s %6ld KiB %5.2f s\n", "usage line only", baseline->peak_kib, baseline->seconds);
  for (const BoundaryCase& c : boundary_cases()) {
    SCOPED_TRACE(c.name);
    write_file(dir.file("in.art"), c.file);
    const std::optional<Measure> run = measure({dir.file("in.art"), dir.file("out.art"), "1"}, c.status);
    ASSERT_TRUE(run);
    std::printf("%-22s %6ld KiB %5.2f s (+%ld KiB)\n", c.name, run->peak_kib, run->seconds,
                run->peak_kib - baseline->peak_kib);
    // Under PIXCONV_TEST_WRAPPER (Valgrind) the peak is the wrapper's: only the statuses count.
    if (!runs_through_test_wrapper()) {
      EXPECT_LE(run->peak_kib - baseline->peak_kib, ALLOWANCE_KIB);
    }
  }
}

}  // namespace
