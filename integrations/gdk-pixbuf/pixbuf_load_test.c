/* Loads .ART pictures through gdk-pixbuf as a program does, with the loader found through
   GDK_PIXBUF_MODULE_FILE and the type through XDG_DATA_HOME:
     pixbuf_load_test same ART PNG     the picture's pixels equal the PNG's (artkit topng --rgba),
                                       loaded from the file, by the loader's name from chunks of
                                       several sizes, and at a smaller size
     pixbuf_load_test scaled ART PNG   loaded at the PNG's size (from the file, and from chunks), the
                                       picture has the PNG's pixels (artkit topng --size): the
                                       loader scales by artkit's rule, not gdk-pixbuf's
     pixbuf_load_test halved FULL HALF HALF (RGBA) is FULL (RGBA) at half its size, each pixel the
                                       mean of a 2 x 2 block, colours weighted by alpha, rounded
     pixbuf_load_test header ART       the size is announced once the 8 header bytes are in
     pixbuf_load_test refuse FILE      an error, from the file and from the loader by name
     pixbuf_load_test size FILE W H    the image in FILE (a PNG, say) is W x H
   Exits 0 when all holds, 1 with a message otherwise. */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

static void fail(const char* what, const char* name, const char* detail) {
  fprintf(stderr, "FAIL: %s: %s%s%s\n", name, what, detail != NULL ? ": " : "", detail != NULL ? detail : "");
  ++failures;
}

/* The pixels of `got` (RGB or RGBA) against `want` (RGBA), alpha 255 where `got` has none. */
static void check_same(const GdkPixbuf* got, const GdkPixbuf* want, const char* how, const char* name) {
  int width = gdk_pixbuf_get_width(want);
  int height = gdk_pixbuf_get_height(want);
  if (gdk_pixbuf_get_width(got) != width || gdk_pixbuf_get_height(got) != height) {
    fail("size differs", name, how);
    return;
  }
  int got_channels = gdk_pixbuf_get_n_channels(got);
  const guint8* got_pixels = gdk_pixbuf_read_pixels(got);
  const guint8* want_pixels = gdk_pixbuf_read_pixels(want);
  for (int y = 0; y < height; ++y) {
    const guint8* got_row = got_pixels + (size_t)y * (size_t)gdk_pixbuf_get_rowstride(got);
    const guint8* want_row = want_pixels + (size_t)y * (size_t)gdk_pixbuf_get_rowstride(want);
    for (int x = 0; x < width; ++x) {
      const guint8* g = got_row + x * got_channels;
      const guint8* w = want_row + x * 4;
      guint8 alpha = got_channels == 4 ? g[3] : 255;
      if (memcmp(g, w, 3) != 0 || alpha != w[3]) {
        char where[64];
        snprintf(where, sizeof where, "%s, pixel %d,%d", how, x, y);
        fail("pixels differ", name, where);
        return;
      }
    }
  }
}

/* By the loader's name: which files are typed .ART by content is the file type's test. At width x
   height when both are positive, else at the picture's size. */
static GdkPixbuf* load_in_chunks(const gchar* bytes, gsize size, gsize chunk, int width, int height, GError** error) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("pixconv-art", error);
  if (loader == NULL) return NULL;
  if (width > 0 && height > 0) gdk_pixbuf_loader_set_size(loader, width, height);
  gboolean ok = TRUE;
  for (gsize at = 0; ok && at < size; at += chunk) {
    ok = gdk_pixbuf_loader_write(loader, (const guchar*)bytes + at, MIN(chunk, size - at), error);
  }
  ok = gdk_pixbuf_loader_close(loader, ok ? error : NULL) && ok;
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : NULL;
  if (pixbuf != NULL) g_object_ref(pixbuf);
  g_object_unref(loader);
  return pixbuf;
}

static int same(const char* art, const char* png) {
  GError* error = NULL;
  GdkPixbuf* want = gdk_pixbuf_new_from_file(png, &error);
  if (want == NULL) {
    fail("reference does not load", png, error->message);
    return 1;
  }
  GdkPixbuf* got = gdk_pixbuf_new_from_file(art, &error);
  if (got == NULL) {
    fail("does not load", art, error->message);
    g_clear_error(&error);
  } else {
    check_same(got, want, "from the file", art);
    g_object_unref(got);
  }
  gchar* bytes = NULL;
  gsize size = 0;
  if (!g_file_get_contents(art, &bytes, &size, &error)) return 1;
  static const gsize chunks[] = {1, 3, 776, 4096};
  for (size_t i = 0; i < G_N_ELEMENTS(chunks); ++i) {
    char how[64];
    snprintf(how, sizeof how, "in chunks of %zu bytes", chunks[i]);
    got = load_in_chunks(bytes, size, chunks[i], 0, 0, &error);
    if (got == NULL) {
      fail("does not load", art, error != NULL ? error->message : how);
      g_clear_error(&error);
      continue;
    }
    check_same(got, want, how, art);
    g_object_unref(got);
  }
  g_free(bytes);
  /* At a size that fits 16 x 16, the aspect kept: the larger side 16. */
  got = gdk_pixbuf_new_from_file_at_size(art, 16, 16, &error);
  int width = gdk_pixbuf_get_width(want);
  int height = gdk_pixbuf_get_height(want);
  if (got == NULL) {
    fail("does not load at 16 x 16", art, error->message);
    g_clear_error(&error);
  } else {
    int got_large = MAX(gdk_pixbuf_get_width(got), gdk_pixbuf_get_height(got));
    gboolean wider = gdk_pixbuf_get_width(got) >= gdk_pixbuf_get_height(got);
    if (got_large != 16 || wider != (width >= height)) fail("wrong size at 16 x 16", art, NULL);
    g_object_unref(got);
  }
  g_object_unref(want);
  return failures != 0;
}

static int scaled(const char* art, const char* png) {
  GError* error = NULL;
  GdkPixbuf* want = gdk_pixbuf_new_from_file(png, &error);
  if (want == NULL) {
    fail("reference does not load", png, error->message);
    return 1;
  }
  int width = gdk_pixbuf_get_width(want);
  int height = gdk_pixbuf_get_height(want);
  GdkPixbuf* got = gdk_pixbuf_new_from_file_at_scale(art, width, height, FALSE, &error);
  if (got == NULL) {
    fail("does not load at the PNG's size", art, error->message);
    g_clear_error(&error);
  } else {
    check_same(got, want, "from the file, scaled", art);
    g_object_unref(got);
  }
  gchar* bytes = NULL;
  gsize size = 0;
  if (g_file_get_contents(art, &bytes, &size, &error)) {
    got = load_in_chunks(bytes, size, 3, width, height, &error);
    if (got == NULL) {
      fail("does not load in chunks at the PNG's size", art, error != NULL ? error->message : NULL);
      g_clear_error(&error);
    } else {
      check_same(got, want, "in chunks of 3 bytes, scaled", art);
      g_object_unref(got);
    }
    g_free(bytes);
  }
  g_object_unref(want);
  return failures != 0;
}

static int halved(const char* full_png, const char* half_png) {
  GError* error = NULL;
  GdkPixbuf* full = gdk_pixbuf_new_from_file(full_png, &error);
  GdkPixbuf* half = full != NULL ? gdk_pixbuf_new_from_file(half_png, &error) : NULL;
  if (half == NULL || gdk_pixbuf_get_n_channels(full) != 4 || gdk_pixbuf_get_n_channels(half) != 4) {
    fail("does not load as RGBA", half == NULL && full != NULL ? half_png : full_png,
         error != NULL ? error->message : NULL);
    g_clear_error(&error);
    if (full != NULL) g_object_unref(full);
    if (half != NULL) g_object_unref(half);
    return 1;
  }
  int width = gdk_pixbuf_get_width(half);
  int height = gdk_pixbuf_get_height(half);
  if (gdk_pixbuf_get_width(full) != 2 * width || gdk_pixbuf_get_height(full) != 2 * height) {
    fail("is not half the size of", half_png, full_png);
  }
  int in_stride = gdk_pixbuf_get_rowstride(full);
  const guint8* in = gdk_pixbuf_read_pixels(full);
  const guint8* out = gdk_pixbuf_read_pixels(half);
  for (int y = 0; failures == 0 && y < height; ++y) {
    for (int x = 0; failures == 0 && x < width; ++x) {
      long alpha = 0;
      long colour[3] = {0, 0, 0};
      for (int i = 0; i < 4; ++i) {
        const guint8* p = in + (size_t)(2 * y + i / 2) * (size_t)in_stride + (size_t)(2 * x + i % 2) * 4;
        alpha += p[3];
        for (int c = 0; c < 3; ++c) colour[c] += (long)p[3] * p[c];
      }
      const guint8* got = out + (size_t)y * (size_t)gdk_pixbuf_get_rowstride(half) + (size_t)x * 4;
      guint8 want[4] = {0, 0, 0, (guint8)((2 * alpha + 4) / 8)};
      for (int c = 0; alpha != 0 && c < 3; ++c) want[c] = (guint8)((2 * colour[c] + alpha) / (2 * alpha));
      if (memcmp(got, want, 4) != 0) {
        char where[96];
        snprintf(where, sizeof where, "pixel %d,%d is %d,%d,%d,%d, not %d,%d,%d,%d", x, y, got[0], got[1], got[2],
                 got[3], want[0], want[1], want[2], want[3]);
        fail("is not the mean of 2 x 2 blocks", half_png, where);
      }
    }
  }
  g_object_unref(full);
  g_object_unref(half);
  return failures != 0;
}

static void count_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer calls) {
  (void)loader;
  (void)width;
  (void)height;
  ++*(int*)calls;
}

static int header(const char* art) {
  gchar* bytes = NULL;
  gsize size = 0;
  GError* error = NULL;
  if (!g_file_get_contents(art, &bytes, &size, &error) || size < 9) return 1;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("pixconv-art", &error);
  if (loader == NULL) {
    fail("no loader named pixconv-art", art, error->message);
    return 1;
  }
  int calls = 0;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(count_size_prepared), &calls);
  for (gsize at = 0; at < 9; ++at) {
    gdk_pixbuf_loader_write(loader, (const guchar*)bytes + at, 1, NULL);
    int want = at + 1 >= 8 ? 1 : 0;
    if (calls != want) {
      char detail[64];
      snprintf(detail, sizeof detail, "%d calls after %zu bytes", calls, (size_t)at + 1);
      fail("size-prepared out of time", art, detail);
      break;
    }
  }
  gdk_pixbuf_loader_close(loader, NULL);
  g_object_unref(loader);
  g_free(bytes);
  return failures != 0;
}

static int refuse(const char* file) {
  GError* error = NULL;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file, &error);
  if (pixbuf != NULL) {
    fail("loads, yet should not", file, NULL);
    g_object_unref(pixbuf);
  }
  g_clear_error(&error);
  gchar* bytes = NULL;
  gsize size = 0;
  if (!g_file_get_contents(file, &bytes, &size, &error)) return 1;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("pixconv-art", &error);
  if (loader != NULL) {
    /* A failed write closes the loader with its error; a later close has nothing to say. */
    gboolean ok = gdk_pixbuf_loader_write(loader, (const guchar*)bytes, size, &error);
    ok = gdk_pixbuf_loader_close(loader, ok ? &error : NULL) && ok;
    if (ok || error == NULL) fail("the .ART loader takes it, or fails without an error", file, NULL);
    g_object_unref(loader);
  }
  g_clear_error(&error);
  g_free(bytes);
  return failures != 0;
}

static int size(const char* file, const char* width, const char* height) {
  int want_width = atoi(width);
  int want_height = atoi(height);
  GError* error = NULL;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file, &error);
  if (pixbuf == NULL) {
    fail("does not load", file, error->message);
    return 1;
  }
  if (gdk_pixbuf_get_width(pixbuf) != want_width || gdk_pixbuf_get_height(pixbuf) != want_height) {
    char detail[64];
    snprintf(detail, sizeof detail, "%d x %d", gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
    fail("wrong size", file, detail);
  }
  g_object_unref(pixbuf);
  return failures != 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "same") == 0) return same(argv[2], argv[3]);
  if (argc == 4 && strcmp(argv[1], "scaled") == 0) return scaled(argv[2], argv[3]);
  if (argc == 4 && strcmp(argv[1], "halved") == 0) return halved(argv[2], argv[3]);
  if (argc == 3 && strcmp(argv[1], "header") == 0) return header(argv[2]);
  if (argc == 3 && strcmp(argv[1], "refuse") == 0) return refuse(argv[2]);
  if (argc == 5 && strcmp(argv[1], "size") == 0) return size(argv[2], argv[3], argv[4]);
  fprintf(stderr,
          "usage: pixbuf_load_test same ART PNG | scaled ART PNG | halved FULL HALF | header ART | refuse FILE |"
          " size FILE W H\n");
  return 2;
}
