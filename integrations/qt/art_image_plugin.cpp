/*
 * Implements a Qt image handler and plugin for the "art" format on top of the artfile C API.
 * Reading peeks the header without consuming it, reads at most ARTFILE_MAX_FILE_BYTES, and decodes
 * into RGBA8888 when the header reports a mask, else into Indexed8 with the widened palette.
 * Writing fills an artfile_picture, either from an Indexed8 image's own indexes or by mapping an
 * RGBA copy onto a palette built from its colours. It then encodes into a buffer of
 * ARTFILE_MAX_FILE_BYTES and writes only the encoded length. canRead and option peek the header
 * again on each call, so repeated queries leave the device position where it was.
 */
#include "art_image_plugin.hpp"

#include <artfile.h>

#include <QImage>
#include <QSize>
#include <QVariant>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Lets Picture own an artfile_picture, so each early return in the helpers below frees it through
// artfile_picture_free.
struct PictureDeleter {
  void operator()(artfile_picture* picture) const { artfile_picture_free(picture); }
};
using Picture = std::unique_ptr<artfile_picture, PictureDeleter>;

// Zeroes the header and records its size in struct_size before the library fills it; peek leaves
// the bytes in place for the read that follows.
artfile_status read_header(QIODevice* device, artfile_header& header) {
  header = artfile_header{};
  header.struct_size = sizeof header;
  const QByteArray start = device->peek(ARTFILE_HEADER_BYTES);
  return artfile_read_header(reinterpret_cast<const uint8_t*>(start.constData()), static_cast<size_t>(start.size()),
                             &header);
}

// A picture without a mask plane: its indexes and its palette widened as the library widens it.
bool read_indexed(const QByteArray& bytes, const artfile_header& header, QImage& image) {
  // Allocated at the header's size and freed by Picture on every return, failed decodes included.
  Picture picture(artfile_picture_new(header.width, header.height));
  if (!picture) return false;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
  if (artfile_decode(data, static_cast<size_t>(bytes.size()), picture.get(), nullptr) != ARTFILE_OK) return false;
  QImage indexed(header.width, header.height, QImage::Format_Indexed8);
  if (indexed.isNull()) return false;
  QList<QRgb> colours(ARTFILE_PALETTE_ENTRIES);
  // Each entry's three components go through artfile_widen_component, so the Indexed8 colour table
  // holds the library's widened colours.
  for (int entry = 0; entry < ARTFILE_PALETTE_ENTRIES; ++entry) {
    const uint8_t* rgb = picture->palette[entry];
    colours[entry] =
        qRgb(artfile_widen_component(rgb[0]), artfile_widen_component(rgb[1]), artfile_widen_component(rgb[2]));
  }
  indexed.setColorTable(colours);
  // Copied row by row because QImage scanlines are padded to 32-bit boundaries while
  // picture->pixels packs width bytes per row; e.g. a 5-pixel-wide image has 8-byte scanlines but
  // 5-byte rows in pixels.
  for (int y = 0; y < header.height; ++y) {
    std::copy_n(picture->pixels + static_cast<std::ptrdiff_t>(y) * header.width, header.width, indexed.scanLine(y));
  }
  image = indexed;
  return true;
}

// Decodes straight into the QImage buffer, passing bytesPerLine as the row stride and sizeInBytes
// as the capacity.
bool read_rgba(const QByteArray& bytes, const artfile_header& header, QImage& image) {
  QImage rgba(header.width, header.height, QImage::Format_RGBA8888);
  if (rgba.isNull()) return false;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
  const artfile_status status =
      artfile_decode_pixels(data, static_cast<size_t>(bytes.size()), ARTFILE_RGBA8, rgba.bits(),
                            static_cast<size_t>(rgba.bytesPerLine()), static_cast<size_t>(rgba.sizeInBytes()));
  if (status != ARTFILE_OK) return false;
  // *image is assigned only on success; on failure the caller's image is left untouched.
  image = rgba;
  return true;
}

// An indexed image keeps its indexes; its colours become the palette (each component >> 2), and
// pixels of an entry with alpha 0 are transparent.
bool fill_from_indexed(const QImage& image, artfile_picture& picture) {
  const QList<QRgb> table = image.colorTable();
  // An Indexed8 image with no colour table is refused rather than written with an empty palette.
  if (table.isEmpty()) return false;
  // Zero-filled to ARTFILE_PALETTE_ENTRIES; only the first table.size() entries are set, and that
  // count is what the library is told.
  uint8_t colours[ARTFILE_PALETTE_ENTRIES][3] = {};
  for (qsizetype entry = 0; entry < table.size(); ++entry) {
    colours[entry][0] = static_cast<uint8_t>(qRed(table[entry]));
    colours[entry][1] = static_cast<uint8_t>(qGreen(table[entry]));
    colours[entry][2] = static_cast<uint8_t>(qBlue(table[entry]));
  }
  artfile_reference reference{};
  reference.struct_size = sizeof reference;
  if (artfile_reference_from_colours(colours, static_cast<uint32_t>(table.size()), &reference) != ARTFILE_OK)
    return false;
  // Copies sizeof picture.palette bytes, the whole palette array, from the reference the library
  // built.
  std::copy_n(&reference.palette[0][0], sizeof picture.palette, &picture.palette[0][0]);
  for (int y = 0; y < image.height(); ++y) {
    const uchar* row = image.constScanLine(y);
    for (int x = 0; x < image.width(); ++x) {
      // Offset into the packed row-major planes, one byte per pixel.
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * image.width() + x;
      // An index past the colour table fails the whole write; e.g. index 3 with a 3-entry table.
      if (row[x] >= table.size()) return false;
      picture.pixels[at] = row[x];
      picture.mask[at] = qAlpha(table[row[x]]) == 0 ? 0 : 1;
      // has_mask_plane is raised only when some pixel is transparent, so a wholly opaque indexed
      // image is written without a mask plane.
      if (picture.mask[at] == 0) picture.has_mask_plane = 1;
    }
  }
  return true;
}

// The distinct colours of the image's opaque pixels, in ascending order of 0xRRGGBB, when there
// are at most 256 and each lies on the 6-bit grid; else empty.
std::vector<QRgb> grid_palette(const QImage& rgba) {
  // Pixels with alpha 0 are skipped, so their colours never count toward the palette.
  std::vector<QRgb> colours;
  for (int y = 0; y < rgba.height(); ++y) {
    const uchar* row = rgba.constScanLine(y);
    for (int x = 0; x < rgba.width(); ++x) {
      // RGBA8888 stores four bytes per pixel in R, G, B, A order, so byte 3 is alpha.
      const uchar* pixel = row + static_cast<std::ptrdiff_t>(x) * 4;
      if (pixel[3] != 0) colours.push_back(qRgb(pixel[0], pixel[1], pixel[2]));
    }
  }
  // qRgb sets alpha to 255 in every value, so sorting the QRgb values orders them by 0xRRGGBB.
  std::sort(colours.begin(), colours.end());
  colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
  // A component is on the grid when dropping its two low bits and widening the result gives the
  // same component back.
  const auto on_grid = [](int component) {
    return artfile_widen_component(static_cast<uint8_t>(component >> 2)) == component;
  };
  const bool fits =
      colours.size() <= ARTFILE_PALETTE_ENTRIES && std::all_of(colours.begin(), colours.end(), [&](QRgb colour) {
        return on_grid(qRed(colour)) && on_grid(qGreen(colour)) && on_grid(qBlue(colour));
      });
  // An empty result means either that no pixel is opaque or that the colours did not fit; the
  // caller cannot tell these apart.
  return fits ? colours : std::vector<QRgb>{};
}

// Any other image: its own colours as the palette when they fit, alpha 0 as mask 0.
bool fill_from_colours(const QImage& image, artfile_picture& picture) {
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  std::vector<QRgb> colours = grid_palette(rgba);
  // It also covers the not-fitting case: the reference then holds black alone, and the write
  // succeeds only if mapping accepts every pixel against it.
  if (colours.empty()) colours.push_back(qRgb(0, 0, 0));  // a wholly transparent image
  uint8_t table[ARTFILE_PALETTE_ENTRIES][3] = {};
  for (std::size_t entry = 0; entry < colours.size(); ++entry) {
    table[entry][0] = static_cast<uint8_t>(qRed(colours[entry]));
    table[entry][1] = static_cast<uint8_t>(qGreen(colours[entry]));
    table[entry][2] = static_cast<uint8_t>(qBlue(colours[entry]));
  }
  artfile_reference reference{};
  reference.struct_size = sizeof reference;
  if (artfile_reference_from_colours(table, static_cast<uint32_t>(colours.size()), &reference) != ARTFILE_OK)
    return false;
  // Packs rows of width*4 bytes into one contiguous buffer, since source carries no row stride.
  std::vector<uint8_t> samples(static_cast<std::size_t>(rgba.width()) * static_cast<std::size_t>(rgba.height()) * 4);
  for (int y = 0; y < rgba.height(); ++y) {
    std::copy_n(rgba.constScanLine(y), rgba.width() * 4,
                samples.begin() + static_cast<std::ptrdiff_t>(y) * rgba.width() * 4);
  }
  artfile_rgba_image source{};
  source.struct_size = sizeof source;
  source.width = rgba.width();
  source.height = rgba.height();
  source.depth = 8;
  source.samples = samples.data();
  artfile_map_report report{};
  report.struct_size = sizeof report;
  const artfile_status status = artfile_map_colours(&source, &reference, ARTFILE_MAP_ALPHA_MASK, &picture, &report);
  // Only ARTFILE_OUTSIDE_PALETTE produces a warning; any other failing status returns false
  // silently.
  if (status == ARTFILE_OUTSIDE_PALETTE) {
    qWarning(
        "pixconv-art: the image has more than 256 colours, or colours off the 6-bit grid (first at %d,%d); "
        "save it as an indexed image, or convert it with artkit frompng --palette REFERENCE.art",
        report.first[0].x, report.first[0].y);
  }
  return status == ARTFILE_OK;
}

}  // namespace

// The picture is allocated before the isNull check; Picture frees it on either path. Only
// Format_Indexed8 keeps its indexes; every other format goes through colour mapping.
bool ArtImageHandler::write(const QImage& image) {
  Picture picture(artfile_picture_new(image.width(), image.height()));
  if (!picture || image.isNull()) return false;
  const bool filled = image.format() == QImage::Format_Indexed8 ? fill_from_indexed(image, *picture)
                                                                : fill_from_colours(image, *picture);
  if (!filled) return false;
  // The buffer has room for the longest file; artfile_encode reports the real length in size, and
  // only that many bytes are written. The call succeeds only if the device accepts all of them.
  QByteArray bytes(ARTFILE_MAX_FILE_BYTES, Qt::Uninitialized);
  size_t size = 0;
  if (artfile_encode(picture.get(), nullptr, reinterpret_cast<uint8_t*>(bytes.data()),
                     static_cast<size_t>(bytes.size()), &size) != ARTFILE_OK) {
    return false;
  }
  return device()->write(bytes.constData(), static_cast<qint64>(size)) == static_cast<qint64>(size);
}

bool ArtImageHandler::canRead(QIODevice* device) {
  if (device == nullptr) return false;
  artfile_header header;
  // The header must parse and its settled field must be nonzero.
  return read_header(device, header) == ARTFILE_OK && header.settled != 0;
}

bool ArtImageHandler::canRead() const {
  if (!canRead(device())) return false;
  // On success, also sets the handler's format to "art".
  setFormat("art");
  return true;
}

bool ArtImageHandler::read(QImage* image) {
  artfile_header header;
  // A zero width or height is refused before anything is allocated or read.
  if (read_header(device(), header) != ARTFILE_OK || header.width == 0 || header.height == 0) return false;
  // No decode reads past ARTFILE_MAX_FILE_BYTES: the rest of the file is left unread.
  const QByteArray bytes = device()->read(ARTFILE_MAX_FILE_BYTES);
  // has_mask selects the output format, matching what option reports for ImageFormat.
  return header.has_mask != 0 ? read_rgba(bytes, header, *image) : read_indexed(bytes, header, *image);
}

bool ArtImageHandler::supportsOption(ImageOption option) const { return option == Size || option == ImageFormat; }

QVariant ArtImageHandler::option(ImageOption option) const {
  artfile_header header;
  // With no device or an unreadable header, every option yields an invalid QVariant.
  if (device() == nullptr || read_header(device(), header) != ARTFILE_OK) return {};
  if (option == Size) return QSize(header.width, header.height);
  if (option == ImageFormat) return header.has_mask != 0 ? QImage::Format_RGBA8888 : QImage::Format_Indexed8;
  return {};
}

// An explicit "art" format claims both capabilities without looking at the device. With no format,
// reading is claimed only when the content passes canRead, and writing whenever the device is
// writable.
QImageIOPlugin::Capabilities ArtImagePlugin::capabilities(QIODevice* device, const QByteArray& format) const {
  if (format == "art") return {CanRead | CanWrite};
  if (!format.isEmpty() || device == nullptr || !device->isOpen()) return {};
  Capabilities capabilities;
  if (device->isReadable() && ArtImageHandler::canRead(device)) capabilities |= CanRead;
  if (device->isWritable()) capabilities |= CanWrite;
  return capabilities;
}

QImageIOHandler* ArtImagePlugin::create(QIODevice* device, const QByteArray& format) const {
  auto* handler = new ArtImageHandler;
  handler->setDevice(device);
  handler->setFormat(format);
  return handler;
}
