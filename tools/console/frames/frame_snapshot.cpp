#include "tools/console/frames/frame_snapshot.h"

#include <QImage>
#include <QImageWriter>
#include <QString>

#include "tools/console/frames/frame_registry.h"

namespace console_frames {

bool snapshot(const std::string& path) {
  image shown;
  if (!current_image(shown) || shown.width <= 0 || shown.height <= 0) return false;
  // The frame's pixels are 0xAARRGGBB words; the remote screen is opaque.
  const QImage picture(reinterpret_cast<const uchar*>(shown.pixels.data()), shown.width, shown.height,
                       shown.width * 4, QImage::Format_RGB32);
  QImageWriter writer(QString::fromStdString(path), "png");
  return writer.write(picture);
}

}  // namespace console_frames
