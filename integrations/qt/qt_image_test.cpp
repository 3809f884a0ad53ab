// Reads and writes .ART pictures through Qt's image I/O as a program does, with the plugin found
// through QT_PLUGIN_PATH, in a plain QCoreApplication (no display):
//   qt_image_test same ART PNG    the picture's pixels equal the PNG's (artkit topng --rgba), in the
//                                 format its mask plane asks for (RGBA8888 or Indexed8); at most
//                                 ARTFILE_MAX_FILE_BYTES read
//   qt_image_test content FILE    the format is found by content (FILE has no suffix)
//   qt_image_test refuse FILE     no image, and an error
//   qt_image_test write ART OUT   the picture saved to OUT.art reads back with the same pixels
//   qt_image_test off_grid OUT    an image with a colour off the 6-bit grid is not written
//   qt_image_test indexed_alpha OUT  an indexed image keeps its indexes, alpha 0 as mask 0
// Exits 0 when all holds, 1 with a message otherwise.
#include <artfile.h>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <cstdio>
#include <cstring>

namespace {

int fail(const char* what, const QString& name) {
  std::fprintf(stderr, "FAIL: %s: %s\n", qPrintable(name), what);
  return 1;
}

// Equal colours where both are opaque, equal alpha everywhere (a transparent pixel's colour is
// not part of the picture).
bool same_pixels(const QImage& a, const QImage& b) {
  const QImage x = a.convertToFormat(QImage::Format_RGBA8888);
  const QImage y = b.convertToFormat(QImage::Format_RGBA8888);
  if (x.size() != y.size()) return false;
  for (int row = 0; row < x.height(); ++row) {
    for (int column = 0; column < x.width(); ++column) {
      const QRgb p = x.pixel(column, row);
      const QRgb q = y.pixel(column, row);
      if (qAlpha(p) != qAlpha(q) || (qAlpha(p) != 0 && p != q)) return false;
    }
  }
  return true;
}

int same(const QString& art, const QString& png) {
  QFile file(art);
  if (!file.open(QIODevice::ReadOnly)) return fail("cannot open", art);
  QImageReader reader(&file, "art");
  const QImage got = reader.read();
  if (got.isNull()) return fail(qPrintable("does not read: " + reader.errorString()), art);
  if (file.pos() > ARTFILE_MAX_FILE_BYTES) return fail("read past the longest file a picture has", art);
  const QImage want(png);
  if (want.isNull()) return fail("reference does not read", png);
  file.seek(1);
  char has_mask = 0;
  file.getChar(&has_mask);
  if (got.format() != (has_mask != 0 ? QImage::Format_RGBA8888 : QImage::Format_Indexed8)) {
    return fail("read in the wrong format", art);
  }
  if (got.convertToFormat(QImage::Format_RGBA8888) != want.convertToFormat(QImage::Format_RGBA8888)) {
    return fail("pixels differ", art);
  }
  return 0;
}

int content(const QString& name) {
  QImageReader reader(name);
  if (reader.format() != "art") return fail(qPrintable("found as " + QString(reader.format())), name);
  if (reader.read().isNull()) return fail("does not read", name);
  return 0;
}

int refuse(const QString& name) {
  QImageReader reader(name, "art");
  if (!reader.read().isNull()) return fail("reads, yet should not", name);
  if (reader.error() == QImageReader::UnknownError && reader.errorString().isEmpty()) return fail("no error", name);
  QImageReader by_suffix(name);
  if (!by_suffix.read().isNull()) return fail("reads by suffix, yet should not", name);
  return 0;
}

int write(const QString& art, const QString& out) {
  const QImage picture = QImageReader(art, "art").read();
  if (picture.isNull()) return fail("does not read", art);
  QImageWriter writer(out, "art");
  if (!writer.write(picture)) return fail(qPrintable("is not written: " + writer.errorString()), out);
  const QImage back = QImageReader(out, "art").read();
  // A picture read as RGBA without a transparent pixel comes back without a mask plane, indexed.
  if (!same_pixels(back, picture)) return fail("reads back with other pixels", out);
  return 0;
}

// An indexed image keeps its indexes; an entry with alpha 0 makes its pixels transparent.
int indexed_alpha(const QString& out) {
  QImage image(3, 1, QImage::Format_Indexed8);
  image.setColorTable({qRgb(0, 0, 0), qRgba(255, 0, 0, 0), qRgb(0x41, 0x82, 0xc3)});
  const uchar indexes[] = {2, 1, 0};
  std::memcpy(image.scanLine(0), indexes, sizeof indexes);
  QImageWriter writer(out, "art");
  if (!writer.write(image)) return fail(qPrintable("is not written: " + writer.errorString()), out);
  const QImage back = QImageReader(out, "art").read();
  if (back.format() != QImage::Format_RGBA8888) return fail("has no mask plane", out);
  const QRgb want[] = {qRgb(0x41, 0x82, 0xc3), qRgba(0xff, 0, 0, 0), qRgb(0, 0, 0)};
  for (int x = 0; x < 3; ++x) {
    if (back.pixel(x, 0) != want[x]) return fail("reads back with other pixels", out);
  }
  return 0;
}

int off_grid(const QString& out) {
  QImage image(2, 1, QImage::Format_RGB32);
  image.setPixel(0, 0, qRgb(0, 0, 0));
  image.setPixel(1, 0, qRgb(1, 0, 0));  // 1 is no (c << 2) | (c >> 4)
  QImageWriter writer(out, "art");
  if (writer.write(image)) return fail("written, yet a colour is off the grid", out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const QCoreApplication application(argc, argv);
  const QStringList arguments = QCoreApplication::arguments();
  const QString mode = arguments.value(1);
  if (arguments.size() == 4 && mode == "same") return same(arguments[2], arguments[3]);
  if (arguments.size() == 3 && mode == "content") return content(arguments[2]);
  if (arguments.size() == 3 && mode == "refuse") return refuse(arguments[2]);
  if (arguments.size() == 4 && mode == "write") return write(arguments[2], arguments[3]);
  if (arguments.size() == 3 && mode == "off_grid") return off_grid(arguments[2]);
  if (arguments.size() == 3 && mode == "indexed_alpha") return indexed_alpha(arguments[2]);
  std::fprintf(stderr,
               "usage: qt_image_test same ART PNG | content FILE | refuse FILE | write ART OUT | off_grid OUT | "
               "indexed_alpha OUT\n");
  return 2;
}
