/* art_size FILE: prints the width and height of an .ART picture, read with the artfile library. */
#include <artfile.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: art_size FILE\n");
    return 2;
  }
  FILE* file = fopen(argv[1], "rb");
  if (file == NULL) {
    fprintf(stderr, "art_size: %s: %s\n", argv[1], artfile_status_text(ARTFILE_FILE_MISSING));
    return 1;
  }
  /* A decode never reads more than ARTFILE_MAX_FILE_BYTES. */
  uint8_t* bytes = malloc(ARTFILE_MAX_FILE_BYTES);
  artfile_picture* picture = artfile_picture_new();
  artfile_status status = ARTFILE_NO_MEMORY;
  if (bytes != NULL && picture != NULL) {
    size_t size = fread(bytes, 1, ARTFILE_MAX_FILE_BYTES, file);
    status = artfile_decode(bytes, size, picture);
  }
  fclose(file);
  if (status == ARTFILE_OK)
    printf("%d x %d\n", picture->width, picture->height);
  else
    fprintf(stderr, "art_size: %s: %s\n", argv[1], artfile_status_text(status));
  artfile_picture_free(picture);
  free(bytes);
  return status == ARTFILE_OK ? 0 : 1;
}
