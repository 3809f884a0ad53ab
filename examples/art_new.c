/* art_new OUT: makes a 64 x 40 picture with the artfile library (a palette of 64 greys, each
   column one of them, and a transparent frame one pixel wide), encodes it with both planes
   packed and writes it to OUT. Prints the size written. */
#include <artfile.h>
#include <stdio.h>
#include <stdlib.h>

enum { WIDTH = 64, HEIGHT = 40 };

static void draw(artfile_picture* picture) {
  for (int entry = 0; entry < 64; ++entry) {
    for (int component = 0; component < 3; ++component) picture->palette[entry][component] = (uint8_t)entry;
  }
  for (int y = 0; y < HEIGHT; ++y) {
    for (int x = 0; x < WIDTH; ++x) {
      size_t at = (size_t)y * WIDTH + (size_t)x;
      picture->pixels[at] = (uint8_t)x;
      picture->mask[at] = x == 0 || y == 0 || x == WIDTH - 1 || y == HEIGHT - 1 ? 0 : 1;
    }
  }
}

static int write_file(const char* name, const uint8_t* bytes, size_t size) {
  FILE* file = fopen(name, "wb");
  int written = file != NULL && fwrite(bytes, 1, size, file) == size;
  if (file != NULL && fclose(file) != 0) written = 0;
  return written;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: art_new OUT\n");
    return 2;
  }
  artfile_picture* picture = artfile_picture_new(WIDTH, HEIGHT);
  uint8_t* out = malloc(ARTFILE_MAX_FILE_BYTES);
  artfile_status status = ARTFILE_NO_MEMORY;
  size_t size = 0;
  if (picture != NULL && out != NULL) {
    draw(picture);
    /* Both planes packed; the mask plane by pixconv's rule, so written here (some bytes are 0). */
    artfile_encode_options options = {0};
    options.struct_size = sizeof options;
    options.pixels_storage = ARTFILE_STORE_PACKED;
    options.mask_storage = ARTFILE_STORE_PACKED;
    options.mask_plane = ARTFILE_MASK_AUTO;
    status = artfile_encode(picture, &options, out, ARTFILE_MAX_FILE_BYTES, &size);
  }
  int result = 1;
  if (status != ARTFILE_OK) {
    fprintf(stderr, "art_new: %s\n", artfile_status_text(status));
  } else if (!write_file(argv[1], out, size)) {
    fprintf(stderr, "art_new: %s: cannot write\n", argv[1]);
  } else {
    printf("%zu bytes\n", size);
    result = 0;
  }
  free(out);
  artfile_picture_free(picture);
  return result;
}
