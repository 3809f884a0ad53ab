// Speed of the row routines in bytes of row data per second, beside the byte-at-a-time reference
// and memcpy of the same bytes: over both planes (400 rows of 320 bytes) of each synthetic
// benchmark picture, and over the rows of the real-picture corpus in bench/corpus, per kind of
// picture and all together. Run: build/bench/bench/codec_benchmark (see README, Performance);
// PIXCONV_BENCH_CORPUS names another corpus folder, PIXCONV_BENCH_CORE=avx512|avx2|ssse3|sse2|portable
// another of the codec's cores than the one it picks on this processor (the smallest mode's
// figures keep that one).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "art/art_layout.hpp"
#include "art/art_reader.hpp"
#include "art/art_writer.hpp"
#include "art/row_codec.hpp"
#include "art/row_codec_reference.hpp"
#include "artfile/codec_paths.hpp"
#include "bench_picture.hpp"
#include "picture/picture_store.hpp"

using namespace artfile;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The core the packing, counting and unpacking figures are taken of.
const RowCodecKernels* core = nullptr;

// One picture as the store holds it, for the smallest mode's trials.
struct StoredPicture {
  std::int16_t width;
  std::int16_t height;
  Bytes pixels;
  Bytes mask;
  std::uint8_t palette[PALETTE_ENTRIES][3];
};

// Rows of pictures, raw one after another and packed one after another, and room to put them
// back; with the pictures themselves.
struct RowData {
  Bytes raw;
  std::vector<std::int16_t> row_lengths;
  Bytes packed;
  Bytes target;
  std::vector<StoredPicture> pictures;
};

StoredPicture stored_picture() {
  StoredPicture stored{picture.width,
                       picture.height,
                       Bytes(picture.pixels, picture.pixels + PLANE_BYTES),
                       Bytes(picture.mask, picture.mask + PLANE_BYTES),
                       {}};
  std::memcpy(stored.palette, picture.palette, sizeof stored.palette);
  return stored;
}

void show_picture(StoredPicture& stored) {
  picture.width = stored.width;
  picture.height = stored.height;
  picture.pixels = stored.pixels.data();
  picture.mask = stored.mask.data();
  std::memcpy(picture.palette, stored.palette, sizeof picture.palette);
}

// Adds the rows of the picture in the store: its pixel rows, and its mask rows when it has a mask.
void add_picture_rows(RowData& data) {
  // has_mask is true when any byte of the whole mask plane is 0, so an all-nonzero mask counts as
  // no mask and only pixel rows are added; each benchmark kind has a 0 in its mask, so a synthetic
  // set holds 200 pixel rows plus 200 mask rows of 320 bytes, 128000 bytes in all.
  const auto plane_bytes = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
  const bool has_mask = std::memchr(picture.mask, 0, PLANE_BYTES) != nullptr;
  for (const std::uint8_t* plane : {picture.pixels, picture.mask}) {
    // The pixel plane always comes first, so breaking here drops only the mask rows.
    if (plane == picture.mask && !has_mask) break;
    data.raw.insert(data.raw.end(), plane, plane + plane_bytes);
    // One length entry per row, each the picture's width; the routines walk raw, packed and target
    // by summing these.
    data.row_lengths.insert(data.row_lengths.end(), static_cast<std::size_t>(picture.height), picture.width);
  }
  // corpus_rows calls this twice per file, so the picture is copied once into its kind and once
  // into "all".
  data.pictures.push_back(stored_picture());
}

// Packs every row in order into one stream with the module's rle_encode_row, then trims it to the
// bytes written, so decode_rows and packed_% see exactly that stream; target gets twice the raw
// size as room for the encode and decode routines.
void finish_rows(RowData& data) {
  data.packed.resize(2 * data.raw.size());
  ArtOutputStream file{data.packed.data(), data.packed.size(), 0, false};
  const std::uint8_t* row = data.raw.data();
  for (const std::int16_t length : data.row_lengths) {
    rle_encode_row(row, length, file);
    row += length;
  }
  data.packed.resize(file.size);
  data.target.resize(2 * data.raw.size());
}

RowData synthetic_rows(BenchContent content) {
  // draw_bench_picture needs the planes obtained first.
  obtain_picture_planes();
  draw_bench_picture(content);
  RowData data;
  add_picture_rows(data);
  finish_rows(data);
  return data;
}

// The corpus's pictures by kind: the file name's first word, and "dithered" when it ends so.
std::map<std::string, RowData> corpus_rows(const std::filesystem::path& folder) {
  std::map<std::string, RowData> kinds;
  std::vector<std::filesystem::path> files;
  // Only .art files directly in the folder are read; they are sorted because directory order is
  // unspecified, which keeps each set's row order the same from run to run.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".art") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  obtain_picture_planes();
  for (const auto& file : files) {
    std::ifstream stream(file, std::ios::binary);
    const Bytes bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    ArtInputStream input{bytes.data(), bytes.size(), 0};
    // A non-null result from read_art_picture skips the file, so only pictures that read back into
    // the store are added.
    if (read_art_picture(input) != nullptr) continue;
    const std::string name = file.stem().string();
    const bool dithered = name.ends_with("-dithered");
    // The kind is the stem up to its first '-', or the whole stem when it has none, with
    // "_dithered" added when the stem ends in "-dithered": "garden-night-dithered" gives
    // "garden_dithered", "garden-night" gives "garden".
    add_picture_rows(kinds[name.substr(0, name.find('-')) + (dithered ? "_dithered" : "")]);
    add_picture_rows(kinds["all"]);
  }
  for (auto& [kind, data] : kinds) finish_rows(data);
  return kinds;
}

void report(benchmark::State& state, const RowData& data) {
  // Every routine, decoding and write_smallest included, is credited with the raw row bytes per
  // iteration, so their throughputs compare directly; packed_% is packed over raw, e.g. 32000
  // packed of 128000 raw gives 25.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.raw.size()));
  state.counters["packed_%"] = 100.0 * static_cast<double>(data.packed.size()) / static_cast<double>(data.raw.size());
}

void encode_rows(benchmark::State& state, RowData& data) {
  for (auto _ : state) {
    std::size_t size = 0;
    const std::uint8_t* row = data.raw.data();
    for (const std::int16_t length : data.row_lengths) {
      // Each row's packed output lands right after the previous one's, so target must hold the
      // whole packed set; ClobberMemory below keeps those writes from being dropped.
      size += core->encode(row, static_cast<std::size_t>(length), &data.target[size]);
      row += length;
    }
    benchmark::DoNotOptimize(size);
    benchmark::ClobberMemory();
  }
  report(state, data);
}

void count_rows(benchmark::State& state, RowData& data) {
  for (auto _ : state) {
    std::size_t size = 0;
    const std::uint8_t* row = data.raw.data();
    for (const std::int16_t length : data.row_lengths) {
      // Nothing is written here, so only the summed size is kept alive.
      size += core->packed_size(row, static_cast<std::size_t>(length));
      row += length;
    }
    benchmark::DoNotOptimize(size);
  }
  report(state, data);
}

void decode_rows(benchmark::State& state, RowData& data) {
  for (auto _ : state) {
    std::size_t in = 0;
    std::uint8_t* row = data.target.data();
    for (const std::int16_t length : data.row_lengths) {
      in += core->decode(&data.packed[in], data.packed.size() - in, row, static_cast<std::size_t>(length));
      row += length;
    }
    benchmark::DoNotOptimize(in);
    benchmark::ClobberMemory();
  }
  report(state, data);
}

void write_raw_rows(benchmark::State& state, RowData& data) {
  for (auto _ : state) {
    // A new stream each iteration restarts writing at the front of target.
    ArtOutputStream file{data.target.data(), data.target.size(), 0, false};
    const std::uint8_t* row = data.raw.data();
    for (const std::int16_t length : data.row_lengths) {
      write_raw_row(row, length, file);
      row += length;
    }
    benchmark::DoNotOptimize(file.size);
    benchmark::ClobberMemory();
  }
  report(state, data);
}

void read_raw_rows(benchmark::State& state, RowData& data) {
  for (auto _ : state) {
    // The raw rows stand in for a file of unpacked rows.
    ArtInputStream file{data.raw.data(), data.raw.size(), 0};
    std::uint8_t* row = data.target.data();
    for (const std::int16_t length : data.row_lengths) {
      read_raw_row(row, length, file);
      row += length;
    }
    benchmark::DoNotOptimize(file.position);
    benchmark::ClobberMemory();
  }
  report(state, data);
}

void reference_encode_rows(benchmark::State& state, RowData& data) {
  for (auto _ : state) {
    std::size_t size = 0;
    const std::uint8_t* row = data.raw.data();
    for (const std::int16_t length : data.row_lengths) {
      // The same loop as encode_rows but through the byte-at-a-time reference, so the two figures
      // differ only in the routine.
      size += reference_rle_encode(row, static_cast<std::size_t>(length), &data.target[size]);
      row += length;
    }
    benchmark::DoNotOptimize(size);
    benchmark::ClobberMemory();
  }
  report(state, data);
}

void reference_count_rows(benchmark::State& state, RowData& data) {
  for (auto _ : state) {
    std::size_t size = 0;
    const std::uint8_t* row = data.raw.data();
    for (const std::int16_t length : data.row_lengths) {
      size += reference_rle_packed_size(row, static_cast<std::size_t>(length));
      row += length;
    }
    benchmark::DoNotOptimize(size);
  }
  report(state, data);
}

void reference_decode_rows(benchmark::State& state, RowData& data) {
  for (auto _ : state) {
    std::size_t in = 0;
    std::uint8_t* row = data.target.data();
    for (const std::int16_t length : data.row_lengths) {
      in += reference_rle_decode(&data.packed[in], data.packed.size() - in, row, static_cast<std::size_t>(length));
      row += length;
    }
    benchmark::DoNotOptimize(in);
    benchmark::ClobberMemory();
  }
  report(state, data);
}

// The yardsticks: the same bytes copied in one memcpy, and row by row.
void memcpy_all(benchmark::State& state, RowData& data) {
  for (auto _ : state) {
    std::memcpy(data.target.data(), data.raw.data(), data.raw.size());
    benchmark::ClobberMemory();
  }
  report(state, data);
}

void memcpy_rows(benchmark::State& state, RowData& data) {
  for (auto _ : state) {
    const std::uint8_t* row = data.raw.data();
    std::uint8_t* target = data.target.data();
    for (const std::int16_t length : data.row_lengths) {
      // One memcpy per row, showing what per-row calls alone cost beside memcpy_all.
      std::memcpy(target, row, static_cast<std::size_t>(length));
      row += length;
      target += length;
    }
    benchmark::ClobberMemory();
  }
  report(state, data);
}

// The smallest mode's work on memory, picture by picture: four counting trials and the real
// write of what they chose.
void write_smallest(benchmark::State& state, RowData& data) {
  Bytes output(MAX_ART_FILE_BYTES);
  for (auto _ : state) {
    for (StoredPicture& stored : data.pictures) {
      // Points the store's planes at this picture's own vectors, so the writes below read the
      // stored copy.
      show_picture(stored);
      count_only = 1;
      // Any trial's count is below this start, so the first trial always sets the best.
      std::int32_t best_count = 1000000;
      std::int16_t best_pixels = 0;
      std::int16_t best_mask = 0;
      // The four trials run in the order (0,0), (0,1), (1,0), (1,1); the strict < keeps the
      // earlier one on a tie.
      for (std::int16_t pixels = 0; pixels <= 1; ++pixels) {
        for (std::int16_t mask = 0; mask <= 1; ++mask) {
          byte_count = 0;
          // A stream with no buffer; the trial only counts bytes through byte_count while
          // count_only is set.
          ArtOutputStream discard{nullptr, 0, 0, false};
          write_art_picture(discard, pixels, mask);
          if (byte_count < best_count) {
            best_count = byte_count;
            best_pixels = pixels;
            best_mask = mask;
          }
        }
      }
      // count_only must be cleared before the real write, or nothing would reach output.
      count_only = 0;
      ArtOutputStream file{output.data(), output.size(), 0, false};
      write_art_picture(file, best_pixels, best_mask);
      benchmark::DoNotOptimize(file.size);
      benchmark::ClobberMemory();
    }
  }
  report(state, data);
}

using Routine = void (*)(benchmark::State&, RowData&);

// Each routine is registered against every data set, under the name routine/set.
const std::pair<const char*, Routine> ROUTINES[] = {
    {"encode_rows", encode_rows},
    {"count_rows", count_rows},
    {"decode_rows", decode_rows},
    {"write_raw_rows", write_raw_rows},
    {"read_raw_rows", read_raw_rows},
    {"reference_encode_rows", reference_encode_rows},
    {"reference_count_rows", reference_count_rows},
    {"reference_decode_rows", reference_decode_rows},
    {"memcpy_all", memcpy_all},
    {"memcpy_rows", memcpy_rows},
    {"write_smallest", write_smallest},
};

const RowCodecPath* chosen_core() {
  const char* named = std::getenv("PIXCONV_BENCH_CORE");
  // With no variable set, the core the codec picks on this processor is used; a name that matches
  // no core, or one that cannot run here, gives null and main exits with 1.
  if (named == nullptr) return &row_codec_chosen_path();
  for (const RowCodecPath& path : row_codec_paths()) {
    if (std::strcmp(path.name, named) == 0 && path.runs_here()) return &path;
  }
  return nullptr;
}

std::filesystem::path corpus_folder() {
  const char* named = std::getenv("PIXCONV_BENCH_CORPUS");
  // The variable, when set, takes the place of BENCH_CORPUS_DIR.
  return named != nullptr ? named : BENCH_CORPUS_DIR;
}

}  // namespace

int main(int argc, char** argv) {
  const RowCodecPath* path = chosen_core();
  if (path == nullptr) {
    std::fputs("PIXCONV_BENCH_CORE names no core that runs here\n", stderr);
    return 1;
  }
  // Only the packing, counting and unpacking routines go through core; write_smallest and the raw
  // row routines call the module's own functions.
  core = path->kernels;
  benchmark::AddCustomContext("codec core", path->name);
  benchmark::AddCustomContext("codec core the programs pick", row_codec_chosen_path().name);
  // Every data set lives to the end of the run; the benchmarks hold references to them.
  static std::map<std::string, RowData> sets;
  sets["picture_like"] = synthetic_rows(PICTURE_LIKE);
  sets["random_bytes"] = synthetic_rows(RANDOM_BYTES);
  sets["flat_colour"] = synthetic_rows(FLAT_COLOUR);
  // Corpus kinds are prefixed "corpus_", so the whole corpus is the set "corpus_all".
  for (auto& [kind, data] : corpus_rows(corpus_folder())) sets["corpus_" + kind] = std::move(data);
  for (const auto& [routine_name, routine] : ROUTINES) {
    for (auto& [set_name, data] : sets) {
      // A pointer into the map stays valid because std::map does not move its entries and no set
      // is added after this loop.
      RowData* rows = &data;
      benchmark::RegisterBenchmark((std::string(routine_name) + "/" + set_name).c_str(),
                                   [routine, rows](benchmark::State& state) { routine(state, *rows); });
    }
  }
  // Flags such as a benchmark filter are parsed only after registration; any argument left
  // unrecognised ends the program with 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
