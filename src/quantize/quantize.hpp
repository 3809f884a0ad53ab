// Colour quantisation for pictures of 256 entries on the 6-bit grid: RGBA8 pixels in, a palette
// of 6-bit components, one index and one mask byte a pixel out. Deterministic: integer sums in
// a fixed order and no randomness, so the same input gives the same bytes on every platform.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace quantize {

inline constexpr int MAX_ENTRIES = 256;

using Colour = std::array<std::uint8_t, 3>;  // red, green, blue

// Pixels as 8-bit red, green, blue and alpha, rows one after another without gaps.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> samples;  // 4 x width x height
};

enum class Dither { none, floyd_steinberg, ordered, automatic };

struct Options {
  int entries = MAX_ENTRIES;              // palette entries to use, fixed ones included: 1 to 256
  Dither dither = Dither::automatic;      // automatic: none when the colours fit, else Floyd-Steinberg
  double dither_strength = 0.75;          // 0 to 1: the share of the error passed on, or of the pattern's spread
  int alpha_threshold = 128;              // alpha below it is transparent (mask 0): 0 to 256
  std::array<bool, MAX_ENTRIES> fixed{};  // entries kept at their index with fixed_palette's colour
  std::array<Colour, MAX_ENTRIES> fixed_palette{};  // 6-bit components
};

struct Result {
  std::array<Colour, MAX_ENTRIES> palette{};  // 6-bit components; entries not used are 0
  std::vector<std::uint8_t> indexes;          // one a pixel; a transparent pixel takes entry 0
  std::vector<std::uint8_t> mask;             // 0 transparent, 1 opaque
  bool exact = false;                         // every opaque colour, rounded to the grid, has its own entry
};

// The 6-bit component whose widened value, (g << 2) | (g >> 4), is nearest to the 8-bit value.
std::uint8_t nearest_grid_value(std::uint8_t value);
std::uint8_t widen(std::uint8_t component);

// The sums of the colours counted in one cell of a histogram.
struct Moments {
  std::int64_t weight = 0;
  std::int64_t red = 0;
  std::int64_t green = 0;
  std::int64_t blue = 0;
  std::int64_t squares = 0;

  Moments& operator+=(const Moments& o);
  Moments& operator-=(const Moments& o);
  double spread_term() const;
};

// The opaque colours of many pictures, for one palette shared by all of them: a histogram of 5 bits
// a component (1.3 MB) and which colours on the 6-bit grid occur (32 KB), whatever the number of
// pictures. Integer sums: the order the pictures are added in does not matter.
class ColourTally {
 public:
  ColourTally();
  // Counts the pixels whose alpha is at least alpha_threshold.
  void add(const RgbaImage& image, int alpha_threshold);
  const std::vector<Moments>& cells() const { return cells_; }             // 32 x 32 x 32, red slowest
  const std::vector<bool>& grid_colours() const { return grid_colours_; }  // by (r << 12 | g << 6 | b)

 private:
  std::vector<Moments> cells_;
  std::vector<bool> grid_colours_;
};

// A palette chosen for many pictures.
struct Palette {
  std::array<Colour, MAX_ENTRIES> colours{};  // 6-bit components; entries not used are 0
  std::array<bool, MAX_ENTRIES> used{};       // the fixed entries and those chosen
  bool exact = false;                         // every colour tallied, on the grid, has its own entry
};

// The palette for the colours tallied, as quantize chooses one for a single picture: each colour
// on the grid its own entry when they fit, else the cells' means merged pair by pair (when few) or
// Wu's cuts of the histogram, refined by k-means over the cells' means. options' entries and fixed
// entries apply.
Palette shared_palette(const ColourTally& tally, const Options& options);

// Maps every pixel to a palette made by shared_palette from a tally that holds the image: by its
// colour on the grid when the palette is exact (nothing dithered), else to the nearest entry,
// dithered as the options say.
Result remap(const RgbaImage& image, const Palette& palette, const Options& options);

// Chooses the palette and maps every pixel to it. Needs entries greater than the number of fixed
// entries, or equal to it (then only the fixed entries are used).
Result quantize(const RgbaImage& image, const Options& options);

}  // namespace quantize
