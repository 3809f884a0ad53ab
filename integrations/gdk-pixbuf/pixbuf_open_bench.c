/* Opening pictures through gdk-pixbuf as a program does (gdk_pixbuf_new_from_file), the loaders
   found as gdk-pixbuf finds them (GDK_PIXBUF_MODULE_FILE): pixbuf_open_bench FILE... prints for
   each file "FILE MICROSECONDS", the median over 7 rounds of the mean of 50 loads. A benchmark
   for bench/integrations_open.sh, not a test. */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>
#include <stdlib.h>

enum { ROUNDS = 7, LOADS = 50 };

static int compare(const void* a, const void* b) {
  double x = *(const double*)a;
  double y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    double rounds[ROUNDS];
    for (int r = 0; r < ROUNDS; ++r) {
      gint64 start = g_get_monotonic_time();
      for (int l = 0; l < LOADS; ++l) {
        GError* error = NULL;
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(argv[i], &error);
        if (pixbuf == NULL) {
          fprintf(stderr, "%s: %s\n", argv[i], error->message);
          return 1;
        }
        g_object_unref(pixbuf);
      }
      rounds[r] = (double)(g_get_monotonic_time() - start) / LOADS;
    }
    qsort(rounds, ROUNDS, sizeof rounds[0], compare);
    printf("%s %.1f\n", argv[i], rounds[ROUNDS / 2]);
  }
  return 0;
}
