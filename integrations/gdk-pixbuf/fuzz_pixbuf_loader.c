/* The gdk-pixbuf loader's entry points as GdkPixbufLoader calls them, on any bytes fed in chunks:
   the first input byte gives the chunk size (1 to 64) and whether the size callback declines the
   picture or asks for it at half its size (scaled by the loader); the rest is the file. Every outcome must be a result
   or an error, never a fault, and the pixbuf handed over must hold the announced size. */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <stdint.h>
#include <stdlib.h>

void fill_vtable(GdkPixbufModule* module);
int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

typedef struct {
  gboolean decline;
  gboolean halve;
  int width;
  int height;
} fuzz_state;

static void size_prepared(gint* width, gint* height, gpointer data) {
  fuzz_state* state = data;
  if (state->decline) *width = 0;
  if (state->halve) {
    *width = (*width + 1) / 2;
    *height = (*height + 1) / 2;
  }
  state->width = *width;
  state->height = *height;
}

static void prepared(GdkPixbuf* pixbuf, GdkPixbufAnimation* animation, gpointer data) {
  (void)animation;
  const fuzz_state* state = data;
  if (gdk_pixbuf_get_width(pixbuf) != state->width || gdk_pixbuf_get_height(pixbuf) != state->height) abort();
}

static void updated(GdkPixbuf* pixbuf, int x, int y, int width, int height, gpointer data) {
  (void)data;
  if (x != 0 || y != 0 || width != gdk_pixbuf_get_width(pixbuf) || height != gdk_pixbuf_get_height(pixbuf)) abort();
  /* Every byte of the pixels is read, for the sanitizers to see. */
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  unsigned sum = 0;
  for (gsize i = 0; i < gdk_pixbuf_get_byte_length(pixbuf); ++i) sum += pixels[i];
  (void)sum;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz_state state = {(data[0] & 0x80) != 0, (data[0] & 0x40) != 0, -1, -1};
  const size_t chunk = (size_t)(data[0] & 0x3f) + 1;
  GdkPixbufModule module = {0};
  fill_vtable(&module);
  GError* error = NULL;
  gpointer context = module.begin_load(size_prepared, prepared, updated, &state, &error);
  if (context == NULL) abort();
  gboolean ok = TRUE;
  for (size_t at = 1; ok && at < size; at += chunk) {
    const size_t length = size - at < chunk ? size - at : chunk;
    ok = module.load_increment(context, data + at, (guint)length, &error);
  }
  if (!ok && error == NULL) abort();
  g_clear_error(&error);
  /* As GdkPixbufLoader does, the load is stopped after a failed increment too. */
  if (!module.stop_load(context, &error) && ok && error == NULL) abort();
  g_clear_error(&error);
  return 0;
}
