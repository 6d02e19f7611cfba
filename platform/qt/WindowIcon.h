// Icon 101 for the Qt window and for the desktop's icon theme.
#pragma once

#include <QIcon>
#include <QImage>
#include <vector>

namespace tarvik::qt {

// The deepest-coloured image of each size in icon 101, largest first.
std::vector<QImage> IconImages();
// The window's icon: the 16 x 16 image as the small one, 32 x 32 as the big one.
QIcon WindowIcon();

}  // namespace tarvik::qt
