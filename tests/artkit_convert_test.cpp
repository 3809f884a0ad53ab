// artkit convert run as a user would: outputs byte for byte pixconv's, the checks made before
// anything is written, the in-place rules, and real interruptions in the middle of a run.
#include <gtest/gtest.h>

#ifndef _WIN32  // the interruptions (fork, kill, waitpid); links and files of another user
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/file_system.hpp"
#include "test_support.hpp"

using namespace test_support;
namespace fs = std::filesystem;

namespace {

// 768 palette bytes that keep their low bits through a conversion: all multiples of 4.
Bytes grid_palette() {
  Bytes palette;
  for (int i = 0; i < 768; ++i) palette.push_back(static_cast<std::uint8_t>((i * 12) & 0xFC));
  return palette;
}

// Rows with runs and single bytes, so that packing has work to do.
Bytes pixel_plane(int width, int height, int seed) {
  Bytes plane;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      plane.push_back(static_cast<std::uint8_t>(x % 7 == 0 ? x * seed + y : (x / 9 + y * seed)));
  }
  return plane;
}

Bytes mask_plane(int width, int height) {
  Bytes plane;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) plane.push_back(x < width / 3 + y % 4 ? 0 : 1);
  }
  return plane;
}

Bytes raw_picture(int width, int height, bool with_mask, int seed, const Bytes& palette = grid_palette()) {
  Bytes file = art_header(with_mask ? 1 : 0, width, height, 0, 0) + palette + pixel_plane(width, height, seed);
  return with_mask ? file + mask_plane(width, height) : file;
}

Bytes cut(const Bytes& file, std::size_t size) { return Bytes(file.begin(), file.begin() + static_cast<long>(size)); }

struct TreeFile {
  std::string name;  // under the tree's folder
  Bytes bytes;
  bool lossy;  // converting it changes more than its storage
};

// Every kind of input: raw and packed planes, masks, short files, trailing bytes, palette bytes
// with low bits, refusals, an empty picture, a name in upper case.
std::vector<TreeFile> tree_files() {
  const Bytes masked = raw_picture(37, 11, true, 3);
  return {
      {"clean_mask.art", masked, false},
      {"clean_plain.art", raw_picture(64, 20, false, 5), false},
      {"sub/deeper/WIDE.ART", raw_picture(320, 200, false, 2), false},
      {"sub/wide_mask.art", raw_picture(250, 256, true, 7), false},
      {"sub/empty_picture.art", art_header(0, 0, 0, 0, 0) + grid_palette(), false},
      {"short_in_pixels.art", cut(masked, 776 + 100), true},
      {"short_in_mask.art", cut(masked, 776 + 407 + 50), true},
      {"short_in_palette.art", cut(masked, 300), true},
      {"trailing.art", raw_picture(16, 4, false, 1) + Bytes{1, 2, 3}, true},
      {"palette_low_bits.art", raw_picture(16, 4, true, 1, sample_palette()), true},
      {"refused/not_art.art", Bytes{0x42, 0, 1, 0, 1, 0, 0, 0}, false},
      {"refused/too_big.art", art_header(0, 300, 300, 0, 0) + grid_palette(), false},
      {"refused/empty.art", Bytes{}, false},
  };
}

const char* const MODE_NAMES[] = {"raw", "packed", "smallest"};

// pixconv's command line for one of the three modes.
std::vector<std::string> pixconv_args(const std::string& in, const std::string& out, const std::string& mode) {
  if (mode == "raw") return {in, out, "0"};
  if (mode == "packed") return {in, out, "1"};
  return {in, out};
}

class Convert : public testing::Test {
 protected:
  // The tree under dir/tree, with a packed copy of some files made by pixconv and a file that is
  // not a picture; returns every .art name in it.
  std::vector<std::string> make_tree() {
    std::vector<std::string> names;
    for (const TreeFile& file : tree_files()) {
      put("tree/" + file.name, file.bytes);
      names.push_back(file.name);
      lossy[file.name] = file.lossy;
    }
    for (const std::string name : {"clean_mask", "sub/wide_mask"}) {
      const ProgramRun packed =
          run_pixconv_program({dir.file("tree/" + name + ".art"), dir.file("tree/" + name + "_packed.art"), "1"});
      EXPECT_EQ(packed.status, 0);
      names.push_back(name + "_packed.art");
    }
    put("tree/readme.txt", {1, 2, 3});
    return names;
  }
  void put(const std::string& name, const Bytes& bytes) {
    fs::create_directories(fs::path(dir.file(name)).parent_path());
    write_file(dir.file(name), bytes);
  }
  // What pixconv does with the input: its status, its message and its output.
  struct Expected {
    int status;
    std::string message;
    Bytes bytes;
  };
  Expected pixconv_result(const std::string& input, const std::string& mode) {
    const std::string out = dir.file("expected.art");
    fs::remove(out);
    const ProgramRun run = run_pixconv_program(pixconv_args(input, out, mode));
    Expected expected{run.status, run.out, {}};
    if (!expected.message.empty()) expected.message.pop_back();  // the newline
    if (run.status == 0) expected.bytes = read_file(out);
    fs::remove(out);
    return expected;
  }
  std::map<std::string, bool> lossy;
  ScratchDir dir;
};

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(Convert, into_a_folder_writes_what_pixconv_writes_in_every_mode_and_refuses_what_it_refuses) {
  const std::vector<std::string> names = make_tree();
  for (const std::string mode : MODE_NAMES) {
    SCOPED_TRACE(mode);
    const std::string out = dir.file("out_" + mode);
    const ProgramRun run =
        run_artkit_program({"convert", "-r", "-j", "3", "--mode", mode, "-o", out, dir.file("tree")});
    EXPECT_EQ(run.status, 1) << run.err;  // the refused files
    EXPECT_EQ(run.out, "");
    std::size_t written = 0;
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      const std::string input = dir.file("tree/" + name);
      const Expected expected = pixconv_result(input, mode);
      if (expected.status == 0) {
        ++written;
        EXPECT_EQ(read_file(out + "/" + name), expected.bytes);
        if (lossy[name]) {
          EXPECT_NE(run.err.find("artkit: " + input + ": converted, but "), std::string::npos);
        }
      } else {
        EXPECT_FALSE(path_exists(out + "/" + name));
        EXPECT_NE(run.err.find("artkit: " + input + ": " + expected.message + "\n"), std::string::npos) << run.err;
      }
    }
    EXPECT_FALSE(path_exists(out + "/readme.txt"));
    EXPECT_NE(
        run.err.find(std::to_string(written) + " of " + std::to_string(names.size()) + " files converted, 3 failed"),
        std::string::npos)
        << run.err;
  }
}

TEST_F(Convert, in_place_leaves_what_would_change_unless_lossy_and_a_dry_run_writes_nothing) {
  const std::vector<std::string> names = make_tree();
  std::map<std::string, Bytes> before;
  for (const std::string& name : names) before[name] = read_file(dir.file("tree/" + name));
  std::map<std::string, Expected> expected;
  for (const std::string& name : names) expected[name] = pixconv_result(dir.file("tree/" + name), "smallest");

  const ProgramRun dry = run_artkit_program({"convert", "-r", "--dry-run", dir.file("tree")});
  EXPECT_EQ(dry.status, 1);
  for (const std::string& name : names) {
    EXPECT_EQ(read_file(dir.file("tree/" + name)), before[name]) << name;
    const std::string line_start = dir.file("tree/" + name) + " -> " + dir.file("tree/" + name) + ": ";
    EXPECT_EQ(count_of(dry.out, line_start), expected[name].status == 0 ? 1u : 0u) << name << "\n" << dry.out;
  }
  EXPECT_EQ(count_of(dry.out, "left as it is without --lossy"), 5u) << dry.out;

  const ProgramRun careful = run_artkit_program({"convert", "-r", "-q", dir.file("tree")});
  EXPECT_EQ(careful.status, 1);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const Bytes now = read_file(dir.file("tree/" + name));
    if (expected[name].status != 0 || lossy[name]) {
      EXPECT_EQ(now, before[name]);
    } else {
      EXPECT_EQ(now, expected[name].bytes);
    }
    EXPECT_EQ(count_of(careful.err, dir.file("tree/" + name) + ": left as it is"), lossy[name] ? 1u : 0u);
  }
  EXPECT_EQ(careful.err.find("files converted"), std::string::npos) << "-q prints no summary";

  const ProgramRun lossy_run = run_artkit_program({"convert", "-r", "--lossy", "-v", dir.file("tree")});
  EXPECT_EQ(lossy_run.status, 1);  // the refused files
  for (const std::string& name : names) {
    if (expected[name].status == 0) {
      EXPECT_EQ(read_file(dir.file("tree/" + name)), expected[name].bytes) << name;
    }
  }
  EXPECT_EQ(count_of(lossy_run.err, " bytes\n"), 12u) << lossy_run.err;  // -v: a line per file converted
  for (const std::string& entry : folder_entries(dir.file("tree")))
    EXPECT_EQ(entry.rfind(".pixconv-", 0), std::string::npos);
}

// The walk learns from the folder's listing what it can: a link to a file is still taken (and
// one file met twice through a link still refused), a link to a folder still not walked.
TEST_F(Convert, walk_takes_links_to_files_but_not_to_folders) {
  const Bytes picture = raw_picture(16, 4, true, 1);
  put("tree/a.art", picture);
  put("elsewhere/b.art", raw_picture(24, 3, false, 2));
  put("other/c.art", picture);
  std::error_code no_symbolic_link;
  fs::create_symlink("../elsewhere/b.art", dir.file("tree/linked.art"), no_symbolic_link);
  if (no_symbolic_link) GTEST_SKIP() << "no symbolic link can be made here: " << no_symbolic_link.message();
  fs::create_directory_symlink("../other", dir.file("tree/folder_link"));

  const ProgramRun run = run_artkit_program({"convert", "-r", "-q", "-o", dir.file("out"), dir.file("tree")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(folder_entries(dir.file("out")), (std::vector<std::string>{"a.art", "linked.art"}));
  EXPECT_EQ(read_file(dir.file("out/linked.art")), pixconv_result(dir.file("elsewhere/b.art"), "smallest").bytes);

  fs::create_symlink("a.art", dir.file("tree/again.art"));
  const ProgramRun twice = run_artkit_program({"convert", "-r", "-o", dir.file("out2"), dir.file("tree")});
  EXPECT_EQ(twice.status, 2);
  EXPECT_NE(twice.err.find(dir.file("tree/a.art") + " and " + dir.file("tree/again.art") + " are the same file"),
            std::string::npos)
      << twice.err;
  EXPECT_FALSE(fs::exists(dir.file("out2")));
}

#ifndef _WIN32
// Root walking a user's tree follows the user's links only to the user's own files: a link to
// root's file is refused by name, in place (where it would rewrite that file) and with -o (where
// it would copy it out), and the rest of the tree is converted.
TEST_F(Convert, walk_refuses_another_users_link_to_a_file_not_theirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give links and files to another user";
  constexpr uid_t OTHER_USER = 65534;
  const Bytes secret = raw_picture(16, 4, true, 3);
  put("secret.art", secret);
  put("tree/mine.art", raw_picture(8, 2, false, 1));
  put("theirs.art", raw_picture(24, 3, false, 2));
  ASSERT_EQ(::chown(dir.file("theirs.art").c_str(), OTHER_USER, OTHER_USER), 0);
  const std::vector<std::pair<std::string, std::string>> links{{"tree/to_root.art", "../secret.art"},
                                                               {"tree/to_their_own.art", "../theirs.art"}};
  for (const auto& [link, target] : links) {
    ASSERT_EQ(::symlink(target.c_str(), dir.file(link).c_str()), 0);
    ASSERT_EQ(::lchown(dir.file(link).c_str(), OTHER_USER, OTHER_USER), 0);
  }
  const std::string refused =
      "artkit: " + dir.file("tree/to_root.art") + ": a link of another user's to a file not theirs: not followed\n";
  const ProgramRun copied = run_artkit_program({"convert", "-r", "-q", "-o", dir.file("out"), dir.file("tree")});
  EXPECT_EQ(copied.status, 1);
  EXPECT_EQ(copied.err, refused);
  EXPECT_EQ(folder_entries(dir.file("out")), (std::vector<std::string>{"mine.art", "to_their_own.art"}));
  const ProgramRun in_place =
      run_artkit_program({"convert", "-r", "-q", "--lossy", "--mode", "packed", dir.file("tree")});
  EXPECT_EQ(in_place.status, 1);
  EXPECT_EQ(in_place.err, refused);
  EXPECT_EQ(read_file(dir.file("secret.art")), secret);
  EXPECT_NE(read_file(dir.file("theirs.art")), raw_picture(24, 3, false, 2)) << "their own file was not converted";
}
#endif

// An input is read as pixconv reads it whatever became of it since the walk saw its size.
struct ReadStartCase {
  const char* name;
  std::uint64_t expected_size;  // as the walk saw it; the file holds 100 bytes
  std::size_t room;
  std::size_t held;
};

class ReadStart : public testing::TestWithParam<ReadStartCase> {};

TEST_P(ReadStart, reads_to_the_end_or_the_room_and_knows_the_whole_size) {
  const ReadStartCase& c = GetParam();
  ScratchDir dir;
  Bytes contents;
  for (int i = 0; i < 100; ++i) contents.push_back(static_cast<std::uint8_t>(i + 1));
  write_file(dir.file("in.art"), contents);
  Bytes buffer(c.room + 8, 0xEE);
  FileStart start;
  ASSERT_TRUE(read_file_start(dir.file("in.art"), buffer.data(), c.room, c.expected_size, start));
  EXPECT_EQ(start.held, c.held);
  EXPECT_TRUE(start.size_known);
  EXPECT_EQ(start.size, 100u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(c.held)), cut(contents, c.held));
  EXPECT_EQ(buffer[c.room], 0xEE) << "written past the room";
}

INSTANTIATE_TEST_SUITE_P(artkit_convert, ReadStart,
                         testing::Values(ReadStartCase{"as_seen", 100, 4096, 100},
                                         ReadStartCase{"grown_since", 60, 4096, 100},
                                         ReadStartCase{"shrunk_since", 150, 4096, 100},
                                         ReadStartCase{"size_not_seen", 0, 4096, 100},
                                         ReadStartCase{"larger_than_the_room", 100, 40, 40},
                                         ReadStartCase{"grown_past_the_room", 30, 40, 40}),
                         CaseName{});

// Why a start was not read: the open's reason, or that of a read that failed (a folder's, where
// it opens), which is not taken for the end of a short file.
TEST(ReadStartFailure, tells_why) {
  ScratchDir dir;
  std::uint8_t buffer[16];
  FileStart start;
  EXPECT_FALSE(read_file_start(dir.file("missing.art"), buffer, sizeof buffer, 0, start));
  EXPECT_EQ(start.error, ENOENT);
#ifndef _WIN32
  ASSERT_TRUE(read_file_start(dir.path, buffer, sizeof buffer, 0, start));
  EXPECT_EQ(start.held, 0u);
  EXPECT_EQ(start.error, EISDIR);
#endif
}

#ifndef _WIN32
TEST(ReadStartOfADevice, knows_no_size) {
  std::uint8_t buffer[16];
  FileStart start;
  ASSERT_TRUE(read_file_start("/dev/null", buffer, sizeof buffer, 0, start));
  EXPECT_EQ(start.held, 0u);
  EXPECT_FALSE(start.size_known);
}
#endif

// Outputs of one name in different folders that the run makes are compared by their whole paths
// under the folder that exists: no clash.
TEST_F(Convert, outputs_of_one_name_in_folders_the_run_makes_do_not_clash) {
  put("walk/one/x.art", raw_picture(8, 2, false, 1));
  put("walk/two/x.art", raw_picture(8, 2, false, 2));
  const ProgramRun run = run_artkit_program({"convert", "-r", "-q", "-o", dir.file("new/out"), dir.file("walk")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(folder_entries(dir.file("new/out/one")), std::vector<std::string>{"x.art"});
  EXPECT_EQ(folder_entries(dir.file("new/out/two")), std::vector<std::string>{"x.art"});
}

struct ConvertUsageCase {
  std::string name;
  std::vector<std::string> args;
  std::string problem;
};

class ConvertUsage : public Convert, public testing::WithParamInterface<ConvertUsageCase> {};

TEST_P(ConvertUsage, is_refused_before_any_file_is_read_or_written) {
  const ConvertUsageCase& c = GetParam();
  const Bytes picture = raw_picture(8, 2, false, 1);
  for (const std::string name : {"a.mask.art", "p.art", "p.png", "q.png"}) put(name, picture);  // for topng, frompng
  put("a.art", picture);
  put("sub/a.art", picture);
  put("sub/B.ART", picture);
  put("b.art", picture);
  std::error_code no_symbolic_link;
  fs::create_symlink("a.art", dir.file("link.art"), no_symbolic_link);
  fs::create_hard_link(dir.file("b.art"), dir.file("hard.art"));
  put("c.art", picture);
  fs::create_hard_link(dir.file("a.art"), dir.file("sub/c.art"));
  // Outputs that land on one file through a link among the output folders: linked/two -> one.
  for (const std::string name : {"walk/one/x.art", "walk/two/x.art", "deep/one/new/y.art", "deep/two/new/y.art"})
    put(name, picture);
  fs::create_directories(dir.file("linked/one"));
  if (!no_symbolic_link) fs::create_directory_symlink("one", dir.file("linked/two"), no_symbolic_link);
  const auto names_a_link = [&](const std::string& arg) { return arg == "link.art" || arg == "linked"; };
  if (no_symbolic_link && std::any_of(c.args.begin(), c.args.end(), names_a_link)) {
    GTEST_SKIP() << "no symbolic link can be made here (on Windows it takes a privilege): "
                 << no_symbolic_link.message();
  }
  RunOptions in_dir;
  in_dir.working_dir = dir.path;
  const std::vector<std::string> entries = dir.entries();
  const ProgramRun run = run_artkit_program(c.args, in_dir);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("artkit: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(c.problem), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Usage: artkit info FILE..."), std::string::npos);
  EXPECT_EQ(dir.entries(), entries);
  for (const std::string name : {"a.art", "sub/a.art", "sub/B.ART", "b.art"})
    EXPECT_EQ(read_file(dir.file(name)), picture);
}

INSTANTIATE_TEST_SUITE_P(
    artkit_convert, ConvertUsage,
    testing::Values(
        ConvertUsageCase{"clashing_outputs",
                         {"convert", "-o", "out", "a.art", "sub/a.art"},
                         "a.art and sub/a.art would both be written to out/a.art"},
        ConvertUsageCase{"outputs_differing_in_case",
                         {"convert", "-o", "out", "b.art", "sub/B.ART"},
                         "b.art and sub/B.ART would both be written to out/B.ART"},
        ConvertUsageCase{"walked_outputs_clash",
                         {"convert", "-r", "-o", "out", "sub", "sub/a.art"},
                         "sub/a.art and sub/a.art are the same file"},
        ConvertUsageCase{"walked_output_clashes_with_a_named_one",
                         {"convert", "-r", "-o", "out", "sub", "b.art"},
                         "sub/B.ART and b.art would both be written to out/b.art"},
        // Of several problems, the one met first in the order the files were named and walked.
        ConvertUsageCase{"clash_before_a_file_twice",
                         {"convert", "-o", "out", "c.art", "a.art", "sub/a.art", "b.art", "hard.art"},
                         "a.art and sub/a.art would both be written to out/a.art"},
        ConvertUsageCase{"file_twice_before_a_clash",
                         {"convert", "-o", "out", "b.art", "hard.art", "a.art", "sub/a.art"},
                         "b.art and hard.art are the same file"},
        ConvertUsageCase{"walk_meets_one_file_twice_through_links",
                         {"convert", "-r", "-o", "out", "."},
                         "./b.art and ./hard.art are the same file"},
        ConvertUsageCase{"outputs_land_on_one_file_through_a_linked_output_folder",
                         {"convert", "-r", "-j", "1", "-o", "linked", "walk"},
                         "walk/one/x.art and walk/two/x.art would both be written to linked/two/x.art"},
        ConvertUsageCase{"outputs_land_on_one_file_in_a_folder_the_run_would_make_under_a_link",
                         {"convert", "-r", "-o", "linked", "deep"},
                         "deep/one/new/y.art and deep/two/new/y.art would both be written to linked/two/new/y.art"},
        ConvertUsageCase{"topng_outputs_land_on_one_file_through_a_linked_output_folder",
                         {"topng", "-r", "-o", "linked", "walk"},
                         "walk/one/x.art and walk/two/x.art would both be written to linked/two/x.png"},
        ConvertUsageCase{"same_file_twice", {"convert", "a.art", "a.art"}, "a.art and a.art are the same file"},
        ConvertUsageCase{
            "same_file_through_a_link", {"convert", "a.art", "link.art"}, "a.art and link.art are the same file"},
        ConvertUsageCase{
            "same_file_through_a_hard_link", {"convert", "b.art", "hard.art"}, "b.art and hard.art are the same file"},
        ConvertUsageCase{"output_is_another_input",
                         {"convert", "-o", "sub", "a.art", "c.art"},
                         "sub/c.art, the output of c.art, is the input a.art"},
        ConvertUsageCase{"missing_file", {"convert", "nothing.art"}, "cannot find nothing.art"},
        ConvertUsageCase{"missing_folder", {"convert", "-r", "nowhere"}, "cannot find nowhere"},
        ConvertUsageCase{"folder_without_r", {"convert", "sub"}, "sub is a folder: give -r"},
        ConvertUsageCase{"output_folder_is_a_file", {"convert", "-o", "b.art", "a.art"}, "b.art is not a folder"},
        ConvertUsageCase{"bad_mode", {"convert", "--mode", "tiny", "a.art"}, "--mode"},
        ConvertUsageCase{"no_threads", {"convert", "-j", "0", "a.art"}, "-j"},
        ConvertUsageCase{"quiet_and_verbose", {"convert", "-q", "-v", "a.art"}, "-q"},
        ConvertUsageCase{"unknown_option", {"convert", "--fast", "a.art"}, "--fast"},
        ConvertUsageCase{"no_paths", {"convert", "-r"}, "PATH"},
        // topng and frompng with -o DIR, on the same runner.
        ConvertUsageCase{"topng_mask_lands_on_a_picture",
                         {"topng", "-o", "out", "--mask", "a.art", "a.mask.art"},
                         "a.art and a.mask.art would both be written to out/a.mask.png"},
        ConvertUsageCase{"topng_outputs_differing_in_case",
                         {"topng", "-o", "out", "b.art", "sub/B.ART"},
                         "b.art and sub/B.ART would both be written to out/B.png"},
        ConvertUsageCase{"frompng_output_is_a_shared_reference",
                         {"frompng", "-o", ".", "--palette", "p.art", "p.png", "q.png"},
                         "./p.art, the output of p.png, is the input p.art"},
        ConvertUsageCase{"frompng_same_file_twice",
                         {"frompng", "-o", "out", "p.png", "p.png"},
                         "p.png and p.png are the same file"}),
    CaseName{});

// --- interruption ---
#ifndef _WIN32

struct Child {
  pid_t pid;
  std::string err_path;
};

Child start_artkit(const std::vector<std::string>& args, const std::string& err_path) {
  std::vector<std::string> words{ARTKIT_PROGRAM};
  words.insert(words.end(), args.begin(), args.end());
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(err, 2);
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return {pid, err_path};
}

class ConvertInterrupted : public Convert, public testing::WithParamInterface<int> {};

// Thousands of files, the signal sent once the first new output is in place.
TEST_P(ConvertInterrupted, finishes_the_files_in_flight_leaves_no_temporary_file_prints_the_summary_and_dies_of_it) {
  const int signal_number = GetParam();
  constexpr int FILES = 3000;
  const Bytes inputs[] = {raw_picture(160, 100, true, 3), raw_picture(120, 80, false, 5)};
  const Bytes old_output{0x7B, 0, 1, 0, 1, 0, 0, 0};
  Bytes outputs[2];
  for (int i = 0; i < 2; ++i) {
    put("one.art", inputs[i]);
    outputs[i] = pixconv_result(dir.file("one.art"), "packed").bytes;
  }
  fs::remove(dir.file("one.art"));
  fs::create_directories(dir.file("out"));
  for (int i = 0; i < FILES; ++i) {
    put("tree/" + std::to_string(i) + ".art", inputs[i % 2]);
    if (i % 3 == 0) put("out/" + std::to_string(i) + ".art", old_output);
  }
  const std::size_t old_count = folder_entries(dir.file("out")).size();

  const Child child = start_artkit(
      {"convert", "-r", "-j", "2", "--mode", "packed", "-o", dir.file("out"), dir.file("tree")}, dir.file("err.txt"));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (folder_entries(dir.file("out")).size() <= old_count && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(child.pid, signal_number);
  int status = 0;
  ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), signal_number);  // a shell shows 128 + the signal's number

  const std::string err = [&] {
    const Bytes bytes = read_file(child.err_path);
    return std::string(bytes.begin(), bytes.end());
  }();
  EXPECT_NE(err.find("files converted"), std::string::npos) << err;
  EXPECT_NE(err.find("interrupted, "), std::string::npos) << err;
  std::size_t converted = 0;
  for (const std::string& entry : folder_entries(dir.file("out"))) {
    ASSERT_EQ(entry.find(".pixconv-"), std::string::npos) << "a temporary file is left: " << entry;
    const int index = std::stoi(entry);
    const Bytes now = read_file(dir.file("out/" + entry));
    if (now == outputs[index % 2]) {
      ++converted;
    } else {
      EXPECT_TRUE(index % 3 == 0 && now == old_output) << entry;
    }
  }
  EXPECT_LT(converted, static_cast<std::size_t>(FILES)) << "the run was not interrupted in its middle";
  for (const std::string& entry : folder_entries(dir.file("tree")))
    EXPECT_EQ(entry.find(".pixconv-"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(artkit_convert, ConvertInterrupted, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& signal_case) {
                           return signal_case.param == SIGINT ? "SIGINT" : "SIGTERM";
                         });

// -v's lines to a reader that went away (artkit convert -v ... 2>&1 | head): the first line raises
// SIGPIPE while the other worker may be writing an output beside its input.
TEST_F(Convert, a_reader_gone_ends_the_run_by_sigpipe_leaving_no_temporary_file) {
  for (int i = 0; i < 200; ++i) put("tree/" + std::to_string(i) + ".art", raw_picture(320, 200, true, i % 7));
  RunOptions reader_gone;
  reader_gone.reader_gone = true;
  const ProgramRun run = run_artkit_program({"convert", "-r", "-v", "-j", "2", dir.file("tree")}, reader_gone);
  EXPECT_EQ(run.status, 128 + SIGPIPE);
  for (const std::string& entry : folder_entries(dir.file("tree")))
    EXPECT_EQ(entry.find(".pixconv-"), std::string::npos) << "a temporary file is left: " << entry;
}

// A disk that cannot write what it was given: the flush of the group fails, and so does each
// file's own, so no output is named; each is a failed file and keeps its old contents, in place
// and with -o, and no temporary file is left.
TEST_F(Convert, failed_flushes_fail_their_files_and_keep_the_old_outputs) {
  const Bytes input = raw_picture(64, 20, true, 3);
  put("tree/a.art", input);
  put("tree/sub/b.art", input);
  const Bytes old_output{'o', 'l', 'd'};
  put("out/a.art", old_output);
  ::setenv("PIXCONV_SHIM_FAIL_FLUSHES", "1", 1);
  const ProgramRun copied =
      run_program(ARTKIT_SIGNAL_SHIM, {"convert", "-r", "-q", "-j", "2", "-o", dir.file("out"), dir.file("tree")});
  const ProgramRun in_place =
      run_program(ARTKIT_SIGNAL_SHIM, {"convert", "-r", "-q", "-j", "2", "--mode", "packed", dir.file("tree")});
  ::unsetenv("PIXCONV_SHIM_FAIL_FLUSHES");
  for (const ProgramRun* run : {&copied, &in_place}) {
    EXPECT_EQ(run->status, 1);
    EXPECT_EQ(count_of(run->err, ": cannot write the file\n"), 2u) << run->err;
  }
  EXPECT_EQ(read_file(dir.file("out/a.art")), old_output);
  EXPECT_EQ(folder_entries(dir.file("out")), (std::vector<std::string>{"a.art", "sub"}));
  EXPECT_EQ(folder_entries(dir.file("out/sub")), std::vector<std::string>{});
  EXPECT_EQ(read_file(dir.file("tree/a.art")), input);
  EXPECT_EQ(folder_entries(dir.file("tree")), (std::vector<std::string>{"a.art", "sub"}));
  EXPECT_EQ(read_file(dir.file("tree/sub/b.art")), input);
  EXPECT_EQ(folder_entries(dir.file("tree/sub")), std::vector<std::string>{"b.art"});
}

// The same signal raised at the first write of an output (see signal_shim.cpp), where the file in
// flight is certain to have its temporary file: it finishes or is dropped, and none is left.
TEST_F(Convert, sigpipe_in_the_middle_of_writing_an_output_leaves_no_temporary_file) {
  const Bytes input = raw_picture(64, 20, true, 3);
  put("tree/a.art", input);
  ::setenv("PIXCONV_SHIM_SIGNAL", std::to_string(SIGPIPE).c_str(), 1);
  ::setenv("PIXCONV_SHIM_AT", "write", 1);
  const ProgramRun run =
      run_program(ARTKIT_SIGNAL_SHIM, {"convert", "-j", "1", "--mode", "packed", dir.file("tree/a.art")});
  ::unsetenv("PIXCONV_SHIM_SIGNAL");
  ::unsetenv("PIXCONV_SHIM_AT");
  EXPECT_EQ(run.status, 128 + SIGPIPE);
  EXPECT_EQ(folder_entries(dir.file("tree")), std::vector<std::string>{"a.art"});
  const Bytes now = read_file(dir.file("tree/a.art"));
  EXPECT_TRUE(now == input || now == pixconv_result(dir.file("tree/a.art"), "packed").bytes);
}

// --- devices and FIFOs: a many-file run waits on none that it did not name, and an interruption
// ends it even while a worker waits on one it did ---

// The child's status once it ended, or -1 after `seconds` (it is then killed): a hang fails the
// test instead of holding the suite.
int status_within(pid_t pid, int seconds) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status;
}

std::string text_of(const std::string& path) {
  const Bytes bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// Another user's FIFO where an output goes (the output folder is theirs too) would hold the run
// forever: it is named, left as it is, and the other files are converted.
TEST_F(Convert, a_fifo_among_the_outputs_is_refused_without_waiting_on_it) {
  put("tree/a.art", raw_picture(16, 4, false, 1));
  put("tree/b.art", raw_picture(16, 4, false, 2));
  fs::create_directories(dir.file("out"));
  ASSERT_EQ(::mkfifo(dir.file("out/a.art").c_str(), 0666), 0);
  const Child child =
      start_artkit({"convert", "-r", "-j", "1", "-o", dir.file("out"), dir.file("tree")}, dir.file("err.txt"));
  const int status = status_within(child.pid, 20);
  ASSERT_NE(status, -1) << "the run waited on the FIFO";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  const std::string err = text_of(child.err_path);
  EXPECT_NE(err.find(dir.file("out/a.art") + ": not a regular file"), std::string::npos) << err;
  EXPECT_NE(err.find("1 of 2 files converted"), std::string::npos) << err;
  EXPECT_TRUE(fs::is_fifo(dir.file("out/a.art")));
  EXPECT_TRUE(fs::is_regular_file(dir.file("out/b.art")));
}

// What a walked file reads beside it (frompng --mask's NAME.mask.png) is read under the same
// rule: a FIFO there is named, not waited on.
TEST_F(Convert, a_fifo_beside_a_walked_file_is_refused_without_waiting_on_it) {
  put("png/a.png", Bytes{0x89, 'P', 'N', 'G'});
  ASSERT_EQ(::mkfifo(dir.file("png/a.mask.png").c_str(), 0666), 0);
  const Child child =
      start_artkit({"frompng", "-r", "-j", "1", "--mask", "-o", dir.file("out"), dir.file("png")}, dir.file("err.txt"));
  const int status = status_within(child.pid, 20);
  ASSERT_NE(status, -1) << "the run waited on the FIFO";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  const std::string err = text_of(child.err_path);
  EXPECT_NE(err.find(dir.file("png/a.mask.png") + ": cannot read the file: not a regular file"), std::string::npos)
      << err;
}

// A walked input swapped for a FIFO after the walk: opened without waiting and refused, as what
// the open file is tells (not its name, which may lead elsewhere by then).
TEST(ReadStartOfAFifo, refused_without_waiting_where_other_files_are_refused) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo(dir.file("swapped.art").c_str(), 0666), 0);
  std::uint8_t buffer[16];
  FileStart start;
  EXPECT_FALSE(read_file_start(dir.file("swapped.art"), buffer, sizeof buffer, 0, start, SpecialFiles::refused));
  EXPECT_TRUE(start.refused);
  EXPECT_EQ(start.held, 0u);
  write_file(dir.file("regular.art"), Bytes{1, 2, 3});
  EXPECT_TRUE(read_file_start(dir.file("regular.art"), buffer, sizeof buffer, 3, start, SpecialFiles::refused));
  EXPECT_FALSE(start.refused);
  EXPECT_EQ(start.held, 3u);
}

// A FIFO named on the command line is read as it is, and waited on; SIGTERM still ends the run,
// with the summary, dying of the signal (143 in a shell) while the worker waits for bytes.
TEST_F(Convert, sigterm_ends_a_run_whose_worker_waits_on_a_named_fifo) {
  const std::string fifo = dir.file("named.art");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const Child child = start_artkit({"convert", "-j", "1", "-o", dir.file("out"), fifo}, dir.file("err.txt"));
  // The write end opens once the worker has opened the read end; the worker then waits in a read.
  int writer = -1;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GE(writer, 0) << "the worker never opened the FIFO: " << std::strerror(errno);
  ::kill(child.pid, SIGTERM);
  const int status = status_within(child.pid, 20);
  ::close(writer);
  ASSERT_NE(status, -1) << "SIGTERM did not end the run";
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  const std::string err = text_of(child.err_path);
  EXPECT_NE(err.find("0 of 1 files converted"), std::string::npos) << err;
  EXPECT_NE(err.find("interrupted, 1 files not done"), std::string::npos) << err;
}

// A run killed outright (SIGKILL) leaves its temporary files; a walk names those it meets, with
// their age, and leaves them: their numbers cannot tell whose they are.
TEST_F(Convert, a_walk_names_temporary_files_left_by_a_killed_run_and_leaves_them) {
  put("tree/a.art", raw_picture(16, 4, false, 1));
  put("tree/sub/.pixconv-4242-7.tmp", Bytes{1, 2, 3});
  const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::minutes(125);
  fs::last_write_time(dir.file("tree/sub/.pixconv-4242-7.tmp"), two_hours_ago);
  put("tree/.pixconv-x.tmpl", Bytes{1});  // not such a name
  const ProgramRun run = run_artkit_program({"convert", "-r", "-o", dir.file("out"), dir.file("tree")});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("artkit: " + dir.file("tree/sub/.pixconv-4242-7.tmp") +
                         ": a temporary file left by a run that was killed, 2 hours old; left as it is\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find(".tmpl"), std::string::npos) << run.err;
  EXPECT_EQ(read_file(dir.file("tree/sub/.pixconv-4242-7.tmp")), (Bytes{1, 2, 3}));
  EXPECT_EQ(folder_entries(dir.file("out")), std::vector<std::string>{"a.art"});
}
#endif

}  // namespace
