/* art_example FILE [OUT]: reads an .ART picture's header with the artfile library, decodes the
   picture to RGBA and counts its transparent pixels, then decodes it and encodes it again, in the
   smallest form, to OUT when it is given. Prints "WIDTH x HEIGHT, N transparent". */
#include <artfile.h>
#include <stdio.h>
#include <stdlib.h>

/* Reads up to ARTFILE_MAX_FILE_BYTES of the file: a decode never reads more. */
static size_t read_start(const char* name, uint8_t* bytes) {
  FILE* file = fopen(name, "rb");
  if (file == NULL) return 0;
  size_t size = fread(bytes, 1, ARTFILE_MAX_FILE_BYTES, file);
  fclose(file);
  return size;
}

static artfile_status count_transparent(const uint8_t* bytes, size_t size, const artfile_header* header,
                                        long* transparent) {
  size_t stride = 4 * (size_t)header->width;
  size_t capacity = stride * (size_t)header->height;
  uint8_t* rgba = malloc(capacity + 1);
  if (rgba == NULL) return ARTFILE_NO_MEMORY;
  artfile_status status = artfile_decode_pixels(bytes, size, ARTFILE_RGBA8, rgba, stride, capacity);
  *transparent = 0;
  for (size_t i = 3; status == ARTFILE_OK && i < capacity; i += 4) *transparent += rgba[i] == 0;
  free(rgba);
  return status;
}

static artfile_status encode_again(const uint8_t* bytes, size_t size, const artfile_header* header,
                                   const char* out_name) {
  artfile_picture* picture = artfile_picture_new(header->width, header->height);
  uint8_t* out = malloc(ARTFILE_MAX_FILE_BYTES);
  artfile_status status = ARTFILE_NO_MEMORY;
  size_t out_size = 0;
  if (picture != NULL && out != NULL) status = artfile_decode(bytes, size, picture, NULL);
  /* No options: each plane in its smaller form, the mask plane kept as loaded. */
  if (status == ARTFILE_OK) status = artfile_encode(picture, NULL, out, ARTFILE_MAX_FILE_BYTES, &out_size);
  if (status == ARTFILE_OK) {
    FILE* file = fopen(out_name, "wb");
    int written = file != NULL && fwrite(out, 1, out_size, file) == out_size;
    if (file != NULL && fclose(file) != 0) written = 0;
    if (!written) {
      fprintf(stderr, "art_example: %s: cannot write\n", out_name);
      status = ARTFILE_BAD_ARGUMENT;
    }
  }
  free(out);
  artfile_picture_free(picture);
  return status;
}

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: art_example FILE [OUT]\n");
    return 2;
  }
  uint8_t* bytes = malloc(ARTFILE_MAX_FILE_BYTES);
  if (bytes == NULL) return 1;
  size_t size = read_start(argv[1], bytes);
  artfile_header header = {0};
  header.struct_size = sizeof header;
  artfile_status status = artfile_read_header(bytes, size, &header);
  long transparent = 0;
  if (status == ARTFILE_OK) status = count_transparent(bytes, size, &header, &transparent);
  if (status == ARTFILE_OK) printf("%d x %d, %ld transparent\n", (int)header.width, (int)header.height, transparent);
  if (status == ARTFILE_OK && argc == 3) status = encode_again(bytes, size, &header, argv[2]);
  if (status != ARTFILE_OK) fprintf(stderr, "art_example: %s: %s\n", argv[1], artfile_status_text(status));
  free(bytes);
  return status == ARTFILE_OK ? 0 : 1;
}
