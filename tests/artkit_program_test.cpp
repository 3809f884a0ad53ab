// Runs the built artkit as a user would: its outputs, messages, status, and round trips through
// PNG that pixconv cannot tell from the original.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "art/art_layout.hpp"
#include "art/art_reader.hpp"
#include "conversions/png_io.hpp"
#include "picture/picture_store.hpp"
#include "png_fixtures.hpp"
#include "test_support.hpp"

using namespace test_support;
using namespace png_fixtures;

namespace {

// Runs the built artkit program end to end and checks its standard output, standard error, exit
// status and the files it leaves behind. Each test writes its inputs into its own scratch folder
// through the Artkit fixture and runs the program with run_artkit_program. The results are
// compared with bytes built here, with the library's own .ART reader and PNG decoder, or with what
// pixconv makes of the same input. Parameterised suites pair a table of cases with one shared
// check, covering usage errors, topng and frompng failures, scaled sizes, PNG bombs and endless
// devices. kPalette is the sample palette shared by the hand-built files.
const Bytes kPalette = sample_palette();

// 3 x 2 with a mask, pixel rows packed and mask rows raw.
Bytes three_by_two_file() {
  // Header, 768 palette bytes, six packed pixel bytes and six raw mask bytes make 788 bytes, so
  // the header takes 8. The cuts at 7, 100, 780 and 783 below land in the header, the palette, the
  // pixel plane and the first mask row.
  return art_header(1, 3, 2, 1, 0) + kPalette + Bytes{0x82, 0x05, 0x01, 0x02, 0x80, 0x90} +
         Bytes{0xFF, 0xFF, 0x00, 0x01, 0x01, 0x01};
}

// Twelve bytes of index 9 fill the 4 x 3 pixel plane, so the file is 8 + 768 + 12 = 788 bytes.
// That is the size the pipe test expects.
Bytes no_mask_file() { return art_header(0, 4, 3, 0, 1) + kPalette + repeat(9, 12); }

// Keeps the first size bytes, to make a file that ends at a chosen point; size must not pass
// file.size().
Bytes cut(const Bytes& file, std::size_t size) { return Bytes(file.begin(), file.begin() + static_cast<long>(size)); }

// Lets raw bytes be compared with a run's captured standard output.
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Each test gets a fresh scratch folder, and several tests list its entries to show that nothing
// else was written.
class Artkit : public testing::Test {
 protected:
  // Returns the full path, which is what the program is given and what its messages must name.
  std::string put(const std::string& name, const Bytes& bytes) {
    write_file(dir.file(name), bytes);
    return dir.file(name);
  }
  ScratchDir dir;
};

// --- the command line ---

TEST_F(Artkit, help_and_version_go_to_standard_output) {
  // Help and version are successful requests: status 0, standard output only.
  const ProgramRun help = run_artkit_program({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // rfind from position 0 can only match at the start, so the help must begin with the usage line.
  EXPECT_EQ(help.out.rfind("Usage: artkit info FILE...\n", 0), 0u) << help.out;
  // The help goes past the first line and also covers frompng.
  EXPECT_NE(help.out.find("frompng"), std::string::npos);
  const ProgramRun version = run_artkit_program({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "artkit 2.0.0\n");
}

// One bad command line: a gtest case name, the arguments, and the problem the program must name
// before the usage text.
struct UsageCase {
  std::string name;
  std::vector<std::string> args;
  std::string problem;
};

class Usage : public Artkit, public testing::WithParamInterface<UsageCase> {};

TEST_P(Usage, names_the_problem_prints_the_usage_and_touches_no_file) {
  const UsageCase& c = GetParam();
  // The program runs inside the scratch folder, so relative names such as in.art and any output
  // resolve there.
  RunOptions in_dir;
  in_dir.working_dir = dir.path;
  // A real input exists, so each refusal comes from the arguments and not from a missing file.
  put("in.art", three_by_two_file());
  const ProgramRun run = run_artkit_program(c.args, in_dir);
  // Status 2 marks a usage error, apart from status 1 for files that fail.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "artkit: " + c.problem +
                "\nUsage: artkit info FILE...\n"
                "       artkit check FILE...\n"
                "       artkit topng IN.art OUT.png [--mask MASK.png | --rgba | --size N] [--no-sync]\n"
                "       artkit topng -o DIR [-r] [-j N] [--mask | --rgba | --size N] [--dry-run] [--no-sync] [-q|-v] "
                "PATH...\n"
                "       artkit frompng IN.png OUT.art [--palette REF] [--nearest] [--mask MASK.png | "
                "--alpha-mask] [0|1]\n"
                "       artkit frompng IN.png OUT.art --quantize [--colors N] [--dither none|fs|ordered|auto]\n"
                "                      [--dither-strength X] [--fixed REF[:FIRST-LAST]] [--fit WxH | --size "
                "WxH[:cover]]\n"
                "                      [--alpha-threshold T] [0|1]\n"
                "       artkit frompng -o DIR [-r] [-j N] [--palette REF|FOLDER] [--nearest] [--mask | "
                "--alpha-mask]\n"
                "                      [--mode raw|packed|smallest] [--dry-run] [--no-sync] [-q|-v] PATH...\n"
                "       artkit frompng -o DIR [-r] [-j N] --quantize [quantize options] [--shared-palette]\n"
                "                      [--mode raw|packed|smallest] [--dry-run] [--no-sync] [-q|-v] PATH...\n"
                "       artkit diff A.art B.art\n"
                "       artkit convert [-r] [-o DIR] [-j N] [--mode raw|packed|smallest] [--lossy]\n"
                "                      [--dry-run] [--no-sync] [-q|-v] PATH...\n"
                "       artkit --help | --version\n");
  // Only the input remains: a refused command line creates no output, not even an empty one.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.art"});
}

// The cases walk each command's argument count, option clashes and bad values, then the many-files
// forms chosen by -o DIR. The copy.ARt case shows that the .ART name test ignores case. The last
// two show that a missing palette or input named in a batch run is still a usage error with status
// 2.
INSTANTIATE_TEST_SUITE_P(
    artkit_program, Usage,
    testing::Values(
        UsageCase{"nothing", {}, "no command given"},
        UsageCase{"unknown_command", {"show", "in.art"}, "unknown command show"},
        UsageCase{"info_without_files", {"info"}, "info needs at least one file"},
        UsageCase{"check_with_an_option", {"check", "--rgba", "in.art"}, "check takes no options"},
        UsageCase{"unknown_option", {"topng", "in.art", "out.png", "--alpha"}, "unknown option --alpha"},
        UsageCase{"topng_one_file", {"topng", "in.art"}, "topng takes IN.art and OUT.png"},
        UsageCase{"topng_to_an_art_name",
                  {"topng", "in.art", "copy.ARt"},
                  "topng writes a PNG, and copy.ARt names a .ART file (for many files: topng -o DIR)"},
        UsageCase{"topng_three_files", {"topng", "in.art", "a.png", "b.png"}, "topng takes IN.art and OUT.png"},
        UsageCase{"mask_without_name", {"topng", "in.art", "out.png", "--mask"}, "--mask needs a file name"},
        UsageCase{"mask_twice",
                  {"topng", "in.art", "out.png", "--mask", "a.png", "--mask", "b.png"},
                  "--mask is given twice"},
        UsageCase{"mask_and_rgba",
                  {"topng", "in.art", "out.png", "--mask", "m.png", "--rgba"},
                  "--mask and --rgba exclude each other"},
        UsageCase{"mask_and_size",
                  {"topng", "in.art", "out.png", "--mask", "m.png", "--size", "8"},
                  "--mask and --size exclude each other"},
        UsageCase{"size_0", {"topng", "in.art", "out.png", "--size", "0"}, "topng: --size N must be at least 1"},
        UsageCase{"both_to_standard_output",
                  {"topng", "in.art", "-", "--mask", "-"},
                  "only one of OUT.png and MASK.png can be standard output"},
        UsageCase{"frompng_rgba", {"frompng", "in.png", "out.art", "--rgba"}, "frompng takes no --rgba"},
        UsageCase{"frompng_one_file", {"frompng", "in.png"}, "frompng takes IN.png, OUT.art and perhaps 0 or 1"},
        UsageCase{
            "frompng_compression_2", {"frompng", "in.png", "out.art", "2"}, "the compression must be 0 or 1, not '2'"},
        UsageCase{"frompng_compression_01",
                  {"frompng", "in.png", "out.art", "01"},
                  "the compression must be 0 or 1, not '01'"},
        UsageCase{"frompng_four_files",
                  {"frompng", "in.png", "out.art", "0", "1"},
                  "frompng takes IN.png, OUT.art and perhaps 0 or 1"},
        UsageCase{"frompng_mask_then_compression",
                  {"frompng", "in.png", "out.art", "--mask", "m.png", "2"},
                  "the compression must be 0 or 1, not '2'"},
        // The many-files forms, chosen by -o DIR.
        UsageCase{"batch_flags_without_a_folder",
                  {"topng", "-r", "in.art", "out.png"},
                  "topng: -r, -j, -q, -v and --dry-run go with -o DIR"},
        UsageCase{"frompng_no_sync_without_a_folder",
                  {"frompng", "in.png", "out.art", "--no-sync"},
                  "frompng: -r, -j, -q, -v, --dry-run and --no-sync go with -o DIR"},
        UsageCase{"mode_without_a_folder",
                  {"frompng", "in.png", "out.art", "--mode", "raw"},
                  "frompng: --mode goes with -o DIR; IN.png OUT.art takes 0 or 1"},
        UsageCase{"topng_files_without_paths", {"topng", "-o", "out"}, "topng: PATH is required"},
        UsageCase{"topng_files_without_a_folder", {"topng", "in.art", "-o"}, "topng: -o: 1 required DIR missing"},
        UsageCase{"topng_files_mask_and_rgba",
                  {"topng", "-ro", "out", "--mask", "--rgba", "in.art"},
                  "--mask and --rgba exclude each other"},
        UsageCase{"topng_files_mask_and_size",
                  {"topng", "-o", "out", "--mask", "--size", "8", "in.art"},
                  "--mask and --size exclude each other"},
        UsageCase{"topng_files_size_negative",
                  {"topng", "-o", "out", "--size", "-3", "in.art"},
                  "topng: --size N must be at least 1"},
        UsageCase{"topng_files_palette",
                  {"topng", "-o", "out", "--palette", "in.art", "in.art"},
                  "--palette, --nearest and --alpha-mask are frompng's"},
        UsageCase{"frompng_files_mask_and_alpha_mask",
                  {"frompng", "-o", "out", "--mask", "--alpha-mask", "in.art"},
                  "--mask and --alpha-mask exclude each other"},
        UsageCase{"frompng_files_bad_mode",
                  {"frompng", "-o", "out", "--mode", "tiny", "in.art"},
                  "frompng: --mode: tiny not in {raw,packed,smallest}"},
        UsageCase{"frompng_files_missing_palette",
                  {"frompng", "-o", "out", "--palette", "nothing", "in.art"},
                  "cannot find nothing: No such file or directory"},
        UsageCase{"frompng_files_missing_file",
                  {"frompng", "-o", "out", "none.png"},
                  "cannot find none.png: No such file or directory"}),
    CaseName());

// --- info and check ---

TEST_F(Artkit, info_prints_a_block_for_each_file_and_names_the_ones_it_cannot_read) {
  Bytes palette = repeat(0x40, PALETTE_BYTES);  // every byte a multiple of 4
  // 791 bytes: 788 for the picture plus three bytes after the last mask row, which info reports as
  // trailing_bytes.
  const std::string whole =
      put("whole.art", art_header(1, 3, 2, 1, 0) + palette + Bytes{0x82, 0x05, 0x01, 0x02, 0x80, 0x90} +
                           Bytes{0xFF, 0xFF, 0x00, 0x01, 0x01, 0x01, 1, 2, 3});
  // Two palette bytes, 0x03 and 0x41, are now not multiples of 4, the count info gives for the
  // second file.
  palette[0] = 0x03;
  palette[767] = 0x41;
  // Five raw bytes for a 4 x 3 picture fill row 0 and one byte of row 1. The file is 8 + 768 + 5 =
  // 781 bytes and ends early in pixel row 1.
  const std::string short_file = put("short.art", art_header(0, 4, 3, 0, 1) + palette + repeat(9, 5));
  // Three bytes cannot be read as .ART at all.
  const std::string bad = put("bad.art", Bytes{'P', 'N', 'G'});
  // The unreadable file sits between two good ones. info still prints both blocks, separated by
  // one blank line, sends the failure to standard error and ends with status 1.
  const ProgramRun run = run_artkit_program({"info", whole, bad, short_file});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "artkit: " + bad + ": Invalid .ART file\n");
  EXPECT_EQ(run.out, "file: " + whole +
                         "\n"
                         "file_size: 791\n"
                         "width: 3\n"
                         "height: 2\n"
                         "mask_plane: yes\n"
                         "pixel_rows: packed\n"
                         "mask_rows: raw\n"
                         "pixel_plane_bytes: 6\n"
                         "mask_plane_bytes: 6\n"
                         "ends_early: no\n"
                         "trailing_bytes: 3\n"
                         "palette_bytes_not_multiple_of_4: 0\n"
                         "\n"
                         "file: " +
                         short_file +
                         "\n"
                         "file_size: 781\n"
                         "width: 4\n"
                         "height: 3\n"
                         "mask_plane: no\n"
                         "pixel_rows: raw\n"
                         "mask_rows: none\n"
                         "pixel_plane_bytes: 5\n"
                         "mask_plane_bytes: 0\n"
                         "ends_early: in pixel row 1\n"
                         "trailing_bytes: 0\n"
                         "palette_bytes_not_multiple_of_4: 2\n");
}

#ifndef _WIN32  // such names cannot be made on Windows
// A name can hold a newline, which would forge a line, and an escape sequence, which would drive
// the terminal: every command prints them escaped.
TEST_F(Artkit, names_with_controls_are_printed_escaped) {
  ASSERT_EQ(::mkdir(dir.file("in").c_str(), 0755), 0);
  // The newline and the escape character are real bytes in the name; the expected text shows them
  // as the characters \n and \x1b.
  const std::string name = "in/a\nb\x1b[2J.art";
  // A raw 4 x 3 file with no mask: 8 + 768 + 12 = 788 bytes, the figure convert reports on both
  // sides.
  put(name, art_header(0, 4, 3, 0, 0) + repeat(4, 768) + repeat(9, 12));
  const std::string shown = dir.path + "/in/a\\nb\\x1b[2J.art";
  const ProgramRun info = run_artkit_program({"info", dir.file(name)});
  // Only the first line of each output is compared, the one that carries the name.
  EXPECT_EQ(info.out.substr(0, info.out.find('\n') + 1), "file: " + shown + "\n");
  const ProgramRun convert =
      run_artkit_program({"convert", "-v", "--mode", "raw", "-o", dir.file("out"), dir.file(name)});
  EXPECT_EQ(convert.status, 0);
  // The output takes the input's file name directly under the -o folder and is escaped in the same
  // way.
  EXPECT_EQ(convert.err.substr(0, convert.err.find('\n') + 1),
            "artkit: " + shown + " -> " + dir.path + "/out/a\\nb\\x1b[2J.art: 788 -> 788 bytes\n");
  // A one-byte file is not .ART, so check's failure message is the third place the name is
  // printed.
  put(name, Bytes{0x42});
  const ProgramRun check = run_artkit_program({"check", dir.file(name)});
  EXPECT_EQ(check.err, "artkit: " + shown + ": Invalid .ART file\n");
}
#endif

TEST_F(Artkit, info_counts_bytes_far_beyond_what_the_reader_reads) {
  // Twice the reader's cap in zero bytes follows a complete 788-byte picture; info must still
  // report the exact total and the exact trailing count.
  const std::string big = put("big.art", no_mask_file() + repeat(0, MAX_ART_FILE_BYTES * 2));
  const ProgramRun run = run_artkit_program({"info", big});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("\nfile_size: " + std::to_string(788 + MAX_ART_FILE_BYTES * 2) + "\n"), std::string::npos);
  EXPECT_NE(run.out.find("\ntrailing_bytes: " + std::to_string(MAX_ART_FILE_BYTES * 2) + "\n"), std::string::npos);
}

TEST_F(Artkit, check_names_each_file_pixconv_rejects_or_that_ends_early) {
  std::vector<std::string> names;
  // The sample pictures must all pass check.
  for (const std::string& sample : sample_pictures()) names.push_back(sample);
  // One byte after the last row, a file with no mask plane, and a 0 x 200 picture holding only
  // header and palette are accepted too.
  names.push_back(put("trailing.art", three_by_two_file() + Bytes{7}));
  names.push_back(put("no_mask.art", no_mask_file()));
  names.push_back(put("empty_picture.art", art_header(1, 0, 200, 1, 1) + kPalette));
  // 100 falls inside the palette (bytes 8 to 775), and 783 is one byte into the mask after the six
  // pixel bytes.
  const std::string in_palette = put("in_palette.art", cut(three_by_two_file(), 100));
  const std::string in_mask = put("in_mask.art", cut(three_by_two_file(), 783));
  // 7 is inside the eight-byte header.
  const std::string in_header = put("in_header.art", cut(three_by_two_file(), 7));
  const std::string not_art = put("not_art.art", Bytes{});
  // 321 x 200 is 64200 pixels, over the 64000 that frompng's messages give as the limit.
  const std::string too_big = put("too_big.art", art_header(0, 321, 200, 0, 0) + kPalette);
  const std::string missing = dir.file("missing.art");
  for (const auto& name : {in_palette, in_mask, in_header, not_art, too_big, missing}) names.push_back(name);

  // The command word goes first, ahead of the file names.
  names.insert(names.begin(), "check");
  const ProgramRun checked = run_artkit_program(names);
  EXPECT_EQ(checked.status, 1);
  EXPECT_EQ(checked.out, "");
  // Only the six failing files are named, in the order given and one line each, with nothing on
  // standard output.
  EXPECT_EQ(checked.err, "artkit: " + in_palette + ": ends early in the palette\n" + "artkit: " + in_mask +
                             ": ends early in mask row 0\n" + "artkit: " + in_header + ": ends early in the header\n" +
                             "artkit: " + not_art + ": Invalid .ART file\n" + "artkit: " + too_big +
                             ": Invalid file size\n" + "artkit: " + missing + ": File does not exists\n");

  // Dropping the six failing names, added last, leaves files that check passes silently with
  // status 0.
  names.resize(names.size() - 6);
  const ProgramRun clean = run_artkit_program(names);
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.out + clean.err, "");
}

TEST_F(Artkit, check_takes_a_file_named_nul_as_missing_as_pixconv_does) {
  // A real file named NUL exists in the folder, yet check must report it missing.
  put("NUL", three_by_two_file());
  RunOptions in_dir;
  in_dir.working_dir = dir.path;
  const ProgramRun run = run_artkit_program({"check", "NUL"}, in_dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "artkit: NUL: File does not exists\n");
}

// --- topng ---

struct StoreState {
  Bytes pixels;
  Bytes mask;
  Bytes palette;
};

// Reads the file with the library reader into the shared picture planes and copies the first
// pixels bytes of the pixel and mask planes and the whole palette. These are the expected values
// the PNG tests compare with. The planes are obtained before the read, and a null result marks a
// successful read.
StoreState load_store(const Bytes& file, std::size_t pixels) {
  obtain_picture_planes();
  ArtInputStream stream{file.data(), file.size(), 0};
  EXPECT_EQ(read_art_picture(stream), nullptr);
  return {Bytes(picture.pixels, picture.pixels + pixels), Bytes(picture.mask, picture.mask + pixels),
          Bytes(&picture.palette[0][0], &picture.palette[0][0] + PALETTE_BYTES)};
}

// What decode_png made of a PNG: an error message, or the size, the width x height samples and the
// palette.
struct Decoded {
  std::string message;
  std::uint32_t width;
  std::uint32_t height;
  Bytes samples;
  Bytes palette;
};

// Decodes into a PLANE_BYTES buffer, the most the decoder is allowed to write, then trims it to
// width x height. On failure only the message is set and every other field is zero or empty.
Decoded decode(const Bytes& png, ImageKind kind) {
  Decoded decoded{};
  PngImage image{};
  Bytes samples(PLANE_BYTES);
  image.samples = samples.data();
  char message[PNG_MESSAGE_BYTES] = "";
  if (!decode_png(png.data(), png.size(), kind, PLANE_BYTES, image, message)) return {message, 0, 0, {}, {}};
  samples.resize(std::size_t{image.width} * image.height);
  return {"", image.width, image.height, samples,
          Bytes(&image.palette[0][0], &image.palette[0][0] + sizeof image.palette)};
}

// Spreads a 6-bit component over 8 bits by repeating its top bits in the low two: 63 gives 252 | 3
// = 255, 32 gives 128 | 2 = 130, and 0 stays 0. The cast keeps only the low eight bits of anything
// larger.
std::uint8_t widened(std::uint8_t component) { return static_cast<std::uint8_t>(component << 2 | component >> 4); }

TEST_F(Artkit, topng_keeps_every_index_widens_the_palette_and_writes_the_mask_plane) {
  const std::string input = put("in.art", three_by_two_file());
  const ProgramRun run = run_artkit_program({"topng", input, dir.file("out.png"), "--mask", dir.file("mask.png")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out + run.err, "");
  // The expected planes come from the library reader rather than from constants, so the test holds
  // whatever the packed rows decode to.
  const StoreState store = load_store(three_by_two_file(), 6);
  const Decoded picture_png = decode(read_file(dir.file("out.png")), IMAGE_INDEXED);
  ASSERT_EQ(picture_png.message, "");
  EXPECT_EQ(picture_png.width, 3u);
  EXPECT_EQ(picture_png.height, 2u);
  // The PNG's indices must equal the .ART pixel plane byte for byte, with no remapping.
  EXPECT_EQ(picture_png.samples, store.pixels);
  Bytes palette = store.palette;
  for (auto& component : palette) component = widened(component);
  EXPECT_EQ(picture_png.palette, palette);
  EXPECT_EQ(palette[std::size_t{3} * 255], 0xFF);  // entry 255's red byte is 255 in the file: 63 widens to 255
  // The mask PNG carries the mask bytes unchanged, 0 and 1 included, not scaled to 255.
  const Decoded mask_png = decode(read_file(dir.file("mask.png")), IMAGE_GREY);
  ASSERT_EQ(mask_png.message, "");
  EXPECT_EQ(mask_png.samples, (Bytes{0xFF, 0xFF, 0x00, 0x01, 0x01, 0x01}));
}

TEST_F(Artkit, topng_rgba_shows_the_colours_with_mask_0_transparent) {
  const std::string input = put("in.art", three_by_two_file());
  const ProgramRun run = run_artkit_program({"topng", input, dir.file("out.png"), "--rgba"});
  EXPECT_EQ(run.status, 0);
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const Bytes rgba = read_rgba(read_file(dir.file("out.png")), width, height);
  // 3 x 2 pixels at four bytes each.
  ASSERT_EQ(rgba.size(), 24u);
  const StoreState store = load_store(three_by_two_file(), 6);
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t entry = store.pixels[i];
    // Each pixel is its palette entry widened, then alpha 0 where the mask byte is 0 and 255 for
    // any other value.
    const Bytes expected = {widened(store.palette[3 * entry]), widened(store.palette[3 * entry + 1]),
                            widened(store.palette[3 * entry + 2]),
                            static_cast<std::uint8_t>(store.mask[i] == 0 ? 0 : 255)};
    EXPECT_EQ(Bytes(rgba.begin() + static_cast<long>(4 * i), rgba.begin() + static_cast<long>(4 * i + 4)), expected)
        << i;
  }
}

// topng --size N: the RGBA picture fitted within N x N, each output pixel the mean of the input
// pixels it covers, colours weighted by alpha (so a transparent pixel's colour does not show).
struct SizeCase {
  std::string name;
  Bytes file;
  std::vector<std::string> extra;  // besides --size N
  std::string size;
  std::uint32_t width;
  std::uint32_t height;
  Bytes rgba;  // empty: that of topng --rgba, unscaled
};

// Entry 1 is 252, 252, 252 and entry 2 is 252, 0, 0; every other byte is 0, so entry 0 is black.
// The RGBA cases expect 255 where the palette holds 252.
Bytes size_test_palette() {
  Bytes palette = repeat(0, PALETTE_BYTES);
  for (const std::size_t at : {3, 4, 5, 6}) palette[at] = 252;  // entry 1 white, entry 2 red
  return palette;
}

// 4 x 2, raw, with a mask: the left 2 x 2 block opaque black and 3 white, the right one red, all
// transparent but its top left pixel.
Bytes four_by_two_file() {
  // Pixel rows 0 1 2 2 and 1 1 2 0, mask rows 1 1 1 0 and 1 1 0 0. The left block is black and
  // three white, all opaque; the right block is all red, with only its top left mask byte nonzero.
  return art_header(1, 4, 2, 0, 0) + size_test_palette() + Bytes{0, 1, 2, 2, 1, 1, 2, 0} +
         Bytes{1, 1, 1, 0, 1, 1, 0, 0};
}

class TopngSize : public Artkit, public testing::WithParamInterface<SizeCase> {};

TEST_P(TopngSize, fits_the_picture_and_averages_its_areas) {
  const SizeCase& c = GetParam();
  const std::string input = put("in.art", c.file);
  // Any extra options follow --size N.
  std::vector<std::string> args = {"topng", input, dir.file("out.png"), "--size", c.size};
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  const ProgramRun run = run_artkit_program(args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const Bytes rgba = read_rgba(read_file(dir.file("out.png")), width, height);
  EXPECT_EQ(width, c.width);
  EXPECT_EQ(height, c.height);
  // An empty expectation means the result must equal a second run's unscaled --rgba output, for
  // sizes that leave the picture as it is.
  Bytes want = c.rgba;
  if (want.empty()) {
    ASSERT_EQ(run_artkit_program({"topng", input, dir.file("full.png"), "--rgba"}).status, 0);
    std::uint32_t full_width = 0;
    std::uint32_t full_height = 0;
    want = read_rgba(read_file(dir.file("full.png")), full_width, full_height);
  }
  EXPECT_EQ(rgba, want);
}

// Halved: the right block's alpha is 255 / 4 = 63.75, rounded to 64, and its colour is pure red
// because the transparent pixels weigh nothing. Quartered: the five opaque pixels give red (4 x
// 255) / 5 = 204, green and blue 765 / 5 = 153, and alpha 5 x 255 / 8 = 159.4, rounded to 159. The
// 1 x 40 picture scales by 4 / 40 to 0.1 x 4 and is kept at 1 x 4.
INSTANTIATE_TEST_SUITE_P(
    artkit_program, TopngSize,
    testing::Values(
        // (0 + 3 x 255) / 4 rounds to 191; red alone is opaque on the right, a quarter of its area.
        SizeCase{"halved", four_by_two_file(), {}, "2", 2, 1, Bytes{191, 191, 191, 255, 255, 0, 0, 64}},
        SizeCase{"with_rgba_and_no_sync",
                 four_by_two_file(),
                 {"--rgba", "--no-sync"},
                 "2",
                 2,
                 1,
                 Bytes{191, 191, 191, 255, 255, 0, 0, 64}},
        SizeCase{"quartered_to_one_pixel", four_by_two_file(), {}, "1", 1, 1, Bytes{204, 153, 153, 159}},
        SizeCase{"never_enlarged", three_by_two_file(), {}, "100", 3, 2, {}},
        SizeCase{"already_within", three_by_two_file(), {}, "3", 3, 2, {}},
        SizeCase{"at_least_one_pixel_a_side",
                 art_header(0, 1, 40, 0, 0) + size_test_palette() + repeat(1, 40),
                 {},
                 "4",
                 1,
                 4,
                 repeat(255, 16)}),
    CaseName());

// The many-files form takes --size too and names each output after its input, giving the same
// bytes as the halved case.
TEST_F(Artkit, topng_files_with_size_fit_each_picture) {
  put("in.art", four_by_two_file());
  const ProgramRun run = run_artkit_program({"topng", "-q", "-o", dir.file("out"), "--size", "2", dir.file("in.art")});
  ASSERT_EQ(run.status, 0) << run.err;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  EXPECT_EQ(read_rgba(read_file(dir.file("out/in.png")), width, height), (Bytes{191, 191, 191, 255, 255, 0, 0, 64}));
}

TEST_F(Artkit, topng_without_a_mask_plane_says_so_and_writes_no_mask_file) {
  const std::string input = put("in.art", no_mask_file());
  const ProgramRun run = run_artkit_program({"topng", input, dir.file("out.png"), "--mask", dir.file("mask.png")});
  EXPECT_EQ(run.status, 0);
  // The missing plane is only a warning: status stays 0 and the picture is still written.
  EXPECT_EQ(run.err, "artkit: " + input + ": has no mask plane; " + dir.file("mask.png") + " is not written\n");
  // No mask.png appears, empty or otherwise.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.art", "out.png"}));
}

TEST_F(Artkit, dash_writes_the_png_or_the_art_file_to_standard_output) {
  const std::string input = put("in.art", three_by_two_file());
  RunOptions binary;
  binary.binary_output = true;  // the bytes as written: a PNG's signature holds "\r\n"
  // Both the indexed form and --rgba must give the same bytes on standard output as in a file.
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--rgba"}}) {
    std::vector<std::string> to_file = {"topng", input, dir.file("out.png")};
    std::vector<std::string> to_stdout = {"topng", input, "-"};
    to_file.insert(to_file.end(), extra.begin(), extra.end());
    to_stdout.insert(to_stdout.end(), extra.begin(), extra.end());
    ASSERT_EQ(run_artkit_program(to_file).status, 0);
    const ProgramRun run = run_artkit_program(to_stdout, binary);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, text_of(read_file(dir.file("out.png"))));
  }
  ASSERT_EQ(run_artkit_program({"topng", input, dir.file("p.png"), "--mask", dir.file("m.png")}).status, 0);
  // With --mask -, the mask goes to standard output while the picture goes to p2.png.
  const ProgramRun mask_out = run_artkit_program({"topng", input, dir.file("p2.png"), "--mask", "-"}, binary);
  EXPECT_EQ(mask_out.out, text_of(read_file(dir.file("m.png"))));
  // frompng's '-' output is checked the same way, against a .ART file made from the same PNG and
  // mask.
  ASSERT_EQ(
      run_artkit_program({"frompng", dir.file("p.png"), dir.file("back.art"), "--mask", dir.file("m.png")}).status, 0);
  const ProgramRun art_out =
      run_artkit_program({"frompng", dir.file("p.png"), "-", "--mask", dir.file("m.png")}, binary);
  EXPECT_EQ(art_out.status, 0);
  EXPECT_EQ(art_out.out, text_of(read_file(dir.file("back.art"))));
}

TEST_F(Artkit, topng_converts_a_file_that_ends_early_as_pixconv_reads_it_and_says_so) {
  // 780 bytes keep the header, the palette and four of the six packed pixel bytes.
  const std::string input = put("in.art", cut(three_by_two_file(), 780));
  const ProgramRun run = run_artkit_program({"topng", input, dir.file("out.png")});
  EXPECT_EQ(run.status, 0);
  // Here a file that ends early is converted with a warning and status 0, whereas check counts one
  // as a failure.
  EXPECT_EQ(run.err, "artkit: " + input + ": ends early in pixel row 1; converted as pixconv reads it\n");
  EXPECT_EQ(decode(read_file(dir.file("out.png")), IMAGE_INDEXED).samples, (Bytes{5, 5, 5, 1, 2, 0xFF}));
}

// One input that topng must refuse, and the message it must give after the input's name.
struct TopngFailureCase {
  std::string name;
  std::optional<Bytes> input;  // nullopt: no such file
  std::string message;
};

class TopngFailure : public Artkit, public testing::WithParamInterface<TopngFailureCase> {};

TEST_P(TopngFailure, names_the_input_and_leaves_the_outputs_alone) {
  const TopngFailureCase& c = GetParam();
  const std::string input = dir.file("in.art");
  // With no input bytes the path is still passed, so the missing-file case names the same path.
  if (c.input) put("in.art", *c.input);
  // An earlier out.png holding "old" must come through the failure unchanged, and no mask.png may
  // appear.
  const std::string output = put("out.png", {'o', 'l', 'd'});
  const ProgramRun run = run_artkit_program({"topng", input, output, "--mask", dir.file("mask.png")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "artkit: " + input + ": " + c.message + "\n");
  EXPECT_EQ(read_file(output), (Bytes{'o', 'l', 'd'}));
  EXPECT_FALSE(path_exists(dir.file("mask.png")));
}

// 321 x 200 is 64200 pixels, and the 65535 x 65535 header is refused with the same message. A
// width or height of 0 gets its own message, because a PNG cannot have a side of 0.
INSTANTIATE_TEST_SUITE_P(
    artkit_program, TopngFailure,
    testing::Values(TopngFailureCase{"missing", std::nullopt, "File does not exists"},
                    TopngFailureCase{"not_art", Bytes{0x89, 'P', 'N', 'G'}, "Invalid .ART file"},
                    TopngFailureCase{"too_large", art_header(1, 321, 200, 0, 0) + kPalette, "Invalid file size"},
                    TopngFailureCase{"negative", art_header(1, 0xFFFF, 0xFFFF, 0, 0) + kPalette, "Invalid file size"},
                    TopngFailureCase{"zero_width", art_header(1, 0, 5, 0, 0) + kPalette,
                                     "0 x 5 has no pixels, and a PNG cannot be 0 wide or high"},
                    TopngFailureCase{"zero_height", art_header(0, 7, 0, 0, 0) + kPalette,
                                     "7 x 0 has no pixels, and a PNG cannot be 0 wide or high"}),
    CaseName());

TEST_F(Artkit, an_output_that_cannot_be_written_is_named_and_nothing_is_left_behind) {
  const std::string input = put("in.art", three_by_two_file());
  const std::string nowhere = dir.file("no_such_folder/out.png");
  // The folder does not exist, so the write fails, and the message names the output, not the
  // input.
  const ProgramRun run = run_artkit_program({"topng", input, nowhere});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "artkit: " + nowhere + ": cannot write the file\n");
  ASSERT_EQ(run_artkit_program({"topng", input, dir.file("p.png")}).status, 0);
#ifndef _WIN32  // Windows has no device that is always full
  // /dev/full opens but fails every write, so a failure at write time gives the same message as
  // one at open time.
  const ProgramRun full = run_artkit_program({"frompng", dir.file("p.png"), "/dev/full"});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "artkit: /dev/full: cannot write the file\n");
#endif
  // Only the input and the good p.png remain: the failed writes left no partial file behind.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.art", "p.png"}));
}

// --- frompng ---

struct FrompngFailureCase {
  std::string name;
  Bytes png;
  // nullopt: frompng runs without --mask.
  std::optional<Bytes> mask;
  std::string failing_file;  // "in.png" or "mask.png"
  std::string message;
};

class FrompngFailure : public Artkit, public testing::WithParamInterface<FrompngFailureCase> {};

TEST_P(FrompngFailure, names_the_file_and_the_cause_and_leaves_the_output_alone) {
  const FrompngFailureCase& c = GetParam();
  const std::string input = put("in.png", c.png);
  const std::string output = put("out.art", {'o', 'l', 'd'});
  std::vector<std::string> args = {"frompng", input, output};
  // The mask file is written and passed only in the cases that have one.
  if (c.mask) args.insert(args.end(), {"--mask", put("mask.png", *c.mask)});
  const ProgramRun run = run_artkit_program(args);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // The message names whichever file is at fault, the picture or the mask.
  EXPECT_EQ(run.err, "artkit: " + dir.file(c.failing_file) + ": " + c.message + "\n");
  EXPECT_EQ(read_file(output), (Bytes{'o', 'l', 'd'}));
}

// An 8-bit indexed PNG of the given size, built by the shared fixtures.
Bytes indexed_png(std::uint32_t width, std::uint32_t height) {
  return make_png(PNG_COLOR_TYPE_PALETTE, 8, width, height);
}
Bytes grey_png(std::uint32_t width, std::uint32_t height) { return make_png(PNG_COLOR_TYPE_GRAY, 8, width, height); }

// Flipping one bit of the stored CRC leaves the chunk data intact, so only the checksum test can
// catch the damage.
Bytes with_crc_broken(Bytes png) {
  png.at(chunk_offset(png, "IEND") - 1) ^= 0x01;  // the last byte of the IDAT chunk's CRC
  return png;
}

// 320 x 201 is 64320 pixels, 320 past the limit, while 32768 x 1 has few pixels but one side past
// 32767. The mask cases cover size, colour type and bit depth, and show that a truncated or
// damaged mask is reported under the mask's own name.
INSTANTIATE_TEST_SUITE_P(
    artkit_program, FrompngFailure,
    testing::Values(
        FrompngFailureCase{"not_png", three_by_two_file(), std::nullopt, "in.png", "not a PNG file"},
        FrompngFailureCase{"truncated", cut(indexed_png(6, 5), 60), std::nullopt, "in.png", "the PNG file ends early"},
        FrompngFailureCase{"corrupt", with_crc_broken(indexed_png(6, 5)), std::nullopt, "in.png",
                           "damaged PNG: IDAT: CRC error"},
        FrompngFailureCase{"truecolour", make_png(PNG_COLOR_TYPE_RGB, 8, 6, 5), std::nullopt, "in.png",
                           "a truecolour PNG, not an indexed one: colours are never reduced; --palette REF maps them "
                           "to REF's entries"},
        FrompngFailureCase{"truecolour_alpha", make_png(PNG_COLOR_TYPE_RGB_ALPHA, 8, 6, 5), std::nullopt, "in.png",
                           "a truecolour-and-alpha PNG, not an indexed one: colours are never reduced; --palette REF "
                           "maps them to REF's entries"},
        FrompngFailureCase{
            "greyscale", grey_png(6, 5), std::nullopt, "in.png",
            "a greyscale PNG, not an indexed one: colours are never reduced; --palette REF maps them to REF's entries"},
        FrompngFailureCase{"over_64000_pixels", indexed_png(320, 201), std::nullopt, "in.png",
                           "320 x 201 is 64320 pixels, more than 64000"},
        FrompngFailureCase{"wider_than_32767", indexed_png(32768, 1), std::nullopt, "in.png",
                           "32768 x 1 is too wide or too high: a .ART picture is at most 32767 pixels each way"},
        FrompngFailureCase{"mask_of_another_size", indexed_png(6, 5), grey_png(5, 6), "mask.png",
                           "5 x 6, but the picture is 6 x 5"},
        FrompngFailureCase{"mask_indexed", indexed_png(6, 5), indexed_png(6, 5), "mask.png",
                           "an indexed PNG, not an 8-bit greyscale one"},
        FrompngFailureCase{"mask_16_bit", indexed_png(6, 5), make_png(PNG_COLOR_TYPE_GRAY, 16, 6, 5), "mask.png",
                           "a 16-bit greyscale PNG, not an 8-bit one"},
        FrompngFailureCase{"mask_truncated", indexed_png(6, 5), cut(grey_png(6, 5), 40), "mask.png",
                           "the PNG file ends early"},
        FrompngFailureCase{"mask_corrupt", indexed_png(6, 5), with_crc_broken(grey_png(6, 5)), "mask.png",
                           "damaged PNG: IDAT: CRC error"}),
    CaseName());

TEST_F(Artkit, frompng_names_an_input_it_cannot_read) {
  // The input does not exist, so the folder stays empty, with not even out.art created.
  const ProgramRun run = run_artkit_program({"frompng", dir.file("none.png"), dir.file("out.art")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "artkit: " + dir.file("none.png") + ": cannot read the file: No such file or directory\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

#ifndef _WIN32  // where a folder opens for reading, and its read fails
TEST_F(Artkit, frompng_names_a_read_that_fails) {
  // The folder itself is given as IN.png: it opens, the read fails, and the message carries the
  // system's error text.
  const ProgramRun run = run_artkit_program({"frompng", dir.path, dir.file("out.art")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "artkit: " + dir.path + ": cannot read the file: Is a directory\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}
#endif

TEST_F(Artkit, frompng_takes_an_indexed_png_of_few_bits_and_narrows_the_palette) {
  // A 5 x 3 palette PNG of 2 bits per sample holding the 15 indices below.
  PngSpec spec{PNG_COLOR_TYPE_PALETTE, 2, 5, 3, true, 3, {0, 1, 2, 2, 1, 0, 0, 0, 0, 0, 2, 2, 2, 2, 2}};
  const std::string input = put("in.png", make_png(spec));
  // With compression 0 the pixel plane is written raw, as the expected header and the plain 15
  // index bytes show.
  ASSERT_EQ(run_artkit_program({"frompng", input, dir.file("out.art"), "0"}).status, 0);
  Bytes palette = repeat(0, PALETTE_BYTES);
  // The expected palette clears the low two bits of (i, 255 - i, 3i): entry 1 becomes 0, 252, 0
  // and entry 2 becomes 0, 252, 4. Entries 3 to 255 stay 0.
  for (int i = 0; i < 3; ++i) {
    palette[3 * static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i & 0xFC);
    palette[3 * static_cast<std::size_t>(i) + 1] = static_cast<std::uint8_t>((255 - i) & 0xFC);
    palette[3 * static_cast<std::size_t>(i) + 2] = static_cast<std::uint8_t>((i * 3) & 0xFC);
  }
  const Bytes pixels = {0, 1, 2, 2, 1, 0, 0, 0, 0, 0, 2, 2, 2, 2, 2};
  EXPECT_EQ(read_file(dir.file("out.art")), art_header(0, 5, 3, 0, 0) + palette + pixels);
}

// --- hostile input ---

#ifndef _WIN32  // the peak is measured by GNU time
constexpr const char* TIME_PROGRAM = "/usr/bin/time";

// The peak resident size of a run of artkit, in KiB, as /usr/bin/time takes it: a child forked
// from this test would count the test's own pages. Empty when it cannot be measured.
std::optional<long> peak_kib(const ScratchDir& dir, const std::vector<std::string>& args, int status) {
  RunOptions options;
  // %M is GNU time's peak resident size in KiB, written to time.txt so it stays apart from
  // artkit's own standard error.
  options.wrapper = {TIME_PROGRAM, "-f", "%M", "-o", dir.file("time.txt")};
  const ProgramRun run = run_artkit_program(args, options);
  EXPECT_EQ(run.status, status) << run.err;
  std::ifstream in(dir.file("time.txt"));
  std::string line;
  std::string last;
  while (std::getline(in, line)) last = line;  // a line before it may say that the status was not 0
  long kib = 0;
  // A last line that is not a number gives nullopt, which the caller's assertion turns into a
  // failure.
  if (!(std::istringstream(last) >> kib)) return std::nullopt;
  return kib;
}

struct BombCase {
  std::string name;
  Bytes png;
};

class PngBomb : public Artkit, public testing::WithParamInterface<BombCase> {};

// Whatever a PNG declares or carries, frompng holds a few MiB at most and converts the picture
// as it would without the excess; the excess is never inflated, nor read after the last row.
TEST_P(PngBomb, converts_the_picture_within_a_few_mib) {
  if (::access(TIME_PROGRAM, X_OK) != 0) GTEST_SKIP() << TIME_PROGRAM << " (Debian package time) is needed";
  const std::string input = put("in.png", GetParam().png);
  // --version gives the program's resting footprint, so the allowance covers only what frompng
  // adds.
  const std::optional<long> baseline = peak_kib(dir, {"--version"}, 0);
  const std::optional<long> peak = peak_kib(dir, {"frompng", input, dir.file("out.art")}, 0);
  ASSERT_TRUE(baseline && peak);
  // A plain 250 x 256 indexed PNG, exactly 64000 pixels, gives the output the bombs are compared
  // with.
  ASSERT_EQ(run_artkit_program({"frompng", put("plain.png", indexed_png(250, 256)), dir.file("plain.art")}).status, 0);
  // The surplus case's output is not compared; it only has to convert within the memory allowance.
  if (GetParam().name != "surplus_image_data") {
    EXPECT_EQ(read_file(dir.file("out.art")), read_file(dir.file("plain.art")));
  }
  // Under PIXCONV_TEST_WRAPPER (Valgrind) the peak is the wrapper's: only the statuses count.
  constexpr long ALLOWANCE_KIB = 8L * 1024;  // the file as read, the planes, libpng's and zlib's state
  if (!runs_through_test_wrapper()) {
    EXPECT_LE(*peak - *baseline, ALLOWANCE_KIB);
  }
}

INSTANTIATE_TEST_SUITE_P(artkit_program, PngBomb,
                         testing::Values(
                             // 1.4 MB of zTXt chunks that inflate to 1.4 GiB, each under libpng's default limit.
                             BombCase{"text_chunks",
                                      with_chunks_before(indexed_png(250, 256), "IDAT", text_bomb_chunks(200, 7))},
                             // 1 GiB of zeros after the rows in the zlib stream; the last IDAT chunk's CRC is wrong.
                             BombCase{"surplus_image_data", png_with_surplus_image_data(250, 256, 1024, true)}),
                         CaseName());

#endif

TEST_F(Artkit, frompng_refuses_a_png_file_over_4_mib_and_reads_no_more_of_it) {
  Bytes large = indexed_png(6, 5);
  large.resize(PNG_FILE_BYTES_LIMIT + 100, 0);
  const ProgramRun run = run_artkit_program({"frompng", put("in.png", large), dir.file("out.art")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "artkit: " + dir.file("in.png") +
                         ": the PNG file is over 4194304 bytes, more than a picture of 64000 pixels needs\n");
}

// A tRNS chunk is not applied without --alpha-mask: one line says so.
TEST_F(Artkit, frompng_says_that_the_transparency_of_an_indexed_png_is_ignored) {
  const Bytes plain = indexed_png(6, 5);
  const std::string input = put("in.png", with_chunks_before(plain, "IDAT", png_chunk("tRNS", {0, 255, 17})));
  const ProgramRun run = run_artkit_program({"frompng", input, dir.file("out.art")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "artkit: " + input + ": its transparency is ignored: --alpha-mask makes the mask from it\n");
  ASSERT_EQ(run_artkit_program({"frompng", put("plain.png", plain), dir.file("plain.art")}).err, "");
  EXPECT_EQ(read_file(dir.file("out.art")), read_file(dir.file("plain.art")));
}

// Endless devices, pipes through /bin/sh and address-space limits: POSIX.
#ifndef _WIN32
bool sanitized_build() {
#if defined(__SANITIZE_ADDRESS__)
  // Under GCC, __SANITIZE_ADDRESS__ marks an AddressSanitizer build. Clang reports it through
  // __has_feature, which is tested in its own #if because the macro may be undefined.
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  // The address-space limits below apply only when this returns false.
  return false;
}

// A command run against an endless device, with the exact error wherever it is fixed.
struct DeviceCase {
  std::string name;
  std::vector<std::string> args;
  std::string err;  // "" when the bytes decide the message
};

class Device : public Artkit, public testing::WithParamInterface<DeviceCase> {};

// Endless devices are read no further than the format can use, and within 1 GB of address space.
TEST_P(Device, is_read_only_as_far_as_the_format_goes) {
  const DeviceCase& c = GetParam();
  RunOptions options;
  // timeout stops the run after 20 seconds with status 124, which is checked on its own so that a
  // hang is reported as a hang.
  options.wrapper = {"timeout", "20"};
  // 1 GiB of address space, unless a sanitizer or the test wrapper needs more.
  if (!sanitized_build() && !runs_through_test_wrapper()) options.address_space_limit = 1L << 30;
  std::vector<std::string> args = c.args;
  // frompng also needs an output, placed in the scratch folder.
  if (args[0] == "frompng") args.push_back(dir.file("out.art"));
  const ProgramRun run = run_artkit_program(args, options);
  EXPECT_NE(run.status, 124) << "still reading after 20 s";
  EXPECT_EQ(run.status, 1) << run.err;
  if (!c.err.empty()) {
    EXPECT_EQ(run.err, c.err);
  }
}

INSTANTIATE_TEST_SUITE_P(
    artkit_program, Device,
    testing::Values(DeviceCase{"info_zero", {"info", "/dev/zero"}, "artkit: /dev/zero: Invalid .ART file\n"},
                    DeviceCase{"check_urandom", {"check", "/dev/urandom"}, ""},
                    DeviceCase{"frompng_zero", {"frompng", "/dev/zero"}, "artkit: /dev/zero: not a PNG file\n"}),
    CaseName());

// A pipe's size is known only when the reader got to its end.
TEST_F(Artkit, info_on_a_pipe_says_unknown_where_it_did_not_read_to_the_end) {
  const std::string file = put("in.art", no_mask_file());
  // $0 is artkit's path and $1 the file. $2 is /dev/zero for an endless tail or /dev/null for
  // none, and cat joins them into the pipe that info reads as /dev/stdin.
  const std::string script = "cat \"$1\" $2 | \"$0\" info /dev/stdin";
  const ProgramRun endless = run_program("/bin/sh", {"-c", script, ARTKIT_PROGRAM, file, "/dev/zero"});
  EXPECT_EQ(endless.status, 0) << endless.err;
  // The picture itself reads in full and passes, but with zeros still coming, the size and
  // trailing count are reported as unknown.
  EXPECT_NE(endless.out.find("\nfile_size: unknown\n"), std::string::npos) << endless.out;
  EXPECT_NE(endless.out.find("\ntrailing_bytes: unknown\n"), std::string::npos) << endless.out;
  const ProgramRun whole = run_program("/bin/sh", {"-c", script, ARTKIT_PROGRAM, file, "/dev/null"});
  // With nothing after the picture the reader reaches the end, so 788 bytes and 0 trailing bytes
  // are known.
  EXPECT_NE(whole.out.find("\nfile_size: 788\n"), std::string::npos) << whole.out;
  EXPECT_NE(whole.out.find("\ntrailing_bytes: 0\n"), std::string::npos) << whole.out;
}

// Under a tight address-space limit frompng fails with the program's own message, never with an
// uncaught std::bad_alloc, whichever allocation the limit hits.
TEST_F(Artkit, running_out_of_memory_is_a_message_and_status_1) {
  if (sanitized_build() || runs_through_test_wrapper()) {
    GTEST_SKIP() << "AddressSanitizer and Valgrind need more address space than the limits tried";
  }
  // Below some limit the dynamic loader itself fails (status 127, or a crash before main):
  // the sweep starts where `artkit --version` runs.
  auto limited = [](long mib) {
    // mib is shifted into bytes: 2 gives 2 << 20 = 2097152.
    RunOptions options;
    options.address_space_limit = mib << 20;
    return options;
  };
  // The search steps by 2 MiB from 2 toward 128 until --version succeeds.
  long start = 2;
  while (start < 128 && run_artkit_program({"--version"}, limited(start)).status != 0) start += 2;
  ASSERT_LT(start, 128) << "artkit --version does not run even under 128 MiB";
  int out_of_memory_runs = 0;
  // Seventeen limits from start to start + 32 MiB, 2 apart, so the limit lands on different
  // allocations in different runs.
  for (long mib = start; mib <= start + 32; mib += 2) {
    const ProgramRun run = run_artkit_program({"frompng", "/dev/zero", dir.file("out.art")}, limited(mib));
    SCOPED_TRACE(std::to_string(mib) + " MiB: " + run.err);
    EXPECT_EQ(run.status, 1);
    // Once the limit allows the reads, /dev/zero is simply not a PNG; below that the program must
    // report running out of memory itself.
    EXPECT_TRUE(run.err == "artkit: Not enough memory\n" || run.err == "artkit: /dev/zero: not a PNG file\n");
    out_of_memory_runs += run.err == "artkit: Not enough memory\n" ? 1 : 0;
  }
  // At least one limit must hit an allocation, or the sweep proved nothing.
  EXPECT_GT(out_of_memory_runs, 0);
}

#endif

// --- round trips ---

struct RoundTrip {
  std::string png;
  std::string mask;  // "" when topng wrote none
  std::string art;
};

// topng --mask, then frompng with the mask when there is one, in each of the three modes.
void expect_round_trip_matches_pixconv(const ScratchDir& dir, const std::string& original) {
  const std::string png = dir.file("rt.png");
  const std::string mask = dir.file("rt.mask.png");
  // A mask left by an earlier picture is removed first, because path_exists decides whether
  // frompng gets --mask.
  std::remove(mask.c_str());
  const ProgramRun topng = run_artkit_program({"topng", original, png, "--mask", mask});
  ASSERT_EQ(topng.status, 0) << topng.err;
  // An empty mode runs frompng and pixconv without the optional 0 or 1.
  for (const std::string mode : {"", "0", "1"}) {
    SCOPED_TRACE("mode '" + mode + "'");
    std::vector<std::string> frompng = {"frompng", png, dir.file("rt.art")};
    if (path_exists(mask)) frompng.insert(frompng.end(), {"--mask", mask});
    if (!mode.empty()) frompng.push_back(mode);
    const ProgramRun back = run_artkit_program(frompng);
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out + back.err, "");
    // pixconv converts the original and the round trip in the same mode, and the two results must
    // be the same bytes.
    std::vector<std::string> convert_original = {original, dir.file("px.art")};
    std::vector<std::string> convert_round_trip = {dir.file("rt.art"), dir.file("px_rt.art")};
    if (!mode.empty()) {
      convert_original.push_back(mode);
      convert_round_trip.push_back(mode);
    }
    ASSERT_EQ(run_pixconv_program(convert_original).status, 0);
    ASSERT_EQ(run_pixconv_program(convert_round_trip).status, 0);
    const Bytes expected = read_file(dir.file("px.art"));
    EXPECT_EQ(read_file(dir.file("px_rt.art")), expected);
    EXPECT_EQ(read_file(dir.file("rt.art")), expected);  // frompng writes what pixconv would
  }
}

TEST_F(Artkit, every_sample_survives_the_round_trip_through_png) {
  // Each sample is a path to a .ART file.
  for (const std::string& sample : sample_pictures()) {
    SCOPED_TRACE(sample);
    expect_round_trip_matches_pixconv(dir, sample);
  }
}

// A picture of random shape with runs, noise, a palette of any bytes and, now and then, a mask
// plane (sometimes without a single 0) and bytes after the last row.
Bytes random_art_file(std::mt19937& random, int width, int height) {
  // Two pictures in three have a mask plane.
  const bool has_mask = random() % 3 != 0;
  const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  Bytes palette(PALETTE_BYTES);
  for (auto& byte : palette) byte = static_cast<std::uint8_t>(random());
  Bytes rows;
  // Rows are runs of 1 to 200 pixels of one value, each pixel replaced by a random byte with
  // chance 1/4. Packing therefore meets both runs and noise, and the last run is cut at the pixel
  // count.
  while (rows.size() < pixels) {
    const std::size_t run = 1 + random() % 200;
    const auto value = static_cast<std::uint8_t>(random());
    for (std::size_t i = 0; i < run && rows.size() < pixels; ++i) {
      rows.push_back(random() % 4 == 0 ? static_cast<std::uint8_t>(random()) : value);
    }
  }
  Bytes mask;
  // One mask in four has no zero, its bytes 1 to 255. The others are 0 in every third block of 97
  // pixels: pixels 0 to 96 are 0, 97 to 290 are 1, and 291 to 387 are 0.
  const bool opaque_mask = random() % 4 == 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    mask.push_back(opaque_mask ? static_cast<std::uint8_t>(1 + random() % 255)
                               : static_cast<std::uint8_t>(i / 97 % 3 == 0 ? 0 : 1));
  }
  const Bytes trailing = random() % 4 == 0 ? Bytes{1, 2, 3} : Bytes{};
  // The mask plane is appended only when the header declares one, and the header's last field is
  // picked at random.
  return art_header(has_mask ? 1 : 0, width, height, 0, random() % 2 == 0 ? 0 : 1) + palette + rows +
         (has_mask ? mask : Bytes{}) + trailing;
}

TEST_F(Artkit, random_pictures_survive_the_round_trip_through_png) {
  // A fixed seed gives the same pictures on every run, so a failure can be repeated.
  std::mt19937 random(2024);
  // The shapes include single pixels, 32767 on one side, and 320 x 200 and 64 x 1000 at exactly
  // 64000 pixels.
  const std::vector<std::pair<int, int>> shapes = {{1, 1},   {320, 200}, {200, 320}, {32767, 1}, {1, 32767},
                                                   {17, 13}, {255, 250}, {64, 1000}, {3, 5},     {160, 100}};
  for (const auto& [width, height] : shapes) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    // Each shape overwrites random.art, which the round trip reads before the next shape is
    // written.
    const std::string original = put("random.art", random_art_file(random, width, height));
    expect_round_trip_matches_pixconv(dir, original);
  }
}

}  // namespace
