#include "quantize/quantize.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

namespace quantize {

namespace {

// Wu's histogram: 5 bits a component, and a zero plane in front of each axis for the
// cumulative sums.
constexpr int HISTOGRAM_BITS = 5;
constexpr int SIDE = (1 << HISTOGRAM_BITS) + 1;
constexpr int KMEANS_ROUNDS = 3;
constexpr std::size_t MERGE_LIMIT = 2048;  // distinct colours few enough to be merged pair by pair
constexpr int GRID_KEYS = 1 << 18;         // 6-bit colours

struct Entry {
  Colour colour;  // 8-bit, as pixels are compared
  int index;
};

int squared_distance(const Colour& a, const Colour& b) {
  int sum = 0;
  for (std::size_t c = 0; c < 3; ++c) {
    const int d = a[c] - b[c];
    sum += d * d;
  }
  return sum;
}

// The nearest entry to a colour by squared distance, ties to the lowest index. The colour cube
// is cut into cells of 32 levels a side; each cell, at its first use, lists the entries that can
// be nearest to some colour in it: those no farther from the cell than the least of all entries'
// farthest distances from it.
class NearestFinder {
 public:
  explicit NearestFinder(std::vector<Entry> entries) : entries_(std::move(entries)), cells_(CELLS * CELLS * CELLS) {
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.index < b.index; });
  }

  int nearest(const Colour& colour) {
    const std::size_t cell =
        (static_cast<std::size_t>(colour[0] / CELL) * CELLS + colour[1] / CELL) * CELLS + colour[2] / CELL;
    std::vector<Entry>& candidates = cells_[cell];
    if (candidates.empty()) candidates = candidates_of(colour);
    int best = -1;
    int best_distance = 0;
    for (const Entry& entry : candidates) {
      const int distance = squared_distance(entry.colour, colour);
      if (best < 0 || distance < best_distance) {
        best = entry.index;
        best_distance = distance;
      }
    }
    return best;
  }

 private:
  static constexpr int CELL = 32;
  static constexpr std::size_t CELLS = 256 / CELL;

  std::vector<Entry> candidates_of(const Colour& colour) const {
    std::vector<std::pair<int, int>> reach;  // each entry's least and greatest distance from the cell
    int bound = -1;
    for (const Entry& entry : entries_) {
      int least = 0;
      int greatest = 0;
      for (std::size_t c = 0; c < 3; ++c) {
        const int low = colour[c] / CELL * CELL;
        const int high = low + CELL - 1;
        const int v = entry.colour[c];
        const int inside = v < low ? low - v : v > high ? v - high : 0;
        const int outside = std::max(v - low, high - v);
        least += inside * inside;
        greatest += outside * outside;
      }
      reach.emplace_back(least, greatest);
      if (bound < 0 || greatest < bound) bound = greatest;
    }
    std::vector<Entry> candidates;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (reach[i].first <= bound) candidates.push_back(entries_[i]);
    }
    return candidates;
  }

  std::vector<Entry> entries_;             // in order of index
  std::vector<std::vector<Entry>> cells_;  // each cell's candidates, in order of index
};

std::uint32_t key_of(const Colour& colour) {
  return static_cast<std::uint32_t>(colour[0]) << 16 | static_cast<std::uint32_t>(colour[1]) << 8 | colour[2];
}

Colour colour_of_key(std::uint32_t key) {
  return {static_cast<std::uint8_t>(key >> 16), static_cast<std::uint8_t>(key >> 8), static_cast<std::uint8_t>(key)};
}

Colour pixel_colour(const RgbaImage& image, std::size_t i) {
  return {image.samples[4 * i], image.samples[4 * i + 1], image.samples[4 * i + 2]};
}

Colour widened(const Colour& grid) { return {widen(grid[0]), widen(grid[1]), widen(grid[2])}; }

Colour on_grid(const Colour& colour) {
  return {nearest_grid_value(colour[0]), nearest_grid_value(colour[1]), nearest_grid_value(colour[2])};
}

std::uint32_t grid_key(const Colour& grid) {
  return static_cast<std::uint32_t>(grid[0]) << 12 | static_cast<std::uint32_t>(grid[1]) << 6 | grid[2];
}

// The opaque pixels' distinct colours and how many pixels have each, in order of colour.
struct ColourCount {
  Colour colour;
  std::int64_t count;
};

std::vector<ColourCount> distinct_colours(const RgbaImage& image, const std::vector<std::uint8_t>& mask) {
  std::vector<std::uint32_t> keys;
  keys.reserve(mask.size());
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] != 0) keys.push_back(key_of(pixel_colour(image, i)));
  }
  std::sort(keys.begin(), keys.end());
  std::vector<ColourCount> colours;
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t j = i;
    while (j < keys.size() && keys[j] == keys[i]) ++j;
    colours.push_back({colour_of_key(keys[i]), static_cast<std::int64_t>(j - i)});
    i = j;
  }
  return colours;
}

// The entries the quantiser chooses: the lowest indexes that are not fixed, as many as allowed.
std::vector<int> free_slots(const Options& options) {
  const int fixed = static_cast<int>(std::count(options.fixed.begin(), options.fixed.end(), true));
  const int wanted = std::max(0, options.entries - fixed);
  std::vector<int> slots;
  for (int i = 0; i < MAX_ENTRIES && static_cast<int>(slots.size()) < wanted; ++i) {
    if (!options.fixed[static_cast<std::size_t>(i)]) slots.push_back(i);
  }
  return slots;
}

std::vector<Entry> fixed_entries(const Options& options) {
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < options.fixed.size(); ++i) {
    if (options.fixed[i]) entries.push_back({widened(options.fixed_palette[i]), static_cast<int>(i)});
  }
  return entries;
}

// ---- Wu's quantiser: boxes of the histogram cut where the variance falls most ----

// A box of histogram cells: lower bounds exclusive, upper inclusive, for red, green and blue.
struct Box {
  std::array<int, 3> lower;
  std::array<int, 3> upper;
};

constexpr int CELLS_A_SIDE = 1 << HISTOGRAM_BITS;

std::size_t cell_of(const Colour& colour) {
  constexpr int shift = 8 - HISTOGRAM_BITS;
  return (static_cast<std::size_t>(colour[0] >> shift) * CELLS_A_SIDE + static_cast<std::size_t>(colour[1] >> shift)) *
             CELLS_A_SIDE +
         static_cast<std::size_t>(colour[2] >> shift);
}

void count_colour(std::vector<Moments>& cells, const Colour& colour, std::int64_t count) {
  Moments& cell = cells[cell_of(colour)];
  cell.weight += count;
  cell.red += count * colour[0];
  cell.green += count * colour[1];
  cell.blue += count * colour[2];
  cell.squares += count * (colour[0] * colour[0] + colour[1] * colour[1] + colour[2] * colour[2]);
}

std::vector<Moments> cells_of(const std::vector<ColourCount>& colours) {
  std::vector<Moments> cells(static_cast<std::size_t>(CELLS_A_SIDE) * CELLS_A_SIDE * CELLS_A_SIDE);
  for (const ColourCount& c : colours) count_colour(cells, c.colour, c.count);
  return cells;
}

class Histogram {
 public:
  // From CELLS_A_SIDE^3 cells, red slowest, each placed past the zero planes.
  explicit Histogram(const std::vector<Moments>& cells) : cells_(static_cast<std::size_t>(SIDE) * SIDE * SIDE) {
    std::size_t i = 0;
    for (int r = 1; r < SIDE; ++r) {
      for (int g = 1; g < SIDE; ++g) {
        for (int b = 1; b < SIDE; ++b) at(r, g, b) = cells[i++];
      }
    }
    accumulate();
  }

  // The moments of the cells inside the box.
  Moments volume(const Box& box) const {
    Moments sum;
    for (int corner = 0; corner < 8; ++corner) {
      const int r = (corner & 4) != 0 ? box.upper[0] : box.lower[0];
      const int g = (corner & 2) != 0 ? box.upper[1] : box.lower[1];
      const int b = (corner & 1) != 0 ? box.upper[2] : box.lower[2];
      const int lowers = ((corner & 4) == 0) + ((corner & 2) == 0) + ((corner & 1) == 0);
      if (lowers % 2 == 0) {
        sum += at(r, g, b);
      } else {
        sum -= at(r, g, b);
      }
    }
    return sum;
  }

 private:
  static std::size_t cell(int r, int g, int b) {
    constexpr auto side = static_cast<std::size_t>(SIDE);
    return (static_cast<std::size_t>(r) * side + static_cast<std::size_t>(g)) * side + static_cast<std::size_t>(b);
  }
  Moments& at(int r, int g, int b) { return cells_[cell(r, g, b)]; }
  const Moments& at(int r, int g, int b) const { return cells_[cell(r, g, b)]; }

  // Each cell becomes the sum of all cells at or below it on every axis.
  void accumulate() {
    for (int r = 1; r < SIDE; ++r) {
      for (int g = 1; g < SIDE; ++g) {
        for (int b = 1; b < SIDE; ++b) at(r, g, b) += at(r, g, b - 1);
        for (int b = 1; b < SIDE; ++b) at(r, g, b) += at(r, g - 1, b);
      }
      for (int g = 1; g < SIDE; ++g) {
        for (int b = 1; b < SIDE; ++b) at(r, g, b) += at(r - 1, g, b);
      }
    }
  }

  std::vector<Moments> cells_;
};

double variance(const Histogram& histogram, const Box& box) {
  const Moments m = histogram.volume(box);
  if (m.weight == 0) return 0;
  return static_cast<double>(m.squares) - m.spread_term();
}

bool single_cell(const Box& box) {
  return box.upper[0] - box.lower[0] == 1 && box.upper[1] - box.lower[1] == 1 && box.upper[2] - box.lower[2] == 1;
}

// Cuts the box in two where the halves' spread is largest; false when it cannot be cut.
bool cut(const Histogram& histogram, Box& box, Box& second) {
  const Moments whole = histogram.volume(box);
  double best = -1;
  int best_axis = -1;
  int best_position = 0;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    for (int position = box.lower[axis] + 1; position < box.upper[axis]; ++position) {
      Box half = box;
      half.upper[axis] = position;
      Moments lower = histogram.volume(half);
      Moments upper = whole;
      upper -= lower;
      if (lower.weight == 0 || upper.weight == 0) continue;
      const double score = lower.spread_term() + upper.spread_term();
      if (score > best) {
        best = score;
        best_axis = static_cast<int>(axis);
        best_position = position;
      }
    }
  }
  if (best_axis < 0) return false;
  const auto axis = static_cast<std::size_t>(best_axis);
  second = box;
  second.lower[axis] = best_position;
  box.upper[axis] = best_position;
  return true;
}

// Up to `count` colours: the means of the boxes Wu's cuts leave.
std::vector<Colour> wu_colours(const std::vector<Moments>& cells, std::size_t count) {
  if (count == 0) return {};
  const Histogram histogram(cells);
  std::vector<Box> boxes = {{{0, 0, 0}, {SIDE - 1, SIDE - 1, SIDE - 1}}};
  std::vector<double> variances = {variance(histogram, boxes[0])};
  while (boxes.size() < count) {
    const auto largest =
        static_cast<std::size_t>(std::max_element(variances.begin(), variances.end()) - variances.begin());
    if (variances[largest] <= 0) break;
    Box second{};
    if (!cut(histogram, boxes[largest], second)) {
      variances[largest] = 0;
      continue;
    }
    boxes.push_back(second);
    variances[largest] = single_cell(boxes[largest]) ? 0 : variance(histogram, boxes[largest]);
    variances.push_back(single_cell(second) ? 0 : variance(histogram, second));
  }
  std::vector<Colour> means;
  for (const Box& box : boxes) {
    const Moments m = histogram.volume(box);
    if (m.weight == 0) continue;
    const auto mean = [&m](std::int64_t sum) {
      return static_cast<std::uint8_t>((2 * sum + m.weight) / (2 * m.weight));
    };
    means.push_back({mean(m.red), mean(m.green), mean(m.blue)});
  }
  return means;
}

// ---- Few distinct colours: merged pair by pair ----

// A cluster of colours: its weight, sums and mean.
struct Cluster {
  double weight;
  std::array<double, 3> sums;
  std::array<double, 3> mean;
};

// What merging two clusters adds to the squared error (Ward's criterion).
double merge_cost(const Cluster& a, const Cluster& b) {
  double distance = 0;
  for (std::size_t c = 0; c < 3; ++c) {
    const double d = a.mean[c] - b.mean[c];
    distance += d * d;
  }
  return a.weight * b.weight / (a.weight + b.weight) * distance;
}

struct Partner {
  std::size_t index;
  double cost;
};

// The cluster cheapest to merge with cluster i among those alive (in order of index), the lowest
// index on ties.
Partner partner_of(const std::vector<Cluster>& clusters, const std::vector<std::size_t>& alive, std::size_t i) {
  Partner best{i, -1};
  for (const std::size_t j : alive) {
    if (j == i) continue;
    const double cost = merge_cost(clusters[i], clusters[j]);
    if (best.cost < 0 || cost < best.cost) best = {j, cost};
  }
  return best;
}

// The colours merged, the cheapest pair first, until `count` clusters are left; their means.
// Merging never makes a cluster cheaper to merge with than its partner was, so a cluster whose
// partner was merged keeps that cost as a bound and looks for a new partner only when the bound
// is the least of all.
std::vector<Colour> merged_colours(const std::vector<ColourCount>& colours, std::size_t count) {
  std::vector<Cluster> clusters;
  for (const ColourCount& c : colours) {
    const auto w = static_cast<double>(c.count);
    clusters.push_back({w,
                        {w * c.colour[0], w * c.colour[1], w * c.colour[2]},
                        {1.0 * c.colour[0], 1.0 * c.colour[1], 1.0 * c.colour[2]}});
  }
  std::vector<std::size_t> alive(clusters.size());
  std::iota(alive.begin(), alive.end(), 0);
  std::vector<Partner> partners;
  for (std::size_t i = 0; i < clusters.size(); ++i) partners.push_back(partner_of(clusters, alive, i));
  std::vector<bool> stale(clusters.size(), false);
  while (alive.size() > count) {
    std::size_t cheapest = alive.front();
    for (const std::size_t i : alive) {
      if (partners[i].cost < partners[cheapest].cost) cheapest = i;
    }
    if (stale[cheapest]) {
      partners[cheapest] = partner_of(clusters, alive, cheapest);
      stale[cheapest] = false;
      continue;
    }
    const std::size_t gone = partners[cheapest].index;
    Cluster& kept = clusters[cheapest];
    kept.weight += clusters[gone].weight;
    for (std::size_t c = 0; c < 3; ++c) {
      kept.sums[c] += clusters[gone].sums[c];
      kept.mean[c] = kept.sums[c] / kept.weight;
    }
    alive.erase(std::find(alive.begin(), alive.end(), gone));
    for (const std::size_t i : alive) {
      if (i == cheapest || partners[i].index == cheapest || partners[i].index == gone) stale[i] = true;
    }
  }
  std::vector<Colour> means;
  for (const std::size_t i : alive) {
    Colour mean{};
    for (std::size_t c = 0; c < 3; ++c) mean[c] = static_cast<std::uint8_t>(std::lround(clusters[i].mean[c]));
    means.push_back(mean);
  }
  return means;
}

// ---- k-means: each free entry moved to the mean of the colours nearest it ----

// Where Wu's cuts leave fewer centres than slots (the colours crowd into few cells), the colour
// that costs most where it now lies, its count times its squared distance from the nearest centre
// or fixed entry, becomes a centre, one at a time; the first such colour in order wins ties.
void add_centres(const std::vector<ColourCount>& colours, const std::vector<Entry>& fixed, std::size_t count,
                 std::vector<Colour>& centres) {
  std::vector<Colour> taken = centres;
  for (const Entry& entry : fixed) taken.push_back(entry.colour);
  std::vector<std::int64_t> cost(colours.size(), -1);
  for (std::size_t i = 0; i < colours.size(); ++i) {
    for (const Colour& centre : taken) {
      const std::int64_t c = colours[i].count * squared_distance(colours[i].colour, centre);
      if (cost[i] < 0 || c < cost[i]) cost[i] = c;
    }
  }
  while (centres.size() < count && !colours.empty()) {
    const auto worst = static_cast<std::size_t>(std::max_element(cost.begin(), cost.end()) - cost.begin());
    if (cost[worst] == 0) return;
    centres.push_back(colours[worst].colour);
    for (std::size_t i = 0; i < colours.size(); ++i)
      cost[i] = std::min(cost[i], colours[i].count * squared_distance(colours[i].colour, centres.back()));
  }
}

// One k-means step: each centre moved to the mean of the colours nearest it, or, on the grid, to
// the grid colour nearest that mean (for a fixed assignment, the one of least error).
void kmeans_step(const std::vector<ColourCount>& colours, const std::vector<Entry>& fixed,
                 const std::vector<int>& slots, const std::vector<int>& position_of_slot, bool grid,
                 std::vector<Colour>& centres) {
  std::vector<Entry> entries = fixed;
  for (std::size_t i = 0; i < centres.size(); ++i)
    entries.push_back({grid ? widened(on_grid(centres[i])) : centres[i], slots[i]});
  NearestFinder finder(entries);
  std::vector<std::array<std::int64_t, 4>> sums(centres.size(), {0, 0, 0, 0});
  for (const ColourCount& c : colours) {
    const int position = position_of_slot[static_cast<std::size_t>(finder.nearest(c.colour))];
    if (position < 0) continue;  // a fixed entry's
    auto& sum = sums[static_cast<std::size_t>(position)];
    for (std::size_t k = 0; k < 3; ++k) sum[k] += c.count * c.colour[k];
    sum[3] += c.count;
  }
  for (std::size_t i = 0; i < centres.size(); ++i) {
    const auto& sum = sums[i];
    if (sum[3] == 0) continue;
    for (std::size_t k = 0; k < 3; ++k) centres[i][k] = static_cast<std::uint8_t>((2 * sum[k] + sum[3]) / (2 * sum[3]));
  }
}

// k-means rounds, the last one assigning colours to the centres as the grid will hold them.
void refine(const std::vector<ColourCount>& colours, const std::vector<Entry>& fixed, const std::vector<int>& slots,
            std::vector<Colour>& centres) {
  std::vector<int> position_of_slot(MAX_ENTRIES, -1);
  for (std::size_t i = 0; i < centres.size(); ++i)
    position_of_slot[static_cast<std::size_t>(slots[i])] = static_cast<int>(i);
  for (int round = 0; round < KMEANS_ROUNDS; ++round)
    kmeans_step(colours, fixed, slots, position_of_slot, round == KMEANS_ROUNDS - 1, centres);
}

// ---- Pixels mapped to the palette ----

std::vector<Entry> entries_of(const std::array<Colour, MAX_ENTRIES>& palette,
                              const std::array<bool, MAX_ENTRIES>& used) {
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < MAX_ENTRIES; ++i) {
    if (used[i]) entries.push_back({widened(palette[i]), static_cast<int>(i)});
  }
  return entries;
}

void map_plain(const RgbaImage& image, NearestFinder& finder, Result& result) {
  for (std::size_t i = 0; i < result.mask.size(); ++i) {
    if (result.mask[i] != 0) result.indexes[i] = static_cast<std::uint8_t>(finder.nearest(pixel_colour(image, i)));
  }
}

// An integer divided by 2^shift, rounded to nearest (halves up), for negative values too.
int rounded_shift(int value, int shift) { return (value + (1 << (shift - 1))) >> shift; }

std::uint8_t clamped(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

// Floyd-Steinberg, serpentine: each row in the other direction from the last. Errors are kept in
// 1/4096 of a level: the difference times the strength in 1/256, times the weights in 1/16. No
// error goes to or comes from a transparent pixel.
void map_floyd_steinberg(const RgbaImage& image, NearestFinder& finder, const std::vector<Colour>& colours,
                         int strength, Result& result) {
  const auto width = static_cast<std::size_t>(image.width);
  const auto height = static_cast<std::size_t>(image.height);
  std::vector<std::array<int, 3>> current(width + 2, {0, 0, 0});
  std::vector<std::array<int, 3>> next(width + 2, {0, 0, 0});
  for (std::size_t y = 0; y < height; ++y) {
    const bool forward = y % 2 == 0;
    for (std::size_t step = 0; step < width; ++step) {
      const std::size_t x = forward ? step : width - 1 - step;
      const std::size_t i = y * width + x;
      if (result.mask[i] == 0) continue;
      const Colour pixel = pixel_colour(image, i);
      Colour target{};
      for (std::size_t c = 0; c < 3; ++c) target[c] = clamped(pixel[c] + rounded_shift(current[x + 1][c], 12));
      const int entry = finder.nearest(target);
      result.indexes[i] = static_cast<std::uint8_t>(entry);
      const Colour& chosen = colours[static_cast<std::size_t>(entry)];
      const std::size_t ahead = forward ? x + 2 : x;  // x + 1 in the padded rows' positions
      const std::size_t behind = forward ? x : x + 2;
      const bool row_below = y + 1 < height;
      const auto opaque = [&](std::size_t padded, std::size_t row) {
        return padded >= 1 && padded <= width && result.mask[row * width + padded - 1] != 0;
      };
      for (std::size_t c = 0; c < 3; ++c) {
        const int error = (target[c] - chosen[c]) * strength;
        if (opaque(ahead, y)) current[ahead][c] += 7 * error;
        if (!row_below) continue;
        if (opaque(behind, y + 1)) next[behind][c] += 3 * error;
        if (opaque(x + 1, y + 1)) next[x + 1][c] += 5 * error;
        if (opaque(ahead, y + 1)) next[ahead][c] += error;
      }
    }
    std::swap(current, next);
    std::fill(next.begin(), next.end(), std::array<int, 3>{0, 0, 0});
  }
}

constexpr int BAYER[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},    {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21},
};

// How far apart the palette's entries lie: the mean distance from each entry to its nearest
// other, per component (the distance over the square root of 3), in whole levels.
int entry_spacing(const std::vector<Entry>& entries) {
  if (entries.size() < 2) return 0;
  double sum = 0;
  for (const Entry& a : entries) {
    int nearest = -1;
    for (const Entry& b : entries) {
      const int distance = squared_distance(a.colour, b.colour);
      if (&a != &b && (nearest < 0 || distance < nearest)) nearest = distance;
    }
    sum += std::sqrt(static_cast<double>(nearest) / 3);
  }
  return static_cast<int>(std::lround(sum / static_cast<double>(entries.size())));
}

// Ordered dithering with the 8 x 8 Bayer matrix: each pixel offset by its threshold, centred on
// 0 and spanning the entries' spacing times the strength (in 1/256), before the nearest entry is
// taken.
void map_ordered(const RgbaImage& image, NearestFinder& finder, int spacing, int strength, Result& result) {
  const auto width = static_cast<std::size_t>(image.width);
  for (std::size_t i = 0; i < result.mask.size(); ++i) {
    if (result.mask[i] == 0) continue;
    const int threshold = BAYER[i / width % 8][i % width % 8];
    const int offset = (2 * threshold - 63) * spacing * strength / (128 * 256);
    const Colour pixel = pixel_colour(image, i);
    Colour target{};
    for (std::size_t c = 0; c < 3; ++c) target[c] = clamped(pixel[c] + offset);
    result.indexes[i] = static_cast<std::uint8_t>(finder.nearest(target));
  }
}

// The entry of each colour on the grid (-1: none), and whether every wanted one has one.
struct GridEntries {
  std::vector<std::int16_t> entry_of = std::vector<std::int16_t>(GRID_KEYS, -1);
  bool complete = true;
};

// The fixed entries' colours, the lowest index first.
GridEntries fixed_grid_entries(const Options& options) {
  GridEntries grid;
  for (std::size_t i = MAX_ENTRIES; i-- > 0;) {
    if (options.fixed[i]) grid.entry_of[grid_key(options.fixed_palette[i])] = static_cast<std::int16_t>(i);
  }
  return grid;
}

// Each wanted colour on the grid that no fixed entry has given the next of the slots, and
// marked used in `used`, while there are slots; complete says whether they sufficed.
GridEntries exact_entries(const std::vector<bool>& wanted, const Options& options, const std::vector<int>& slots,
                          std::array<Colour, MAX_ENTRIES>& palette, std::array<bool, MAX_ENTRIES>& used) {
  GridEntries grid = fixed_grid_entries(options);
  std::size_t taken = 0;
  for (std::uint32_t key = 0; key < GRID_KEYS; ++key) {
    if (!wanted[key] || grid.entry_of[key] >= 0) continue;
    if (taken == slots.size()) {
      grid.complete = false;
      return grid;
    }
    const auto slot = static_cast<std::size_t>(slots[taken++]);
    grid.entry_of[key] = static_cast<std::int16_t>(slot);
    used[slot] = true;
    palette[slot] = {static_cast<std::uint8_t>(key >> 12), static_cast<std::uint8_t>(key >> 6 & 63),
                     static_cast<std::uint8_t>(key & 63)};
  }
  return grid;
}

std::vector<bool> grid_colours_of(const RgbaImage& image, const std::vector<std::uint8_t>& mask) {
  std::vector<bool> wanted(GRID_KEYS, false);
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] != 0) wanted[grid_key(on_grid(pixel_colour(image, i)))] = true;
  }
  return wanted;
}

// Each opaque pixel to the entry of its colour on the grid; false, with the result unchanged,
// when some colour has none.
bool map_by_grid(const RgbaImage& image, const GridEntries& grid, Result& result) {
  for (std::size_t i = 0; i < result.mask.size(); ++i) {
    if (result.mask[i] != 0 && grid.entry_of[grid_key(on_grid(pixel_colour(image, i)))] < 0) return false;
  }
  for (std::size_t i = 0; i < result.mask.size(); ++i) {
    if (result.mask[i] != 0) {
      result.indexes[i] = static_cast<std::uint8_t>(grid.entry_of[grid_key(on_grid(pixel_colour(image, i)))]);
    }
  }
  result.exact = true;
  return true;
}

int strength_of(const Options& options) {
  return static_cast<int>(std::lround(std::clamp(options.dither_strength, 0.0, 1.0) * 256));
}

// Every opaque pixel to the nearest of the used entries, dithered as the options say.
void map_to_nearest(const RgbaImage& image, const Options& options, const std::array<bool, MAX_ENTRIES>& used,
                    Result& result) {
  const std::vector<Entry> entries = entries_of(result.palette, used);
  NearestFinder finder(entries);
  std::vector<Colour> colours_of_entries(MAX_ENTRIES);
  for (std::size_t i = 0; i < MAX_ENTRIES; ++i) colours_of_entries[i] = widened(result.palette[i]);
  switch (options.dither) {
    case Dither::none: map_plain(image, finder, result); break;
    case Dither::ordered: map_ordered(image, finder, entry_spacing(entries), strength_of(options), result); break;
    case Dither::floyd_steinberg:
    case Dither::automatic: map_floyd_steinberg(image, finder, colours_of_entries, strength_of(options), result); break;
  }
}

// The result's palette's fixed entries set, its mask made and its pixels at entry 0.
Result started_result(const RgbaImage& image, const Options& options) {
  const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  Result result;
  result.indexes.assign(pixels, 0);
  result.mask.resize(pixels);
  for (std::size_t i = 0; i < pixels; ++i) result.mask[i] = image.samples[4 * i + 3] >= options.alpha_threshold ? 1 : 0;
  for (std::size_t i = 0; i < options.fixed.size(); ++i) {
    if (options.fixed[i]) result.palette[i] = options.fixed_palette[i];
  }
  return result;
}

// The free entries chosen: Wu's cuts of the cells refined by k-means over `colours`, put on the
// grid in the palette and marked used.
void choose_entries(const std::vector<Moments>& cells, const std::vector<ColourCount>& colours, const Options& options,
                    const std::vector<int>& slots, std::array<Colour, MAX_ENTRIES>& palette,
                    std::array<bool, MAX_ENTRIES>& used) {
  std::vector<Colour> centres =
      colours.size() <= MERGE_LIMIT ? merged_colours(colours, slots.size()) : wu_colours(cells, slots.size());
  const std::vector<Entry> fixed = fixed_entries(options);
  add_centres(colours, fixed, slots.size(), centres);
  refine(colours, fixed, slots, centres);
  for (std::size_t i = 0; i < centres.size(); ++i) {
    const auto slot = static_cast<std::size_t>(slots[i]);
    palette[slot] = on_grid(centres[i]);
    used[slot] = true;
  }
}

}  // namespace

std::uint8_t widen(std::uint8_t component) { return static_cast<std::uint8_t>(component << 2 | component >> 4); }

std::uint8_t nearest_grid_value(std::uint8_t value) {
  // widen(g) grows by 4 or 5 a step: the nearest is g or its neighbour above.
  const auto g = static_cast<std::uint8_t>(value * 63 / 255);
  if (g == 63) return g;
  const auto above = static_cast<std::uint8_t>(g + 1);
  return widen(above) - value < value - widen(g) ? above : g;
}

Moments& Moments::operator+=(const Moments& o) {
  weight += o.weight;
  red += o.red;
  green += o.green;
  blue += o.blue;
  squares += o.squares;
  return *this;
}

Moments& Moments::operator-=(const Moments& o) {
  weight -= o.weight;
  red -= o.red;
  green -= o.green;
  blue -= o.blue;
  squares -= o.squares;
  return *this;
}

double Moments::spread_term() const {
  const auto r = static_cast<double>(red);
  const auto g = static_cast<double>(green);
  const auto b = static_cast<double>(blue);
  return (r * r + g * g + b * b) / static_cast<double>(weight);
}

ColourTally::ColourTally()
    : cells_(static_cast<std::size_t>(CELLS_A_SIDE) * CELLS_A_SIDE * CELLS_A_SIDE), grid_colours_(GRID_KEYS, false) {}

void ColourTally::add(const RgbaImage& image, int alpha_threshold) {
  const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  for (std::size_t i = 0; i < pixels; ++i) {
    if (image.samples[4 * i + 3] < alpha_threshold) continue;
    const Colour colour = pixel_colour(image, i);
    count_colour(cells_, colour, 1);
    grid_colours_[grid_key(on_grid(colour))] = true;
  }
}

Palette shared_palette(const ColourTally& tally, const Options& options) {
  Palette palette;
  for (std::size_t i = 0; i < MAX_ENTRIES; ++i) {
    palette.used[i] = options.fixed[i];
    if (options.fixed[i]) palette.colours[i] = options.fixed_palette[i];
  }
  const std::vector<int> slots = free_slots(options);
  Palette exact = palette;
  if (exact_entries(tally.grid_colours(), options, slots, exact.colours, exact.used).complete) {
    exact.exact = true;
    return exact;
  }
  // k-means over the cells' means, each weighing as many pixels as it counts.
  std::vector<ColourCount> means;
  for (const Moments& m : tally.cells()) {
    if (m.weight == 0) continue;
    const auto mean = [&m](std::int64_t sum) {
      return static_cast<std::uint8_t>((2 * sum + m.weight) / (2 * m.weight));
    };
    means.push_back({{mean(m.red), mean(m.green), mean(m.blue)}, m.weight});
  }
  choose_entries(tally.cells(), means, options, slots, palette.colours, palette.used);
  return palette;
}

Result remap(const RgbaImage& image, const Palette& palette, const Options& options) {
  Result result = started_result(image, options);
  result.palette = palette.colours;
  if (palette.exact) {
    GridEntries grid;
    for (std::size_t i = MAX_ENTRIES; i-- > 0;) {
      if (palette.used[i]) grid.entry_of[grid_key(palette.colours[i])] = static_cast<std::int16_t>(i);
    }
    if (map_by_grid(image, grid, result)) return result;
  }
  map_to_nearest(image, options, palette.used, result);
  return result;
}

Result quantize(const RgbaImage& image, const Options& options) {
  Result result = started_result(image, options);
  const std::vector<int> slots = free_slots(options);
  std::array<bool, MAX_ENTRIES> used = options.fixed;
  Result exact = result;
  const GridEntries grid = exact_entries(grid_colours_of(image, result.mask), options, slots, exact.palette, used);
  if (grid.complete && map_by_grid(image, grid, exact)) return exact;

  used = options.fixed;
  const std::vector<ColourCount> colours = distinct_colours(image, result.mask);
  choose_entries(cells_of(colours), colours, options, slots, result.palette, used);
  map_to_nearest(image, options, used, result);
  return result;
}

}  // namespace quantize
