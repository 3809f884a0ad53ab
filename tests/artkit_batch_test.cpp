// artkit topng and frompng with -o DIR, run as a user would: each output byte for byte what the
// single-file form writes for that file (masks beside the pictures, a --palette folder of REFs by
// relative name), the same messages for the files it refuses, and folders a walk cannot read.
#include <gtest/gtest.h>

#ifndef _WIN32  // permission bits
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"

using namespace test_support;
namespace fs = std::filesystem;

namespace {

Bytes palette_of(int seed) {
  Bytes palette;
  for (int i = 0; i < 768; ++i) palette.push_back(static_cast<std::uint8_t>((i * seed + i / 3) & 0xFC));
  return palette;
}

Bytes picture(int width, int height, bool with_mask, int seed) {
  Bytes pixels;
  Bytes mask;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      pixels.push_back(static_cast<std::uint8_t>(x % 5 == 0 ? x * seed + y : x / 7 + y * seed));
      mask.push_back(static_cast<std::uint8_t>(x < width / 3 + y % 4 ? 0 : (x % 3 == 0 ? 255 : 1)));
    }
  }
  return art_header(with_mask ? 1 : 0, width, height, 0, 0) + palette_of(seed) + pixels + (with_mask ? mask : Bytes{});
}

// Pictures with and without masks, two of one name in different folders with different palettes
// (so that a REF taken by the wrong name shows), a file pixconv refuses and one without pixels.
const std::vector<std::pair<std::string, Bytes>>& tree_files() {
  static const std::vector<std::pair<std::string, Bytes>> files = {
      {"a.art", picture(37, 11, true, 3)},
      {"sub/a.art", picture(64, 20, false, 5)},
      {"sub/deeper/C.ART", picture(40, 30, true, 7)},
      {"bad.art", Bytes{0x42, 0, 1, 0, 1, 0, 0, 0}},
      {"empty.art", art_header(0, 0, 0, 0, 0) + palette_of(1)},
  };
  return files;
}

std::string stem(const std::string& name) { return name.substr(0, name.size() - 4); }

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class Batch : public testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [name, bytes] : tree_files()) put("tree/" + name, bytes);
    put("tree/notes.txt", {1, 2, 3});
  }
  void put(const std::string& name, const Bytes& bytes) {
    fs::create_directories(fs::path(dir.file(name)).parent_path());
    write_file(dir.file(name), bytes);
  }
  // The file's bytes, or "missing".
  std::string contents(const std::string& path) { return path_exists(path) ? text_of(read_file(path)) : "missing"; }
  ScratchDir dir;
};

std::size_t lines_in(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

struct TopngCase {
  std::string name;
  std::string option;  // "", "--mask" or "--rgba"
};

class TopngFiles : public Batch, public testing::WithParamInterface<TopngCase> {};

TEST_P(TopngFiles, write_what_the_single_file_form_writes_and_refuse_what_it_refuses) {
  const std::string& option = GetParam().option;
  const std::string out = dir.file("out");
  std::vector<std::string> args = {"topng", "-r", "-j", "3", "-o", out, dir.file("tree")};
  if (!option.empty()) args.push_back(option);
  std::vector<std::string> dry_args = args;
  dry_args.push_back("--dry-run");
  const ProgramRun dry = run_artkit_program(dry_args);
  EXPECT_FALSE(path_exists(out)) << "a dry run writes nothing";
  const ProgramRun run = run_artkit_program(args);
  EXPECT_EQ(run.status, 1) << run.err;  // the refused files
  EXPECT_EQ(dry.status, 1) << dry.err;
  std::size_t converted = 0;
  for (const auto& [name, bytes] : tree_files()) {
    SCOPED_TRACE(name);
    const std::string input = dir.file("tree/" + name);
    const std::string single_png = dir.file("single.png");
    const std::string single_mask = dir.file("single.mask.png");
    fs::remove(single_png);
    fs::remove(single_mask);
    std::vector<std::string> single_args = {"topng", input, single_png};
    if (option == "--mask") single_args.insert(single_args.end(), {"--mask", single_mask});
    if (option == "--rgba") single_args.push_back("--rgba");
    const ProgramRun single = run_artkit_program(single_args);
    EXPECT_EQ(contents(out + "/" + stem(name) + ".png"), contents(single_png));
    EXPECT_EQ(contents(out + "/" + stem(name) + ".mask.png"), contents(single_mask));
    if (single.status == 0) {
      ++converted;
      EXPECT_NE(dry.out.find(input + " -> " + out + "/" + stem(name) + ".png"), std::string::npos) << dry.out;
    } else {
      EXPECT_NE(run.err.find(single.err), std::string::npos) << run.err << "\nnot:\n" << single.err;
    }
  }
  EXPECT_EQ(converted, 3u);
  EXPECT_EQ(lines_in(dry.out), converted);
  EXPECT_FALSE(path_exists(out + "/notes.png"));
  EXPECT_NE(run.err.find("3 of 5 files converted, 2 failed"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(artkit_batch, TopngFiles,
                         testing::Values(TopngCase{"indexed", ""}, TopngCase{"with_masks", "--mask"},
                                         TopngCase{"rgba", "--rgba"}),
                         CaseName{});

// A mask left from an earlier run beside a picture that now has none would be taken as its mask.
TEST_F(Batch, topng_names_a_mask_from_before_beside_a_picture_without_a_mask_plane) {
  const std::string out = dir.file("out");
  put("out/a.mask.png", {1, 2, 3});
  const ProgramRun run = run_artkit_program({"topng", "-r", "-q", "-o", out, "--mask", dir.file("tree/sub")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "artkit: " + dir.file("tree/sub/a.art") + ": has no mask plane, but " + out +
                         "/a.mask.png is there from before and is left as it was: frompng --mask would take it as "
                         "the mask\n");
  EXPECT_EQ(read_file(out + "/a.mask.png"), (Bytes{1, 2, 3}));
  EXPECT_TRUE(path_exists(out + "/deeper/C.mask.png"));
}

struct FrompngCase {
  std::string name;
  std::string topng_option;                 // how the PNGs were made
  std::vector<std::string> batch_options;   // for frompng -o; "" stands for the tree, the folder of REFs
  std::vector<std::string> single_options;  // for frompng IN OUT, after the mask or REF
  bool mask_beside = false;                 // the single form takes NAME.mask.png where there is one
  bool palette_folder = false;              // the single form takes tree's NAME.art (or NAME.ART) as REF
};

class FrompngFiles : public Batch, public testing::WithParamInterface<FrompngCase> {};

TEST_P(FrompngFiles, write_what_the_single_file_form_writes) {
  const FrompngCase& c = GetParam();
  std::vector<std::string> topng = {"topng", "-r", "-q", "-o", dir.file("png"), dir.file("tree")};
  if (!c.topng_option.empty()) topng.push_back(c.topng_option);
  ASSERT_EQ(run_artkit_program(topng).status, 1);  // bad.art and empty.art
  // A PNG whose REF the folder lacks, and one that is not a picture.
  fs::copy_file(dir.file("png/a.png"), dir.file("png/stray.png"));
  put("png/broken.png", {0x89, 'P', 'N', 'G'});
  const std::vector<std::string> pngs = {"a", "sub/a", "sub/deeper/C", "stray", "broken"};

  const std::string out = dir.file("out");
  std::vector<std::string> args = {"frompng", "-r", "-j", "3", "-o", out};
  for (const std::string& option : c.batch_options) args.push_back(option.empty() ? dir.file("tree") : option);
  args.push_back(dir.file("png"));
  const ProgramRun run = run_artkit_program(args);
  EXPECT_EQ(run.status, 1) << run.err;
  std::size_t converted = 0;
  for (const std::string& name : pngs) {
    SCOPED_TRACE(name);
    const std::string input = dir.file("png/" + name + ".png");
    std::vector<std::string> single_args = {"frompng", input, dir.file("single.art")};
    if (c.mask_beside && path_exists(dir.file("png/" + name + ".mask.png"))) {
      single_args.insert(single_args.end(), {"--mask", dir.file("png/" + name + ".mask.png")});
    }
    // With a REF folder the output is named as its REF: C.ART for C.png.
    const std::string art_name = c.palette_folder && name == "sub/deeper/C" ? name + ".ART" : name + ".art";
    if (c.palette_folder) single_args.insert(single_args.end(), {"--palette", dir.file("tree/" + art_name)});
    single_args.insert(single_args.end(), c.single_options.begin(), c.single_options.end());
    fs::remove(dir.file("single.art"));
    const ProgramRun single = run_artkit_program(single_args);
    EXPECT_EQ(contents(out + "/" + art_name), contents(dir.file("single.art")));
    if (single.status == 0) {
      ++converted;
    } else {
      EXPECT_NE(run.err.find(single.err), std::string::npos) << run.err << "\nnot:\n" << single.err;
    }
  }
  EXPECT_EQ(converted, c.palette_folder ? 3u : 4u);  // stray has no REF in the folder
  EXPECT_FALSE(path_exists(out + "/a.mask.art")) << "a mask beside its picture is not a picture";
}

INSTANTIATE_TEST_SUITE_P(
    artkit_batch, FrompngFiles,
    testing::Values(
        FrompngCase{"masks_beside", "--mask", {"--mask"}, {}, true, false},
        FrompngCase{"masks_beside_packed", "--mask", {"--mask", "--mode", "packed"}, {"1"}, true, false},
        FrompngCase{"masks_left_out", "--mask", {"--mode", "raw"}, {"0"}, false, false},
        FrompngCase{
            "palette_folder_alpha_mask", "--rgba", {"--palette", "", "--alpha-mask"}, {"--alpha-mask"}, false, true}),
    CaseName{});

#ifndef _WIN32  // the shim wraps the C library's opendir
// REFs named in another case (p1.ART for p1.png) and missing REFs are looked up in a listing of
// their folder: each folder of REFs is listed once, as each walked folder is, however many PNGs
// look there (see listing_shim.cpp). Folder m/ comes between the top folder's PNGs in name order.
TEST_F(Batch, frompng_lists_each_folder_of_refs_once) {
  const std::vector<std::string> pngs = {"p1", "p2", "p3", "p4", "m/p1", "m/p2", "z1", "z2", "z3"};
  for (const std::string& name : pngs) put("png/" + name + ".png", {0x89, 'P', 'N', 'G'});  // refused: no matter
  for (const char* name : {"p1.ART", "p2.Art", "m/p1.ART", "z1.art", "other.ART"}) {
    put(std::string("refs/") + name, picture(4, 2, false, 3));
  }
  fs::create_directories(dir.file("out"));  // outputs that exist are looked at too
  const std::string log = dir.file("listings.txt");
  ::setenv("PIXCONV_SHIM_LISTINGS", log.c_str(), 1);
  const ProgramRun run = run_program(ARTKIT_LISTING_SHIM, {"frompng", "-r", "-j", "2", "-o", dir.file("out"),
                                                           "--palette", dir.file("refs"), dir.file("png")});
  ::unsetenv("PIXCONV_SHIM_LISTINGS");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("0 of 9 files converted"), std::string::npos) << run.err;
  std::vector<std::string> listed;
  std::istringstream lines(contents(log));
  for (std::string line; std::getline(lines, line);)
    listed.push_back(line.back() == '/' ? line.substr(0, line.size() - 1) : line);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed,
            (std::vector<std::string>{dir.file("png"), dir.file("png/m"), dir.file("refs"), dir.file("refs/m")}));
}

#endif

#ifndef _WIN32  // permission bits: the folder is unreadable to uid 65534
TEST_F(Batch, a_folder_that_cannot_be_read_in_a_walk_is_named_and_the_status_is_1) {
  ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
  if (const std::string why = why_nobody_cannot_run(ARTKIT_PROGRAM, dir.path); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(::chmod(dir.file("tree/sub").c_str(), 0), 0);  // root reads it all the same: run as nobody
  RunOptions as_nobody;
  as_nobody.as_unprivileged_user = true;
  const ProgramRun run = run_artkit_program({"convert", "-r", "--dry-run", dir.file("tree")}, as_nobody);
  ASSERT_EQ(::chmod(dir.file("tree/sub").c_str(), 0755), 0);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("artkit: " + dir.file("tree/sub") + ": cannot read the folder\n"), std::string::npos)
      << run.err;
  EXPECT_NE(run.out.find(dir.file("tree/a.art") + " -> "), std::string::npos) << "the rest is converted";
  EXPECT_NE(run.err.find("1 could not be read in the folders walked"), std::string::npos) << run.err;
}
#endif

}  // namespace
