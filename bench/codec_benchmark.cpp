// Speed of the row routines in bytes of row data per second, over both planes (400 rows of 320
// bytes) of each benchmark picture, beside the byte-at-a-time reference and memcpy of the same
// bytes. Run: build/bench/bench/codec_benchmark (see README, Performance).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "art/art_layout.hpp"
#include "art/art_writer.hpp"
#include "art/row_codec.hpp"
#include "art/row_codec_reference.hpp"
#include "bench_picture.hpp"
#include "picture/picture_store.hpp"

namespace {

constexpr std::size_t ROW_BYTES = BENCH_WIDTH;
constexpr std::size_t ROWS = 2 * BENCH_HEIGHT;
constexpr std::size_t DATA_BYTES = ROW_BYTES * ROWS;

// Both planes of one benchmark picture, raw and packed, and room to put them back.
struct RowData {
  std::vector<std::uint8_t> raw;
  std::vector<std::uint8_t> packed;
  std::vector<std::uint8_t> target;
};

RowData row_data(BenchContent content) {
  obtain_picture_planes();
  draw_bench_picture(content);
  RowData data;
  data.raw.resize(DATA_BYTES);
  std::memcpy(data.raw.data(), picture.pixels, DATA_BYTES / 2);
  std::memcpy(data.raw.data() + DATA_BYTES / 2, picture.mask, DATA_BYTES / 2);
  data.packed.resize(2 * DATA_BYTES);
  ArtOutputStream file{data.packed.data(), data.packed.size(), 0, false};
  for (std::size_t r = 0; r < ROWS; ++r) rle_encode_row(&data.raw[r * ROW_BYTES], ROW_BYTES, file);
  data.packed.resize(file.size);
  data.target.resize(2 * DATA_BYTES);
  return data;
}

void report(benchmark::State& state, const RowData& data) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * DATA_BYTES));
  state.counters["packed_%"] = 100.0 * static_cast<double>(data.packed.size()) / DATA_BYTES;
}

void encode_rows(benchmark::State& state, BenchContent content) {
  RowData data = row_data(content);
  for (auto _ : state) {
    ArtOutputStream file{data.target.data(), data.target.size(), 0, false};
    for (std::size_t r = 0; r < ROWS; ++r) rle_encode_row(&data.raw[r * ROW_BYTES], ROW_BYTES, file);
    benchmark::DoNotOptimize(file.size);
    benchmark::ClobberMemory();
  }
  report(state, data);
}

void count_rows(benchmark::State& state, BenchContent content) {
  const RowData data = row_data(content);
  count_only = 1;
  for (auto _ : state) {
    byte_count = 0;
    ArtOutputStream discard{nullptr, 0, 0, false};
    for (std::size_t r = 0; r < ROWS; ++r) rle_encode_row(&data.raw[r * ROW_BYTES], ROW_BYTES, discard);
    benchmark::DoNotOptimize(byte_count);
  }
  count_only = 0;
  report(state, data);
}

void decode_rows(benchmark::State& state, BenchContent content) {
  RowData data = row_data(content);
  for (auto _ : state) {
    ArtInputStream file{data.packed.data(), data.packed.size(), 0};
    for (std::size_t r = 0; r < ROWS; ++r) rle_decode_row(&data.target[r * ROW_BYTES], ROW_BYTES, file);
    benchmark::DoNotOptimize(file.position);
    benchmark::ClobberMemory();
  }
  report(state, data);
}

void write_raw_rows(benchmark::State& state, BenchContent content) {
  RowData data = row_data(content);
  for (auto _ : state) {
    ArtOutputStream file{data.target.data(), data.target.size(), 0, false};
    for (std::size_t r = 0; r < ROWS; ++r) write_raw_row(&data.raw[r * ROW_BYTES], ROW_BYTES, file);
    benchmark::DoNotOptimize(file.size);
    benchmark::ClobberMemory();
  }
  report(state, data);
}

void read_raw_rows(benchmark::State& state, BenchContent content) {
  RowData data = row_data(content);
  for (auto _ : state) {
    ArtInputStream file{data.raw.data(), data.raw.size(), 0};
    for (std::size_t r = 0; r < ROWS; ++r) read_raw_row(&data.target[r * ROW_BYTES], ROW_BYTES, file);
    benchmark::DoNotOptimize(file.position);
    benchmark::ClobberMemory();
  }
  report(state, data);
}

void reference_encode_rows(benchmark::State& state, BenchContent content) {
  RowData data = row_data(content);
  for (auto _ : state) {
    std::size_t size = 0;
    for (std::size_t r = 0; r < ROWS; ++r) {
      size += reference_rle_encode(&data.raw[r * ROW_BYTES], ROW_BYTES, &data.target[size]);
    }
    benchmark::DoNotOptimize(size);
    benchmark::ClobberMemory();
  }
  report(state, data);
}

void reference_count_rows(benchmark::State& state, BenchContent content) {
  const RowData data = row_data(content);
  for (auto _ : state) {
    std::size_t size = 0;
    for (std::size_t r = 0; r < ROWS; ++r) size += reference_rle_packed_size(&data.raw[r * ROW_BYTES], ROW_BYTES);
    benchmark::DoNotOptimize(size);
  }
  report(state, data);
}

void reference_decode_rows(benchmark::State& state, BenchContent content) {
  RowData data = row_data(content);
  for (auto _ : state) {
    std::size_t in = 0;
    for (std::size_t r = 0; r < ROWS; ++r) {
      in += reference_rle_decode(&data.packed[in], data.packed.size() - in, &data.target[r * ROW_BYTES], ROW_BYTES);
    }
    benchmark::DoNotOptimize(in);
    benchmark::ClobberMemory();
  }
  report(state, data);
}

// The yardsticks: the same bytes copied in one memcpy, and row by row.
void memcpy_all(benchmark::State& state, BenchContent content) {
  RowData data = row_data(content);
  for (auto _ : state) {
    std::memcpy(data.target.data(), data.raw.data(), DATA_BYTES);
    benchmark::ClobberMemory();
  }
  report(state, data);
}

void memcpy_rows(benchmark::State& state, BenchContent content) {
  RowData data = row_data(content);
  for (auto _ : state) {
    for (std::size_t r = 0; r < ROWS; ++r)
      std::memcpy(&data.target[r * ROW_BYTES], &data.raw[r * ROW_BYTES], ROW_BYTES);
    benchmark::ClobberMemory();
  }
  report(state, data);
}

// The smallest mode's work on memory: four counting trials and the real write.
void write_smallest(benchmark::State& state, BenchContent content) {
  RowData data = row_data(content);
  for (auto _ : state) {
    count_only = 1;
    for (std::int16_t pixels = 0; pixels <= 1; ++pixels) {
      for (std::int16_t mask = 0; mask <= 1; ++mask) {
        byte_count = 0;
        ArtOutputStream discard{nullptr, 0, 0, false};
        write_art_picture(discard, pixels, mask);
        benchmark::DoNotOptimize(byte_count);
      }
    }
    count_only = 0;
    ArtOutputStream file{data.target.data(), data.target.size(), 0, false};
    write_art_picture(file, 1, 1);
    benchmark::DoNotOptimize(file.size);
    benchmark::ClobberMemory();
  }
  report(state, data);
}

#define CODEC_BENCHMARK(routine)                          \
  BENCHMARK_CAPTURE(routine, picture_like, PICTURE_LIKE); \
  BENCHMARK_CAPTURE(routine, random_bytes, RANDOM_BYTES); \
  BENCHMARK_CAPTURE(routine, flat_colour, FLAT_COLOUR)

CODEC_BENCHMARK(encode_rows);
CODEC_BENCHMARK(count_rows);
CODEC_BENCHMARK(decode_rows);
CODEC_BENCHMARK(write_raw_rows);
CODEC_BENCHMARK(read_raw_rows);
CODEC_BENCHMARK(reference_encode_rows);
CODEC_BENCHMARK(reference_count_rows);
CODEC_BENCHMARK(reference_decode_rows);
CODEC_BENCHMARK(memcpy_all);
CODEC_BENCHMARK(memcpy_rows);
CODEC_BENCHMARK(write_smallest);

}  // namespace

BENCHMARK_MAIN();
