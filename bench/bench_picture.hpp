// The pictures the benchmarks work on, drawn into the picture store: a picture-like 320 x 200
// screen with a mask, random bytes, and one flat colour.
#pragma once

inline constexpr int BENCH_WIDTH = 320;
inline constexpr int BENCH_HEIGHT = 200;

enum BenchContent { PICTURE_LIKE, RANDOM_BYTES, FLAT_COLOUR };

// Fills width, height, both planes and the palette; the planes must have been obtained. Every
// kind has a mask plane with at least one 0, so both planes are written.
//   PICTURE_LIKE: a sky of colour bands above 0x80 with dithered seams, hills of flat colour,
//     houses (runs of mixed lengths), grass of short random runs, a sun; the mask is a large
//     rounded shape with the corners cut away, so its rows are a few long runs.
//   RANDOM_BYTES: every byte of both planes random, mask bytes included (0 among them).
//   FLAT_COLOUR: pixel plane one colour; mask all 0.
void draw_bench_picture(BenchContent content);
