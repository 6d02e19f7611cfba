/*
 * Derives both paths by searching the text alone, without touching the file system.
 */
#include "platform/win32/TypeLibraryPath.h"

namespace tarvik::win32 {

std::wstring TypeLibraryFallbackPath(const std::wstring& modulePath) {
  const std::size_t lastBackslash = modulePath.rfind(L'\\');
  const std::size_t lastDot = modulePath.rfind(L'.');
  // A dot inside a folder name is no extension: in C:\v1.2\tarvik the dot at index 5 lies before
  // the backslash at 7.
  const bool hasExtension = lastDot != std::wstring::npos &&
                            (lastBackslash == std::wstring::npos || lastDot > lastBackslash);
  return (hasExtension ? modulePath.substr(0, lastDot) : modulePath) + L".tlb";
}

std::wstring HelpFolder(const std::wstring& path) {
  const std::size_t last = path.find_last_of(L"\\/:");
  return last == std::wstring::npos ? std::wstring() : path.substr(0, last + 1);
}

}  // namespace tarvik::win32
