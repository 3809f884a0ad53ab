/* A gdk-pixbuf loader for .ART paletted pictures, on the shared artfile library. Incremental: the
   size callback fires as soon as the header is in; the rest of the file is kept, in a buffer grown
   as it comes, up to the longest file a picture can have, and decoded when the data ends straight
   into a fresh pixbuf, which the prepared and updated callbacks then hand over whole (no rows come
   earlier, so the pixbuf is never cleared first). A picture with a mask plane is RGBA (mask 0
   transparent), one without it RGB. At the size the caller asks
   for in the size callback, the picture is scaled here, by the rule artkit topng --size follows
   (areas averaged; gdk-pixbuf would otherwise scale it bilinearly). */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <artfile.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <string.h>

#include "conversions/thumbnail.h"

typedef struct {
  GdkPixbufModuleSizeFunc size_func;
  GdkPixbufModulePreparedFunc prepared_func;
  GdkPixbufModuleUpdatedFunc updated_func;
  gpointer user_data;
  guint8* bytes; /* at most ARTFILE_MAX_FILE_BYTES, what a decode reads; later bytes are dropped */
  size_t size;
  size_t capacity;
  artfile_header header;
  gboolean header_done;
  int width; /* the size the caller asked for; 0 when it declined the picture */
  int height;
} art_context;

static void set_error(GError** error, int code, const char* what, artfile_status status) {
  g_set_error(error, GDK_PIXBUF_ERROR, code, "%s: %s", what, artfile_status_text(status));
}

static void set_no_memory(GError** error) {
  g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory");
}

static gpointer begin_load(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                           GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError** error) {
  art_context* context = g_try_new0(art_context, 1);
  if (context == NULL) {
    set_no_memory(error);
    return NULL;
  }
  context->size_func = size_func;
  context->prepared_func = prepared_func;
  context->updated_func = updated_func;
  context->user_data = user_data;
  context->header.struct_size = sizeof context->header;
  return context;
}

static void free_context(art_context* context) {
  g_free(context->bytes);
  g_free(context);
}

/* Once the header is settled, or the data has ended (`final`): refuses what is no picture and tells the caller the
   size (it may decline the picture by setting 0). */
static gboolean take_header(art_context* context, gboolean final, GError** error) {
  artfile_status status = artfile_read_header(context->bytes, context->size, &context->header);
  if (!context->header.settled && !final) return TRUE;
  context->header_done = TRUE;
  if (status != ARTFILE_OK) {
    set_error(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "Not a .ART picture", status);
    return FALSE;
  }
  int width = context->header.width;
  int height = context->header.height;
  if (width == 0 || height == 0) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "The .ART picture has no pixels");
    return FALSE;
  }
  if (context->size_func != NULL) context->size_func(&width, &height, context->user_data);
  gboolean declined = width <= 0 || height <= 0;  // the data is then taken and dropped
  context->width = declined ? 0 : width;
  context->height = declined ? 0 : height;
  return TRUE;
}

/* Room for `taken` more bytes: the buffer doubled at least, so that small chunks cost few copies. */
static gboolean make_room(art_context* context, size_t taken, GError** error) {
  size_t needed = context->size + taken;
  if (needed <= context->capacity) return TRUE;
  size_t capacity = MAX(needed, 2 * context->capacity);
  capacity = MIN(capacity, (size_t)ARTFILE_MAX_FILE_BYTES);
  guint8* bytes = g_try_realloc(context->bytes, capacity);
  if (bytes == NULL) {
    set_no_memory(error);
    return FALSE;
  }
  context->bytes = bytes;
  context->capacity = capacity;
  return TRUE;
}

static gboolean load_increment(gpointer data, const guchar* buffer, guint size, GError** error) {
  art_context* context = data;
  size_t room = ARTFILE_MAX_FILE_BYTES - context->size;
  size_t taken = size < room ? size : room;
  if (!make_room(context, taken, error)) return FALSE;
  if (taken != 0) memcpy(context->bytes + context->size, buffer, taken);
  context->size += taken;
  if (!context->header_done) return take_header(context, FALSE, error);
  return TRUE;
}

/* The picture at the caller's size: its colours decoded, then scaled into the pixbuf. */
static gboolean decode_scaled(art_context* context, GdkPixbuf* pixbuf, GError** error) {
  int width = context->header.width;
  int height = context->header.height;
  size_t stride = 4 * (size_t)width;
  guint8* rgba = g_try_malloc(stride * (size_t)height);
  if (rgba == NULL) {
    set_no_memory(error);
    return FALSE;
  }
  artfile_status status =
      artfile_decode_pixels(context->bytes, context->size, ARTFILE_RGBA8, rgba, stride, stride * (size_t)height);
  gboolean scaled = status == ARTFILE_OK &&
                    pixconv_scale_rgba(rgba, width, height, gdk_pixbuf_get_pixels(pixbuf), gdk_pixbuf_get_width(pixbuf),
                                       gdk_pixbuf_get_height(pixbuf), (size_t)gdk_pixbuf_get_rowstride(pixbuf),
                                       gdk_pixbuf_get_n_channels(pixbuf)) != 0;
  g_free(rgba);
  if (status != ARTFILE_OK) {
    set_error(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "Cannot decode the .ART picture", status);
  } else if (!scaled) {
    set_no_memory(error);
  }
  return scaled;
}

/* The picture at its own size, decoded straight into the pixbuf. */
static gboolean decode(art_context* context, GdkPixbuf* pixbuf, GError** error) {
  uint32_t format = gdk_pixbuf_get_has_alpha(pixbuf) ? ARTFILE_RGBA8 : ARTFILE_RGB8;
  artfile_status status =
      artfile_decode_pixels(context->bytes, context->size, format, gdk_pixbuf_get_pixels(pixbuf),
                            (size_t)gdk_pixbuf_get_rowstride(pixbuf), gdk_pixbuf_get_byte_length(pixbuf));
  if (status != ARTFILE_OK) set_error(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "Cannot decode the .ART picture", status);
  return status == ARTFILE_OK;
}

/* The picture at the caller's size, decoded into a new pixbuf handed over whole. */
static gboolean deliver(art_context* context, GError** error) {
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new(GDK_COLORSPACE_RGB, context->header.has_mask != 0, 8, context->width, context->height);
  if (pixbuf == NULL) {
    set_no_memory(error);
    return FALSE;
  }
  gboolean own_size = context->width == context->header.width && context->height == context->header.height;
  gboolean done = own_size ? decode(context, pixbuf, error) : decode_scaled(context, pixbuf, error);
  if (done && context->prepared_func != NULL) context->prepared_func(pixbuf, NULL, context->user_data);
  if (done && context->updated_func != NULL) {
    context->updated_func(pixbuf, 0, 0, context->width, context->height, context->user_data);
  }
  g_object_unref(pixbuf);
  return done;
}

static gboolean stop_load(gpointer data, GError** error) {
  art_context* context = data;
  gboolean done = context->header_done || take_header(context, TRUE, error);
  if (done && context->width != 0) done = deliver(context, error);
  free_context(context);
  return done;
}

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->begin_load = begin_load;
  module->stop_load = stop_load;
  module->load_increment = load_increment;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
  /* Where the system types files by their content (shared-mime-info), the MIME type decides; this
     pattern serves where it does not, weakly: '{' alone. */
  static GdkPixbufModulePattern signature[] = {{"{", " ", 50}, {NULL, NULL, 0}};
  static gchar* mime_types[] = {"image/x-pixconv-art", NULL};
  static gchar* extensions[] = {"art", NULL};
  info->name = "pixconv-art";
  info->signature = signature;
  info->description = ".ART paletted picture";
  info->mime_types = mime_types;
  info->extensions = extensions;
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
}
