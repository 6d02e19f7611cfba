// Icon 101 (res/icon/tarvik.ico), compiled into the program.
#pragma once

#include <cstddef>

namespace tarvik::qt {

const unsigned char* IconFileBytes();
std::size_t IconFileSize();

}  // namespace tarvik::qt
