// artkit frompng --quantize run as a user would: pictures whose colours fit come back exact, the
// same bytes every time, --fixed's entries at their indexes, the alpha threshold, fitting and
// sizing, and every refusal with its message and status.
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "artfile.h"
#include "png_fixtures.hpp"
#include "test_support.hpp"

using namespace test_support;
using namespace png_fixtures;

namespace {

using PicturePtr = std::unique_ptr<artfile_picture, void (*)(artfile_picture*)>;

// Decodes into a fresh 320 x 200 picture, and the decode sets the width and height that later
// tests read back. A failed decode is only recorded as a test failure, and the picture is still
// returned, so the caller goes on and fails on its contents.
PicturePtr decoded(const Bytes& file) {
  PicturePtr picture(artfile_picture_new(320, 200), artfile_picture_free);
  EXPECT_EQ(artfile_decode(file.data(), file.size(), picture.get(), nullptr), ARTFILE_OK);
  return picture;
}

// The picture's colours as RGBA8: mask 0 is alpha 0, and its colour 0 too (a transparent pixel's
// entry is no part of the picture).
Bytes colours_of(const Bytes& file) {
  const PicturePtr picture = decoded(file);
  // Four bytes per pixel, so a 320 x 200 picture needs 256000 bytes; the row stride passed below
  // is 4 * width.
  Bytes rgba(4 * static_cast<std::size_t>(picture->width) * static_cast<std::size_t>(picture->height));
  EXPECT_EQ(artfile_decode_pixels(file.data(), file.size(), ARTFILE_RGBA8, rgba.data(),
                                  4 * static_cast<std::size_t>(picture->width), rgba.size()),
            ARTFILE_OK);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    if (rgba[i + 3] == 0) std::fill_n(&rgba[i], 3, 0);
  }
  return rgba;
}

// An RGBA PNG of width x height: a smooth gradient of many colours, alpha from `alpha`.
Bytes gradient_png(std::uint32_t width, std::uint32_t height, std::uint8_t (*alpha)(std::uint32_t x, std::uint32_t y)) {
  PngSpec spec{PNG_COLOR_TYPE_RGB_ALPHA, 8, width, height, false, 256, {}};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Red rises with x and green with y. Blue mixes x*y with a 40-step band every 30 columns, so
      // few neighbours share a colour. For example, at x=35, y=10 blue is (350/50 + 40 * (1 % 3))
      // % 256 = 47.
      spec.samples.insert(spec.samples.end(),
                          {x * 255 / width, y * 255 / height, (x * y / 50 + 40 * (x / 30 % 3)) % 256, alpha(x, y)});
    }
  }
  return make_png(spec);
}

std::uint8_t opaque(std::uint32_t, std::uint32_t) { return 255; }
// Meant for a 64-column picture: x=0 gives 0, x=32 gives 129 and x=63 gives 255.
std::uint8_t alpha_by_column(std::uint32_t x, std::uint32_t) { return static_cast<std::uint8_t>(x * 255 / 63); }

// 64-bit FNV-1a: each byte is xored in, then the hash is multiplied by the FNV prime. It keeps the
// table of expected outputs below down to one number each.
std::uint64_t fnv(const Bytes& bytes) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const std::uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ULL;
  return hash;
}

class ArtkitQuantize : public testing::Test {
 protected:
  // Names may hold subfolders, which must exist first; the full path is returned for use as an
  // argument.
  std::string put(const std::string& name, const Bytes& bytes) {
    write_file(dir.file(name), bytes);
    return dir.file(name);
  }
  // frompng IN OUT --quantize ARGS...; the output's bytes, after a run that must succeed.
  Bytes quantized(const std::string& png, const std::vector<std::string>& args, std::string* err = nullptr) {
    // Every call writes the same out.art and overwrites the last output, so callers keep the bytes
    // they need before the next call.
    std::vector<std::string> command = {"frompng", png, dir.file("out.art"), "--quantize"};
    command.insert(command.end(), args.begin(), args.end());
    const ProgramRun run = run_artkit_program(command);
    // A failed run is reported with its stderr, and whatever out.art holds is still read and
    // returned.
    EXPECT_EQ(run.status, 0) << run.err;
    // Handing stderr back lets callers check the notes a successful run prints.
    if (err != nullptr) *err = run.err;
    return read_file(dir.file("out.art"));
  }
  ScratchDir dir;
};

// The samples' pictures, as RGBA PNGs, come back with every colour and every transparent pixel.
TEST_F(ArtkitQuantize, pictures_whose_colours_fit_come_back_exact) {
  // Each sample goes .art to RGBA PNG through topng --rgba, then back through quantizing with each
  // dither mode. Its colours already fit one palette, so neither mode may move any pixel.
  for (const std::string& sample : sample_pictures()) {
    SCOPED_TRACE(sample);
    const PicturePtr original = decoded(read_file(sample));
    // A zero-area picture has no pixels for the round trip to check.
    if (original->width * original->height == 0) continue;
    ASSERT_EQ(run_artkit_program({"topng", sample, dir.file("rgba.png"), "--rgba"}).status, 0);
    for (const std::string dither : {"fs", "ordered"}) {
      const Bytes art = quantized(dir.file("rgba.png"), {"--dither", dither});
      EXPECT_EQ(colours_of(art), colours_of(read_file(sample))) << dither;
    }
  }
}

// The same PNG and options give these bytes, on every platform.
TEST_F(ArtkitQuantize, same_input_gives_the_same_bytes) {
  const std::string png = put("gradient.png", gradient_png(400, 300, opaque));
  struct Case {
    std::vector<std::string> args;
    std::uint64_t digest;
  };
  // The digests are fnv() of whole outputs. Any change to quantizing, dithering, resizing or
  // writing changes them, and they then have to be taken again from a run whose output is checked.
  const Case cases[] = {{{}, 6774733392984794640ULL},
                        {{"--dither", "none"}, 15259277270596857453ULL},
                        {{"--dither", "ordered", "--colors", "16"}, 5582170669493794919ULL},
                        {{"--size", "100x100:cover", "--dither-strength", "0.5"}, 11357890733173678896ULL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Bytes first = quantized(png, c.args);
    // Two runs are compared byte for byte before the digest, so output that varies between runs
    // shows as such rather than only as a wrong digest.
    EXPECT_EQ(first, quantized(png, c.args));
    EXPECT_EQ(fnv(first), c.digest);
  }
}

TEST_F(ArtkitQuantize, fixed_entries_of_a_reference_stay_at_their_indexes) {
  const std::string png = put("gradient.png", gradient_png(200, 100, opaque));
  // A 4 x 4 paletted reference of 20 entries, where entry i is (i*12, 7, 200).
  PngSpec reference{PNG_COLOR_TYPE_PALETTE, 8, 4, 4, false, 20, {}};
  reference.palette_entries = 20;
  for (std::uint8_t i = 0; i < 20; ++i) reference.colours.push_back({static_cast<std::uint8_t>(i * 12), 7, 200});
  const std::string ref_png = put("ref.png", make_png(reference));
  // Entries 4 to 11 of the reference are kept at the same indexes among 40 colours; the rest are
  // chosen from the picture.
  const Bytes art = quantized(png, {"--fixed", ref_png + ":4-11", "--colors", "40"});
  const PicturePtr picture = decoded(art);
  for (std::size_t i = 4; i <= 11; ++i) {
    // The decoded palette holds each channel shifted right by 2: entry 11, (132, 7, 200) in the
    // reference, reads back as (33, 1, 50).
    EXPECT_EQ(picture->palette[i][0], i * 12 >> 2) << i;
    EXPECT_EQ(picture->palette[i][1], 1) << i;
    EXPECT_EQ(picture->palette[i][2], 50) << i;
  }
  // Only the range is kept: with as many colours as it has, every pixel takes one of its entries
  // and the entries below it stay unused.
  const PicturePtr only = decoded(quantized(png, {"--fixed", ref_png + ":4-11", "--colors", "8"}));
  // 20000 pixels, since the 200 x 100 picture keeps its size.
  for (std::size_t i = 0; i < std::size_t{200} * 100; ++i)
    ASSERT_TRUE(only->pixels[i] >= 4 && only->pixels[i] <= 11) << i;
  // A blue of 0 tells these unused entries apart from the range's entries, whose blue is 50.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(only->palette[i][2], 0) << i;
  // A .ART reference, all its entries.
  const Bytes first = quantized(png, {});
  put("first.art", first);
  const PicturePtr again = decoded(quantized(png, {"--fixed", dir.file("first.art")}));
  EXPECT_EQ(std::memcmp(again->palette, decoded(first)->palette, sizeof again->palette), 0);
}

TEST_F(ArtkitQuantize, alpha_below_the_threshold_is_transparent) {
  // 64 x 8 with alpha rising by column, so mask[0..63] is row 0, where each column has its own
  // alpha.
  const std::string png = put("alpha.png", gradient_png(64, 8, alpha_by_column));
  for (const int threshold : {1, 128, 255}) {
    SCOPED_TRACE(threshold);
    const PicturePtr picture = decoded(
        quantized(png, threshold == 128 ? std::vector<std::string>{}
                                        : std::vector<std::string>{"--alpha-threshold", std::to_string(threshold)}));
    EXPECT_EQ(picture->has_mask_plane, 1u);
    for (std::uint32_t x = 0; x < 64; ++x) {
      // The mask is set exactly where alpha reaches the threshold. At 128, x=31 (alpha 125) is
      // transparent and x=32 (alpha 129) is kept; at 255 only x=63 is kept.
      EXPECT_EQ(picture->mask[x] != 0, static_cast<int>(x * 255 / 63) >= threshold) << x;
    }
  }
  // At threshold 0 every alpha passes, so no pixel is transparent and no mask plane is written.
  EXPECT_EQ(decoded(quantized(png, {"--alpha-threshold", "0"}))->has_mask_plane, 0u);
}

TEST_F(ArtkitQuantize, pictures_are_fitted_or_sized) {
  const std::string big = put("big.png", gradient_png(640, 400, opaque));
  const std::string small = put("small.png", gradient_png(40, 20, opaque));
  struct Case {
    std::string png;
    std::vector<std::string> args;
    int width;
    int height;
    std::string note;  // "" none
    bool mask;
  };
  // With no option, 640 x 400 becomes 320 x 200. --fit keeps the aspect (400 * 100/640 = 62.5,
  // kept as 62) and never enlarges the 40 x 20. 80 x 40 is an exact 2x with no border. In 40 x 40
  // the picture is contained and the spare rows are masked; cover fills 50 x 50 by cropping, so
  // there is no mask.
  const Case cases[] = {
      {big, {}, 320, 200, "640 x 400 made 320 x 200 (box filter)", false},
      {big, {"--fit", "100x100"}, 100, 62, "640 x 400 made 100 x 62 (box filter)", false},
      {small, {"--fit", "100x100"}, 40, 20, "", false},
      {small, {"--size", "80x40"}, 80, 40, "40 x 20 made 80 x 40, contained (nearest neighbour)", false},
      {small, {"--size", "40x40"}, 40, 40, "40 x 20 made 40 x 40, contained (nearest neighbour)", true},
      {big, {"--size", "50x50:cover"}, 50, 50, "640 x 400 made 50 x 50, covered (box filter)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::string err;
    const PicturePtr picture = decoded(quantized(c.png, c.args, &err));
    EXPECT_EQ(picture->width, c.width);
    EXPECT_EQ(picture->height, c.height);
    EXPECT_EQ(picture->has_mask_plane, c.mask ? 1u : 0u);
    // A note appears only when the size changes, written as "artkit: PATH: NOTE" and one newline;
    // otherwise stderr must be empty.
    EXPECT_EQ(err, c.note.empty() ? "" : "artkit: " + c.png + ": " + c.note + "\n");
  }
}

TEST_F(ArtkitQuantize, refusals_name_the_fault_and_write_nothing) {
  const std::string png = put("gradient.png", gradient_png(64, 8, opaque));
  PngSpec sixteen{PNG_COLOR_TYPE_PALETTE, 8, 2, 2, false, 16, {}};
  sixteen.palette_entries = 16;
  for (std::uint8_t i = 0; i < 16; ++i) sixteen.colours.push_back({i, i, i});
  const std::string ref16 = put("ref16.png", make_png(sixteen));
  // A PNG whose header says 5000 x 4000: past the quantising path's bound.
  Bytes huge = make_png(PNG_COLOR_TYPE_RGB_ALPHA, 8, 2, 2);
  const std::size_t ihdr = chunk_offset(huge, "IHDR") + 8;
  const Bytes sides = {0, 0, 0x13, 0x88, 0, 0, 0x0F, 0xA0};
  std::copy(sides.begin(), sides.end(), huge.begin() + static_cast<long>(ihdr));
  // Recomputing the CRCs makes the file fail on its size and not on a damaged chunk.
  fix_chunk_crcs(huge);
  const std::string huge_png = put("huge.png", huge);
  const std::string not_png = put("not.png", Bytes{1, 2, 3});
  const std::string out = dir.file("out.art");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string first_line;
  };
  // Status 2 is for misused options and status 1 for a fault in an input or reference. Only the
  // start of stderr is compared, so where the expected text ends at ": " the cause that follows is
  // left unchecked.
  const Case cases[] = {
      {{"frompng", png, out, "--colors", "16"}, 2, "artkit: --colors goes with --quantize"},
      {{"frompng", png, out, "--fit", "10x10"}, 2, "artkit: --fit goes with --quantize"},
      {{"frompng", png, out, "--quantize", "--palette", ref16},
       2,
       "artkit: --quantize makes its own palette and mask: it takes no --palette"},
      {{"frompng", png, out, "--quantize", "--alpha-mask"},
       2,
       "artkit: --quantize makes its own palette and mask: it takes no --alpha-mask"},
      {{"frompng", png, out, "--quantize", "--fit", "10x10", "--size", "10x10"},
       2,
       "artkit: --fit and --size exclude each other"},
      {{"frompng", png, out, "--quantize", "--size", "400x400"}, 2, "artkit: --size 400x400 is over 64000 pixels"},
      {{"frompng", png, out, "--quantize", "--size", "10y10"},
       2,
       "artkit: --size takes WxH, WxH:contain or WxH:cover, not '10y10'"},
      {{"frompng", png, out, "--quantize", "--size", "10x10:fill"},
       2,
       "artkit: --size takes WxH, WxH:contain or WxH:cover, not '10x10:fill'"},
      {{"frompng", png, out, "--quantize", "--fit", "0x10"}, 2, "artkit: --fit takes WxH, not '0x10'"},
      {{"frompng", png, out, "--quantize", "--fixed", ref16 + ":3-1"},
       2,
       "artkit: --fixed takes REF or REF:FIRST-LAST with 0 <= FIRST <= LAST <= 255, not '3-1'"},
      {{"frompng", png, out, "--quantize", "--fixed", ref16, "--colors", "8"},
       1,
       "artkit: " + ref16 + ": --fixed keeps 16 entries, more than --colors 8"},
      {{"frompng", png, out, "--quantize", "--fixed", ref16 + ":0-20"},
       1,
       "artkit: " + ref16 + ": has 16 palette entries; --fixed asks for entry 20"},
      {{"frompng", png, out, "--quantize", "--fixed", dir.file("missing.art")},
       1,
       "artkit: " + dir.file("missing.art") + ": "},
      {{"frompng", png, out, "--quantize", "--colors", "1"}, 2, "artkit: frompng: --colors: "},
      {{"frompng", png, out, "--quantize", "--dither", "random"}, 2, "artkit: frompng: --dither: "},
      {{"frompng", png, out, "--quantize", "--dither-strength", "1.5"}, 2, "artkit: frompng: --dither-strength: "},
      {{"frompng", png, out, "--quantize", "--alpha-threshold", "256"}, 2, "artkit: frompng: --alpha-threshold: "},
      {{"frompng", "-o", dir.file("o"), "--shared-palette", png}, 2, "artkit: --shared-palette goes with --quantize"},
      {{"frompng", png, out, "--quantize", "--shared-palette"},
       2,
       "artkit: --shared-palette goes with -o DIR: one palette for many files"},
      {{"frompng", "-o", dir.file("o"), "--quantize", "--palette", ref16, png},
       2,
       "artkit: --quantize makes its own palette and mask: it takes no --palette"},
      {{"frompng", "-o", dir.file("o"), "--quantize", "--mask", png},
       2,
       "artkit: --quantize makes its own palette and mask: it takes no --mask"},
      {{"frompng", "-o", dir.file("o"), "--colors", "8", png}, 2, "artkit: --colors goes with --quantize"},
      {{"frompng", huge_png, out, "--quantize"}, 1, "artkit: " + huge_png + ": "},
      {{"frompng", not_png, out, "--quantize"}, 1, "artkit: " + not_png + ": not a PNG file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProgramRun run = run_artkit_program(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err.substr(0, c.first_line.size()), c.first_line) << run.err;
    // No refusal may leave the single output or the -o folder behind.
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(dir.file("o")));
  }
}

// An opaque RGB PNG of width x height whose pixels take the colours in turn.
Bytes few_colours_png(std::uint32_t width, std::uint32_t height,
                      const std::vector<std::array<std::uint8_t, 3>>& colours) {
  PngSpec spec{PNG_COLOR_TYPE_RGB, 8, width, height, false, 256, {}};
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    // Pixel i takes colour (i + row) mod count. At width 11 with 4 colours, pixel 12 (row 1) takes
    // colour 13 % 4 = 1, so rows start one colour apart.
    const auto& colour = colours[(i + i / width) % colours.size()];
    spec.samples.insert(spec.samples.end(), colour.begin(), colour.end());
  }
  return make_png(spec);
}

// The palette read from an .art file: 768 bytes, 256 entries of three, starting 8 bytes in.
Bytes palette_of(const Bytes& art) { return Bytes(art.begin() + 8, art.begin() + 8 + 768); }

// frompng -o DIR --quantize ARGS... INPUTS...; must succeed.
void quantize_many(const std::string& out, const std::vector<std::string>& inputs,
                   const std::vector<std::string>& args) {
  // Options come before the inputs; the fixed flags are the same for every run, so only args and
  // inputs vary.
  std::vector<std::string> command = {"frompng", "-r", "-o", out, "-j", "2", "-q", "--quantize"};
  command.insert(command.end(), args.begin(), args.end());
  command.insert(command.end(), inputs.begin(), inputs.end());
  const ProgramRun run = run_artkit_program(command);
  EXPECT_EQ(run.status, 0) << run.err;
}

// Without --shared-palette each file of a many-file run is what the single-file form makes of it.
TEST_F(ArtkitQuantize, many_files_are_each_what_the_single_file_form_makes) {
  std::filesystem::create_directories(dir.file("in/sub"));
  const std::map<std::string, Bytes> pngs = {{"in/wide.png", gradient_png(400, 300, opaque)},
                                             {"in/sub/alpha.png", gradient_png(64, 8, alpha_by_column)},
                                             {"in/few.png", few_colours_png(9, 7, {{255, 0, 0}, {0, 8, 36}})}};
  for (const auto& [name, bytes] : pngs) put(name, bytes);
  const std::vector<std::vector<std::string>> option_sets = {
      {}, {"--colors", "24", "--dither", "ordered"}, {"--fit", "100x100", "--alpha-threshold", "60"}};
  for (std::size_t set = 0; set < option_sets.size(); ++set) {
    const std::string out = dir.file("out" + std::to_string(set));
    // The whole "in" folder is given as one input, and the outputs mirror its subfolders.
    quantize_many(out, {dir.file("in")}, option_sets[set]);
    for (const auto& [name, bytes] : pngs) {
      SCOPED_TRACE(name + " " + testing::PrintToString(option_sets[set]));
      // Maps "in/sub/alpha.png" to OUT/sub/alpha.art by dropping the 3-character "in/" and the
      // 4-character ".png".
      const std::string art = out + "/" + name.substr(3, name.size() - 7) + ".art";
      EXPECT_EQ(read_file(art), quantized(dir.file(name), option_sets[set]));
    }
  }
}

// --shared-palette: one palette in every output, colours that fit together taken exactly, the
// same bytes whatever the order of the inputs.
TEST_F(ArtkitQuantize, a_shared_palette_serves_every_picture_of_the_run) {
  // (2, 2, 2) lies halfway between grid values 0 and 1, whose entries both pictures need together:
  // mapped by its grid value it is 0; error diffusion would take 4 for some.
  const std::string red_blue =
      put("red_blue.png", few_colours_png(11, 5, {{255, 0, 0}, {0, 0, 255}, {8, 16, 36}, {4, 4, 4}}));
  const std::string green =
      put("green.png", few_colours_png(6, 9, {{2, 2, 2}, {2, 2, 2}, {2, 2, 2}, {0, 255, 0}, {130, 4, 4}, {255, 0, 0}}));
  const std::string wide = put("wide.png", gradient_png(400, 300, opaque));
  const std::string alpha = put("alpha.png", gradient_png(64, 8, alpha_by_column));

  // Together the two pictures have exactly seven distinct colours (red is in both), so each must
  // come back as exactly as it does alone.
  quantize_many(dir.file("fit"), {red_blue, green}, {"--shared-palette", "--colors", "7"});
  const Bytes first = read_file(dir.file("fit/red_blue.art"));
  const Bytes second = read_file(dir.file("fit/green.art"));
  EXPECT_EQ(palette_of(first), palette_of(second));
  // Colours are compared, not bytes, since the shared palette's indexes differ from a lone run's.
  EXPECT_EQ(colours_of(first), colours_of(quantized(red_blue, {})));
  EXPECT_EQ(colours_of(second), colours_of(quantized(green, {})));

  quantize_many(dir.file("many"), {wide, alpha, red_blue}, {"--shared-palette", "--colors", "40"});
  // The same inputs in reverse order must give the same bytes, so neither the palette nor any
  // output may depend on input order.
  quantize_many(dir.file("reversed"), {red_blue, alpha, wide}, {"--shared-palette", "--colors", "40"});
  const Bytes shared = palette_of(read_file(dir.file("many/wide.art")));
  for (const std::string name : {"wide.art", "alpha.art", "red_blue.art"}) {
    SCOPED_TRACE(name);
    const Bytes art = read_file(dir.file("many/" + name));
    EXPECT_EQ(palette_of(art), shared);
    EXPECT_EQ(art, read_file(dir.file("reversed/" + name)));
  }
  EXPECT_NE(shared, palette_of(quantized(wide, {"--colors", "40"})));  // the others' colours are in it

  // A file that is no PNG is left out of the tally and fails in its own turn; the others convert.
  const std::string broken = put("broken.png", Bytes{1, 2, 3});
  const ProgramRun run = run_artkit_program({"frompng", "-o", dir.file("broken"), "-q", "--quantize",
                                             "--shared-palette", "--colors", "7", red_blue, broken, green});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(broken + ": not a PNG file"), std::string::npos) << run.err;
  // The good files' outputs equal those of the two-file run, so the broken file added nothing to
  // the shared palette.
  EXPECT_EQ(read_file(dir.file("broken/red_blue.art")), first);
  EXPECT_EQ(read_file(dir.file("broken/green.art")), second);

  // --fixed's entries at their indexes in the shared palette, the rest chosen around them; its
  // name before the PATHs is one name, not the first of many.
  PngSpec reference{PNG_COLOR_TYPE_PALETTE, 8, 2, 2, false, 8, {}};
  reference.palette_entries = 8;
  for (std::uint8_t i = 0; i < 8; ++i) reference.colours.push_back({static_cast<std::uint8_t>(i * 32), 100, 12});
  const std::string ref = put("ref.png", make_png(reference));
  // The reference name sits right before the input paths and must be read as --fixed's one
  // argument.
  quantize_many(dir.file("fixed"), {wide, alpha}, {"--shared-palette", "--colors", "40", "--fixed", ref + ":2-5"});
  const Bytes fixed = palette_of(read_file(dir.file("fixed/wide.art")));
  EXPECT_EQ(fixed, palette_of(read_file(dir.file("fixed/alpha.art"))));
  for (std::size_t e = 2; e <= 5; ++e) {
    EXPECT_EQ(Bytes(fixed.begin() + static_cast<long>(3 * e), fixed.begin() + static_cast<long>(3 * e + 3)),
              (Bytes{static_cast<std::uint8_t>(e * 32), 100, 12}))  // on the grid as they are, held << 2
        << e;
  }
}

}  // namespace
