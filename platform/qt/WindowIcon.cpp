/*
 * Decodes the embedded icon file into one image per width, keeping the one with the greatest
 * decoded depth, and builds the window's icon from the 16 and 32 pixel images.
 */
#include "platform/qt/WindowIcon.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QPixmap>

#include <algorithm>
#include <map>

#include "platform/qt/IconData.h"

namespace tarvik::qt {

std::vector<QImage> IconImages() {
  QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(IconFileBytes()),
                                             static_cast<qsizetype>(IconFileSize()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "ico");
  std::map<int, QImage, std::greater<>> best;  // by width
  // A reported count of 0 still gets one attempt at image 0.
  for (int i = 0; i < std::max(reader.imageCount(), 1); ++i) {
    if (!reader.jumpToImage(i)) {
      break;
    }
    QImage image = reader.read();
    if (image.isNull()) {
      continue;
    }
    QImage& kept = best[image.width()];
    // A new width starts as a null image, so its first picture always goes in; at equal depth the
    // earlier one stays.
    if (kept.isNull() || image.depth() > kept.depth()) {
      kept = image;
    }
  }
  std::vector<QImage> images;
  images.reserve(best.size());
  for (auto& entry : best) {
    images.push_back(std::move(entry.second));
  }
  return images;
}

QIcon WindowIcon() {
  QIcon icon;
  for (const QImage& image : IconImages()) {
    if (image.width() == 16 || image.width() == 32) {
      icon.addPixmap(QPixmap::fromImage(image));
    }
  }
  return icon;
}

}  // namespace tarvik::qt
