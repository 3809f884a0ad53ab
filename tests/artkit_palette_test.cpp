// artkit frompng --palette, --nearest and --alpha-mask, and artkit diff, run as a user would:
// edited pictures brought back byte for byte as pixconv writes the original, refusals that
// leave the output alone, and what diff says.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>

#include "artfile.h"
#include "png_fixtures.hpp"
#include "test_support.hpp"

using namespace test_support;
using namespace png_fixtures;

namespace {

using PicturePtr = std::unique_ptr<artfile_picture, void (*)(artfile_picture*)>;
using Colour = std::array<std::uint8_t, 3>;

// Allocates a 320 x 200 picture and decodes the file into it; the unique_ptr frees it with
// artfile_picture_free. A failed decode is recorded with EXPECT rather than ASSERT, so the caller
// still gets the picture back and goes on.
PicturePtr held_picture(const Bytes& file) {
  PicturePtr picture(artfile_picture_new(320, 200), artfile_picture_free);
  EXPECT_EQ(artfile_decode(file.data(), file.size(), picture.get(), nullptr), ARTFILE_OK);
  return picture;
}

// Both sides are widened to size_t before multiplying, so the product stays in range for every
// shape used here, from 1 x 1 to 32767 x 1 and 320 x 200 (64000).
std::size_t area_of(const artfile_picture& picture) {
  return static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
}

// Widens each stored component with artfile_widen_component, so the colour can be compared with a
// PNG's 8-bit samples. In the tests below, a stored 0xFC matches a PNG's 255.
Colour widened(const artfile_picture& picture, std::size_t entry) {
  Colour colour{};
  for (std::size_t c = 0; c < 3; ++c) colour[c] = artfile_widen_component(picture.palette[entry][c]);
  return colour;
}

// True when any byte of the mask plane, over the picture's area, is 0. The caller reads the mask
// only after checking has_mask_plane.
bool marks_some_pixel_transparent(const artfile_picture& picture) {
  return std::find(picture.mask, picture.mask + area_of(picture), 0) != picture.mask + area_of(picture);
}

// A random picture with runs and noise, some palette colours repeated (so that ties occur) and,
// now and then, a mask plane with 0, 1 and 255.
Bytes random_art_file(std::mt19937& random, int width, int height) {
  // Adds a mask plane in about two pictures out of three.
  const bool has_mask = random() % 3 != 0;
  const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  Bytes palette(768);
  // Clearing the low two bits makes every component a multiple of 4, from 0 to 252.
  for (auto& byte : palette) byte = static_cast<std::uint8_t>(random() & 0xFC);
  // Each pass copies one random entry over another. When both draws pick the same entry, nothing
  // changes, so at most 30 entries are duplicated.
  for (int i = 0; i < 30; ++i)
    std::copy_n(palette.begin() + static_cast<long>(3 * (random() % 256)), 3,
                palette.begin() + static_cast<long>(3 * (random() % 256)));
  Bytes rows;
  // Fills the pixels with runs of 1 to 50 copies of one value, where each pixel is replaced by a
  // random byte one time in four.
  while (rows.size() < pixels) {
    const std::size_t run = 1 + random() % 50;
    const auto value = static_cast<std::uint8_t>(random());
    // The size check stops the last run at exactly `pixels` bytes, so the plane is never longer
    // than the header says.
    for (std::size_t i = 0; i < run && rows.size() < pixels; ++i) {
      rows.push_back(random() % 4 == 0 ? static_cast<std::uint8_t>(random()) : value);
    }
  }
  Bytes mask;
  const std::uint8_t values[] = {0, 1, 255};
  // The mask cycles through bands of 37 pixels: 0 for pixels 0 to 36, 1 for 37 to 73, and 255 for
  // 74 to 110, then repeats. For example, pixel 80 gives 80 / 37 = 2, which is 255.
  for (std::size_t i = 0; i < pixels; ++i) mask.push_back(values[i / 37 % 3]);
  // The header's first argument is 1 only when the mask bytes are appended, so the flag and the
  // plane always agree.
  return art_header(has_mask ? 1 : 0, width, height, 0, 0) + palette + rows + (has_mask ? mask : Bytes{});
}

// The fixture owns one ScratchDir; every file a test writes goes into it by name, and a later put
// overwrites an earlier file of the same name.
class ArtkitPalette : public testing::Test {
 protected:
  // Returns the full path, so the result can be passed straight to a command.
  std::string put(const std::string& name, const Bytes& bytes) {
    write_file(dir.file(name), bytes);
    return dir.file(name);
  }
  // What pixconv writes for `original` in this mode ("" smallest, "0", "1").
  Bytes pixconv_output(const std::string& original, const std::string& mode) {
    // Each call overwrites pixconv.art. The mode is appended only when it is non-empty, so "" runs
    // pixconv with no mode argument.
    std::vector<std::string> args = {original, dir.file("pixconv.art")};
    if (!mode.empty()) args.push_back(mode);
    EXPECT_EQ(run_pixconv_program(args).status, 0);
    return read_file(dir.file("pixconv.art"));
  }
  // Runs frompng IN OUT ARGS... MODE in every mode and expects pixconv's output for the original.
  void expect_frompng_gives_original(const std::string& png, const std::string& original,
                                     const std::vector<std::string>& args) {
    // Tries all three modes, and compares each frompng result with pixconv's output in the same
    // mode.
    for (const std::string mode : {"", "0", "1"}) {
      SCOPED_TRACE("mode '" + mode + "'");
      std::vector<std::string> command = {"frompng", png, dir.file("back.art")};
      command.insert(command.end(), args.begin(), args.end());
      if (!mode.empty()) command.push_back(mode);
      const ProgramRun run = run_artkit_program(command);
      ASSERT_EQ(run.status, 0) << run.err;
      // Nothing may be printed on either stream, so neither the transparency warning nor the
      // --nearest report may appear.
      EXPECT_EQ(run.out + run.err, "");
      // The comparison is byte for byte, so the header, palette and planes must all match what
      // pixconv writes.
      EXPECT_EQ(read_file(dir.file("back.art")), pixconv_output(original, mode));
    }
  }
  // Every round trip of an edited PNG back to `original`.
  void expect_round_trips(const std::string& original) {
    // The decoded original supplies the size, the palette, the pixel indices and the mask for
    // building each edited form.
    const PicturePtr picture = held_picture(read_file(original));
    const auto width = static_cast<std::uint32_t>(picture->width);
    const auto height = static_cast<std::uint32_t>(picture->height);
    const std::size_t area = area_of(*picture);
    const std::string rgba_png = dir.file("rgba.png");
    // ASSERT ends this function on failure, because every form below needs this PNG or this
    // decoded picture.
    ASSERT_EQ(run_artkit_program({"topng", original, rgba_png, "--rgba"}).status, 0);
    // Kept as the mask plane where the alpha cannot say it all.
    std::vector<std::string> mask_args;
    if (picture->has_mask_plane) {
      // i.png is only a by-product of exporting the mask; only mask.png is passed back to frompng.
      ASSERT_EQ(run_artkit_program({"topng", original, dir.file("i.png"), "--mask", dir.file("mask.png")}).status, 0);
      mask_args = {"--mask", dir.file("mask.png")};
    }
    // The alpha forms run only when the picture has no mask plane or its mask holds some 0. The
    // order of the test matters: the mask is read only when a mask plane exists.
    if (!picture->has_mask_plane || marks_some_pixel_transparent(*picture)) {
      SCOPED_TRACE("topng --rgba");
      expect_frompng_gives_original(rgba_png, original, {"--palette", original, "--alpha-mask"});
      // This trace stacks on the previous one in the same scope, so a failure in the zeroed form
      // shows both.
      SCOPED_TRACE("transparent pixels zeroed");
      std::uint32_t w = 0, h = 0;
      // The width and height read back are not used; the decoded picture's own size is used
      // instead.
      Bytes rgba = read_rgba(read_file(rgba_png), w, h);
      PngSpec zeroed{PNG_COLOR_TYPE_RGB_ALPHA, 8, width, height, false, 256, {}};
      for (std::size_t i = 0; i < area; ++i) {
        // Only fully transparent pixels lose their colour. As the alpha test below shows, such a
        // pixel takes the reference's index, so its colour need not survive.
        const bool transparent = rgba[4 * i + 3] == 0;
        for (std::size_t c = 0; c < 4; ++c) zeroed.samples.push_back(transparent ? 0 : rgba[4 * i + c]);
      }
      expect_frompng_gives_original(put("zeroed.png", make_png(zeroed)), original,
                                    {"--palette", original, "--alpha-mask"});
    }
    {
      SCOPED_TRACE("palette reversed");
      PngSpec reversed{PNG_COLOR_TYPE_PALETTE, 8, width, height, false, 256, {}};
      // Entry i holds the original entry 255 - i and each index is flipped to match, so every
      // pixel keeps its colour under a new index. For example, index 3 becomes 252, and entry 252
      // holds the original entry 3. frompng must map by colour to recover the original indices.
      for (std::size_t i = 0; i < 256; ++i) reversed.colours.push_back(widened(*picture, 255 - i));
      for (std::size_t i = 0; i < area; ++i) reversed.samples.push_back(255u - picture->pixels[i]);
      std::vector<std::string> args = {"--palette", original};
      args.insert(args.end(), mask_args.begin(), mask_args.end());
      expect_frompng_gives_original(put("reversed.png", make_png(reversed)), original, args);
    }
    {
      SCOPED_TRACE("palette trimmed to the colours used, in colour order");
      std::map<Colour, unsigned> used;
      // Only the keys matter here. Duplicate palette entries with one colour collapse into one
      // key.
      for (std::size_t i = 0; i < area; ++i) used[widened(*picture, picture->pixels[i])] = 0;
      PngSpec trimmed{PNG_COLOR_TYPE_PALETTE, 8, width, height, false, 256, {}};
      // std::map iterates in lexicographic (r, g, b) order, so the smallest colour gets index 0,
      // the next gets 1, and so on.
      for (auto& [colour, index] : used) {
        index = static_cast<unsigned>(trimmed.colours.size());
        trimmed.colours.push_back(colour);
      }
      // Every colour looked up here was inserted above, so operator[] only reads existing indices.
      for (std::size_t i = 0; i < area; ++i) trimmed.samples.push_back(used[widened(*picture, picture->pixels[i])]);
      std::vector<std::string> args = {"--palette", original};
      args.insert(args.end(), mask_args.begin(), mask_args.end());
      expect_frompng_gives_original(put("trimmed.png", make_png(trimmed)), original, args);
    }
    {
      SCOPED_TRACE("16-bit RGB");
      PngSpec deep{PNG_COLOR_TYPE_RGB, 16, width, height, false, 256, {}};
      for (std::size_t i = 0; i < area; ++i) {
        // Multiplying by 257 repeats the byte in both halves of the 16-bit sample: 0xFF becomes
        // 0xFFFF and 0x12 becomes 0x1212.
        for (const std::uint8_t sample : widened(*picture, picture->pixels[i])) deep.samples.push_back(sample * 257u);
      }
      std::vector<std::string> args = {"--palette", original};
      args.insert(args.end(), mask_args.begin(), mask_args.end());
      expect_frompng_gives_original(put("deep.png", make_png(deep)), original, args);
    }
  }
  ScratchDir dir;
};

TEST_F(ArtkitPalette, every_sample_comes_back_from_each_edited_form) {
  // Each sample goes through every form, with its path in the failure trace.
  for (const std::string& sample : sample_pictures()) {
    SCOPED_TRACE(sample);
    expect_round_trips(sample);
  }
}

TEST_F(ArtkitPalette, random_pictures_come_back_from_each_edited_form) {
  // A fixed seed gives the same pictures on every run. The generator continues across shapes, so
  // each picture depends on those drawn before it.
  std::mt19937 random(10);
  // The shapes cover a single pixel, a one-row width of 32767, exactly 64000 pixels at 320 x 200,
  // and a few odd sizes.
  const std::pair<int, int> shapes[] = {{1, 1}, {320, 200}, {17, 13}, {32767, 1}, {250, 256}, {3, 5}};
  for (const auto& [width, height] : shapes) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    // random.art is rewritten for each shape.
    expect_round_trips(put("random.art", random_art_file(random, width, height)));
  }
}

// --- single rules ---

// 2 x 2, entries 0 and 3 both (255, 0, 0); the reference picture holds 3 at (1, 0).
Bytes tie_reference() {
  // Every entry starts black, so entry 2 and all entries from 4 up are (0, 0, 0).
  Bytes palette = repeat(0, 768);
  for (const std::size_t entry : {0u, 3u}) palette[3 * entry] = 0xFC;
  palette[3 * 1 + 1] = 0xFC;  // entry 1 green
  // The pixels are green, red, red and green: entries 1, 3, 0 and 1, row by row. The mask is 1,
  // 255, 0, 1.
  return art_header(1, 2, 2, 0, 0) + palette + Bytes{1, 3, 0, 1} + Bytes{1, 255, 0, 1};
}

// Takes three samples per pixel, at 8 bits unless `depth` says otherwise.
Bytes rgb_png(std::uint32_t width, std::uint32_t height, const std::vector<unsigned>& samples, int depth = 8) {
  return make_png(PngSpec{PNG_COLOR_TYPE_RGB, depth, width, height, false, 256, samples});
}

// Takes four samples per pixel, with alpha last.
Bytes rgba_png(std::uint32_t width, std::uint32_t height, const std::vector<unsigned>& samples) {
  return make_png(PngSpec{PNG_COLOR_TYPE_RGB_ALPHA, 8, width, height, false, 256, samples});
}

// The pixel and mask planes of a written .ART file, within its picture.
std::pair<Bytes, Bytes> planes_of(const Bytes& file) {
  const PicturePtr picture = held_picture(file);
  const std::size_t area = area_of(*picture);
  // Copies the first width × height bytes of each plane.
  return {Bytes(picture->pixels, picture->pixels + area), Bytes(picture->mask, picture->mask + area)};
}

TEST_F(ArtkitPalette, a_shared_colour_keeps_the_reference_index_and_the_palette_is_the_references) {
  const std::string ref = put("ref.art", tie_reference());
  // Red, red, green, red: (1, 0) keeps 3 from the reference, the others take 0, the lowest.
  const std::string png = put("in.png", rgb_png(2, 2, {255, 0, 0, 255, 0, 0, 0, 255, 0, 255, 0, 0}));
  ASSERT_EQ(run_artkit_program({"frompng", png, dir.file("out.art"), "--palette", ref, "0"}).status, 0);
  const Bytes out = read_file(dir.file("out.art"));
  // (0, 0) is red where the reference holds green 1, so it takes 0. (1, 0) is red where the
  // reference holds red 3, so 3 stays. (0, 1) is green, so it takes 1. (1, 1) is red over the
  // reference's 1, so it takes 0.
  EXPECT_EQ(planes_of(out).first, (Bytes{0, 3, 1, 0}));
  const Bytes reference_file = tie_reference();
  // Bytes 8 to 775 are the 768 palette bytes after the 8-byte header, and they must be the
  // reference's.
  EXPECT_EQ(Bytes(out.begin() + 8, out.begin() + 776), Bytes(reference_file.begin() + 8, reference_file.begin() + 776));
  // The file holds 776 bytes of header and palette plus 4 pixel bytes.
  EXPECT_EQ(out.size(), 776u + 4u);  // no mask plane without --alpha-mask
  // A reference of another size settles no tie.
  const std::string wide = put("wide.png", rgb_png(4, 1, {255, 0, 0, 255, 0, 0, 0, 255, 0, 255, 0, 0}));
  ASSERT_EQ(run_artkit_program({"frompng", wide, dir.file("out.art"), "--palette", ref, "0"}).status, 0);
  // A 4 x 1 picture against the 2 x 2 reference: every red takes 0, including the one at (1, 0).
  EXPECT_EQ(planes_of(read_file(dir.file("out.art"))).first, (Bytes{0, 0, 1, 0}));
}

TEST_F(ArtkitPalette, an_indexed_png_as_reference_gives_its_palette_narrowed) {
  // Entry 0 (8, 16, 255), entry 1 (255, 255, 255): the grey levels of a 1-bit PNG widen to 0 and 255.
  PngSpec ref_spec{PNG_COLOR_TYPE_PALETTE, 8, 1, 1, false, 2, {0}};
  ref_spec.colours = {Colour{8, 16, 255}, Colour{255, 255, 255}, Colour{0, 0, 0}};
  const std::string ref = put("ref.png", make_png(ref_spec));
  const std::string grey = put("grey.png", make_png(PngSpec{PNG_COLOR_TYPE_GRAY, 1, 3, 1, false, 256, {1, 0, 1}}));
  ASSERT_EQ(run_artkit_program({"frompng", grey, dir.file("out.art"), "--palette", ref, "0"}).status, 0);
  const Bytes out = read_file(dir.file("out.art"));
  // Entry 0 (8, 16, 255) is stored as (8, 16, 252), entry 1 as 252 three times, and entry 2 as
  // zeros.
  EXPECT_EQ(Bytes(out.begin() + 8, out.begin() + 17), (Bytes{8, 16, 252, 252, 252, 252, 0, 0, 0}));
  EXPECT_EQ(Bytes(out.begin() + 17, out.begin() + 776), repeat(0, 759));
  // The grey levels 1, 0, 1 widen to 255, 0, 255. White matches entry 1 and black matches entry 2,
  // giving 1, 2, 1.
  EXPECT_EQ(planes_of(out).first, (Bytes{1, 2, 1}));
  // 2- and 4-bit grey levels by bit replication, 16-bit ones as the entry times 257.
  ref_spec.colours = {Colour{0x55, 0x55, 0x55}, Colour{0x11, 0x11, 0x11}, Colour{0x12, 0x12, 0x12}};
  // Rewrites ref.png in place, so `ref` still names it.
  put("ref.png", make_png(ref_spec));
  const std::pair<int, unsigned> greys[] = {{2, 1}, {4, 1}, {4, 5}, {16, 0x1212}};
  // The levels trace as follows: 2-bit level 1 is 0x55, which is entry 0; 4-bit level 1 is 0x11,
  // which is entry 1; 4-bit level 5 is 0x55, which is entry 0; 16-bit 0x1212 is entry 2.
  const std::uint8_t expected[] = {0, 1, 0, 2};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto [depth, level] = greys[i];
    put("grey.png", make_png(PngSpec{PNG_COLOR_TYPE_GRAY, depth, 1, 1, false, 256, {level}}));
    // No mode argument is passed here, and grey.png is rewritten on each pass under the same path.
    const ProgramRun run = run_artkit_program({"frompng", grey, dir.file("out.art"), "--palette", ref});
    ASSERT_EQ(run.status, 0) << depth << run.err;
    EXPECT_EQ(planes_of(read_file(dir.file("out.art"))).first, Bytes{expected[i]}) << depth;
  }
}

TEST_F(ArtkitPalette, nearest_moves_colours_in_no_entry_and_says_how_far) {
  const std::string ref = put("ref.art", tie_reference());
  // (250, 4, 0) is nearest red, entry 0 (distance 6.40); (0, 0, 0) is entry 2.
  const std::string png = put("in.png", rgb_png(2, 1, {250, 4, 0, 0, 0, 0}));
  const ProgramRun run = run_artkit_program({"frompng", png, dir.file("out.art"), "--palette", ref, "--nearest", "0"});
  EXPECT_EQ(run.status, 0);
  // The distance from (250, 4, 0) to (255, 0, 0) is √(5² + 4²) = √41 ≈ 6.40. Black matches entry 2
  // exactly, so it is not counted, and the count is 1.
  EXPECT_EQ(run.err, "artkit: " + png + ": 1 pixel moved to the nearest entry of the palette, the farthest by 6.40\n");
  EXPECT_EQ(planes_of(read_file(dir.file("out.art"))).first, (Bytes{0, 2}));
}

TEST_F(ArtkitPalette, alpha_makes_the_mask_and_is_otherwise_ignored_with_a_warning) {
  const std::string ref = put("ref.art", tie_reference());
  // Red opaque; transparent zeroed; green half transparent; transparent blue, in no entry.
  const std::string png = put("in.png", rgba_png(2, 2, {255, 0, 0, 255, 0, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 0}));
  ASSERT_EQ(run_artkit_program({"frompng", png, dir.file("out.art"), "--palette", ref, "--alpha-mask"}).status, 0);
  // Pixels: red, the reference's 3, green, the reference's 1; mask: the reference's opaque byte
  // (1), 0, 1 (the reference's is 0), 0.
  EXPECT_EQ(planes_of(read_file(dir.file("out.art"))), std::make_pair(Bytes{0, 3, 1, 1}, Bytes{1, 0, 1, 0}));
  // Opaque pixels take the reference's mask byte where it is not 0, 255 included.
  const std::string last =
      put("last.png", rgba_png(2, 2, {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 0}));
  ASSERT_EQ(run_artkit_program({"frompng", last, dir.file("out.art"), "--palette", ref, "--alpha-mask"}).status, 0);
  // (0, 1) opaque over the reference's 0 gets 1. (1, 1) transparent takes the reference's 1 and
  // mask 0.
  EXPECT_EQ(planes_of(read_file(dir.file("out.art"))), std::make_pair(Bytes{0, 3, 0, 1}, Bytes{1, 255, 1, 0}));
  // Without --alpha-mask, transparency is ignored, with a line that says so.
  const std::string opaque = put("opaque.png", rgba_png(2, 1, {255, 0, 0, 255, 0, 255, 0, 0}));
  const ProgramRun ignored = run_artkit_program({"frompng", opaque, dir.file("out.art"), "--palette", ref, "0"});
  EXPECT_EQ(ignored.status, 0);
  EXPECT_EQ(ignored.err, "artkit: " + opaque + ": its transparency is ignored: --alpha-mask makes the mask from it\n");
  // The file is 776 bytes plus 2 pixel bytes, with no mask plane.
  EXPECT_EQ(read_file(dir.file("out.art")).size(), 776u + 2u);
  // An indexed PNG with tRNS, with and without --palette.
  PngSpec indexed{PNG_COLOR_TYPE_PALETTE, 8, 3, 1, false, 256, {0, 1, 2}};
  // Entry 0 is opaque and entry 1 is transparent. Entry 2 lies beyond the tRNS entries, so under
  // the PNG rules it is opaque; this gives the mask 1, 0, 1.
  indexed.entry_alpha = {255, 0};
  const std::string trns = put("trns.png", make_png(indexed));
  // An indexed PNG needs no --palette, unlike the truecolour case refused below.
  const ProgramRun warned = run_artkit_program({"frompng", trns, dir.file("out.art")});
  EXPECT_EQ(warned.status, 0);
  EXPECT_EQ(warned.err, "artkit: " + trns + ": its transparency is ignored: --alpha-mask makes the mask from it\n");
  ASSERT_EQ(run_artkit_program({"frompng", trns, dir.file("out.art"), "--alpha-mask"}).status, 0);
  EXPECT_EQ(planes_of(read_file(dir.file("out.art"))), std::make_pair(Bytes{0, 1, 2}, Bytes{1, 0, 1}));
}

// Each case gives a status of 1 for a file that fails and 2 for a usage error.
struct RefusalCase {
  std::string name;
  Bytes png;
  Bytes ref;  // written as ref.art, or ref.png when it is a PNG; empty: none written
  std::vector<std::string> args;
  int status;
  std::string failing_file;  // "" for a usage error
  std::string message;
};

class PaletteRefusal : public ArtkitPalette, public testing::WithParamInterface<RefusalCase> {};

TEST_P(PaletteRefusal, names_the_cause_and_leaves_the_output_alone) {
  const RefusalCase& c = GetParam();
  // The run starts in the scratch folder, so the bare names in.png, ref.art and ref.png appear as
  // they are in the expected messages.
  RunOptions in_dir;
  in_dir.working_dir = dir.path;
  put("in.png", c.png);
  // 0x89 is the first byte of the PNG signature. The one-byte {'x'} case is therefore written as
  // ref.art.
  const bool ref_is_png = c.ref.size() > 1 && c.ref[0] == 0x89;
  if (!c.ref.empty()) put(ref_is_png ? "ref.png" : "ref.art", c.ref);
  // The output is preset to "old", so any write before the refusal shows up in the last check.
  put("out.art", {'o', 'l', 'd'});
  std::vector<std::string> args = {"frompng", "in.png", "out.art"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const ProgramRun run = run_artkit_program(args, in_dir);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, "");
  if (c.failing_file.empty()) {
    // Only the first line of a usage error is compared; anything after it is not checked.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "artkit: " + c.message);
  } else {
    EXPECT_EQ(run.err, "artkit: " + c.failing_file + ": " + c.message + "\n");
  }
  EXPECT_EQ(read_file(dir.file("out.art")), (Bytes{'o', 'l', 'd'}));
}

Bytes many_outside() {
  // The seven pixels repeat the reds 1, 2, 3, giving 3 distinct colours, none of which is in the
  // reference. The message lists the first five and then "...".
  std::vector<unsigned> samples;
  for (unsigned i = 0; i < 7; ++i) samples.insert(samples.end(), {i % 3 + 1, 0, 0});
  return rgb_png(7, 1, samples);
}

PngSpec truecolour_ref_spec() { return PngSpec{PNG_COLOR_TYPE_RGB, 8, 1, 1, false, 256, {1, 2, 3}}; }

INSTANTIATE_TEST_SUITE_P(
    artkit_palette, PaletteRefusal,
    testing::Values(
        RefusalCase{"colours_in_no_entry",
                    many_outside(),
                    tie_reference(),
                    {"--palette", "ref.art"},
                    1,
                    "in.png",
                    "3 colours in 7 pixels are in no entry of the palette of ref.art, first (0, 0) #010000, (1, 0) "
                    "#020000, (2, 0) #030000, (3, 0) #010000, (4, 0) #020000, ...; --nearest maps each to the "
                    "nearest entry"},
        RefusalCase{"one_16_bit_colour",
                    rgb_png(1, 1, {0xFF00, 0, 0}, 16),
                    tie_reference(),
                    {"--palette", "ref.art"},
                    1,
                    "in.png",
                    "1 colour in 1 pixel is in no entry of the palette of ref.art, first (0, 0) #ff0000000000; "
                    "--nearest maps each to the nearest entry"},
        RefusalCase{"truecolour_without_palette",
                    rgb_png(1, 1, {1, 2, 3}),
                    {},
                    {},
                    1,
                    "in.png",
                    "a truecolour PNG, not an indexed one: colours are never reduced; --palette REF maps them to "
                    "REF's entries"},
        RefusalCase{"reference_missing",
                    rgb_png(1, 1, {1, 2, 3}),
                    {},
                    {"--palette", "ref.art"},
                    1,
                    "ref.art",
                    "File does not exists"},
        RefusalCase{"reference_not_art",
                    rgb_png(1, 1, {1, 2, 3}),
                    {'x'},
                    {"--palette", "ref.art"},
                    1,
                    "ref.art",
                    "Invalid .ART file"},
        RefusalCase{"reference_truecolour",
                    rgb_png(1, 1, {1, 2, 3}),
                    make_png(truecolour_ref_spec()),
                    {"--palette", "ref.png"},
                    1,
                    "ref.png",
                    "not an indexed PNG: a palette comes from a .ART file or an indexed PNG"},
        RefusalCase{"over_64000_pixels",
                    make_png(PNG_COLOR_TYPE_RGB, 8, 320, 201),
                    tie_reference(),
                    {"--palette", "ref.art"},
                    1,
                    "in.png",
                    "320 x 201 is 64320 pixels, more than 64000"},
        RefusalCase{"mask_and_alpha_mask",
                    rgb_png(1, 1, {1, 2, 3}),
                    tie_reference(),
                    {"--palette", "ref.art", "--mask", "m.png", "--alpha-mask"},
                    2,
                    "",
                    "--mask and --alpha-mask exclude each other"},
        RefusalCase{
            "palette_without_name", rgb_png(1, 1, {1, 2, 3}), {}, {"--palette"}, 2, "", "--palette needs a file name"}),
    CaseName());

// --- diff ---

TEST_F(ArtkitPalette, diff_says_same_for_one_picture_stored_two_ways) {
  for (const std::string& sample : sample_pictures()) {
    // Mode "0" writes the same picture in another form, which diff must call the same.
    ASSERT_EQ(run_pixconv_program({sample, dir.file("raw.art"), "0"}).status, 0);
    const ProgramRun run = run_artkit_program({"diff", sample, dir.file("raw.art")});
    EXPECT_EQ(run.status, 0) << sample << run.out;
    EXPECT_EQ(run.out, sample + " and " + dir.file("raw.art") + " hold the same picture\n");
  }
  // No mask plane and a mask plane of all 1 hold the same picture.
  const Bytes palette = repeat(4, 768);
  const std::string a = put("a.art", art_header(0, 2, 1, 0, 0) + palette + Bytes{1, 2});
  // b has a mask plane of all 1 where a has none; the pixel bytes are the same.
  const std::string b = put("b.art", art_header(1, 2, 1, 1, 0) + palette + Bytes{0x01, 0x02} + Bytes{1, 1} + Bytes{9});
  EXPECT_EQ(run_artkit_program({"diff", a, b}).status, 0);
}

TEST_F(ArtkitPalette, diff_names_what_differs) {
  Bytes palette = repeat(4, 768);
  const std::string a = put("a.art", art_header(0, 4, 2, 0, 0) + palette + Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  // The stored bytes show divided by 4 in diff's output: 4 as 1, 8 as 2 and 0 as 0.
  palette[3 * 7 + 2] = 8;
  palette[std::size_t{3} * 9] = 0;
  const std::string b =
      put("b.art", art_header(1, 4, 2, 0, 0) + palette + Bytes{1, 9, 3, 4, 5, 6, 0, 8} + Bytes{1, 1, 1, 1, 1, 1, 1, 0});
  const ProgramRun run = run_artkit_program({"diff", a, b});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, a + " and " + b + " differ\n" +
                         "palette: 2 entries differ: 7 (1, 1, 1) and (1, 1, 2), 9 (1, 1, 1) and (0, 1, 1)\n"
                         "pixels: 2 differ within x 1 to 2, y 0 to 1: (1, 0) 2 and 9, (2, 1) 7 and 0\n"
                         "mask: 1 differs within x 3 to 3, y 1 to 1: (3, 1) 1 and 0\n");
  // c has the same 8 pixels as a but in another shape, so the planes are not compared at all.
  const std::string c = put("c.art", art_header(0, 2, 4, 0, 0) + repeat(4, 768) + Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  const ProgramRun sizes = run_artkit_program({"diff", a, c});
  EXPECT_EQ(sizes.status, 1);
  EXPECT_EQ(sizes.out, a + " and " + c + " differ\nsize: 4 x 2 and 2 x 4; pixels and mask not compared\n");
  // The same width and another height are no less different sizes.
  const std::string d = put("d.art", art_header(0, 4, 1, 0, 0) + repeat(4, 768) + Bytes{1, 2, 3, 4});
  EXPECT_EQ(run_artkit_program({"diff", a, d}).out,
            a + " and " + d + " differ\nsize: 4 x 2 and 4 x 1; pixels and mask not compared\n");
}

TEST_F(ArtkitPalette, diff_of_a_file_it_cannot_read_is_trouble) {
  const std::string a = put("a.art", art_header(0, 1, 1, 0, 0) + repeat(0, 768) + Bytes{1});
  const ProgramRun missing = run_artkit_program({"diff", a, dir.file("none.art")});
  // A file that cannot be read gives status 2, apart from 1 for pictures that differ.
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "artkit: " + dir.file("none.art") + ": File does not exists\n");
  // A header declaring a 321-pixel width with no data after it is refused as "Invalid file size".
  const ProgramRun bad_size = run_artkit_program({"diff", put("b.art", art_header(0, 321, 200, 0, 0)), a});
  EXPECT_EQ(bad_size.status, 2);
  EXPECT_EQ(bad_size.err, "artkit: " + dir.file("b.art") + ": Invalid file size\n");
}

}  // namespace
