// Writes the images of icon 101 as <folder>/<n>x<n>/tarvik.png for the
// desktop's icon theme, so the installed icon is always the program's own.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QString>

#include <cstdio>

#include "platform/qt/WindowIcon.h"

int main(int argc, char** argv) {
  const QGuiApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: tarvik_icon_png <folder>\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  int written = 0;
  for (const QImage& image : tarvik::qt::IconImages()) {
    const QString size = QStringLiteral("%1x%2").arg(image.width()).arg(image.height());
    if (!QDir(folder).mkpath(size)) {
      return 1;
    }
    if (!image.convertToFormat(QImage::Format_ARGB32)
             .save(folder + QStringLiteral("/") + size + QStringLiteral("/tarvik.png"), "PNG")) {
      return 1;
    }
    ++written;
  }
  return written > 0 ? 0 : 1;
}
