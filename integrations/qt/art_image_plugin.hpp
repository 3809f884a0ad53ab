// A Qt image format plugin for .ART paletted pictures, on the shared artfile library: the format
// "art", read by suffix or by content, and written.
#pragma once

#include <QImageIOHandler>
#include <QImageIOPlugin>

class ArtImageHandler : public QImageIOHandler {
 public:
  bool canRead() const override;
  bool read(QImage* image) override;
  bool write(const QImage& image) override;
  bool supportsOption(ImageOption option) const override;
  QVariant option(ImageOption option) const override;

  // Whether the device's next bytes start a picture that a decode takes, without consuming them.
  static bool canRead(QIODevice* device);
};

class ArtImagePlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "pixconv_art.json")

 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
  QImageIOHandler* create(QIODevice* device, const QByteArray& format = QByteArray()) const override;
};
