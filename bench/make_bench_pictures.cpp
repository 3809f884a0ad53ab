// make_bench_pictures DIR: writes the picture-like 320 x 200 benchmark picture with its mask into
// DIR as picture_raw.art (both planes raw) and picture_packed.art (both planes packed).
#include <cstdio>
#include <string>

#include "art/art_writer.hpp"
#include "bench_picture.hpp"
#include "cli/front_end.hpp"
#include "picture/picture_store.hpp"

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fputs("usage: make_bench_pictures DIR\n", stderr);
    return 2;
  }
  if (!obtain_picture_planes()) return 1;
  draw_bench_picture(PICTURE_LIKE);
  const std::string dir = argv[1];
  error_count = 0;
  save_art_picture((dir + "/picture_raw.art").c_str(), 0, 0);
  save_art_picture((dir + "/picture_packed.art").c_str(), 1, 1);
  return error_count == 0 ? 0 : 1;
}
