#include "platform/win32/ResourceStrings.h"

#include <windows.h>

namespace tarvik::win32 {

bool ResourceStrings::HasModule(std::size_t module) const {
  return module == 0 && module_ != nullptr;
}

std::optional<std::span<const std::uint8_t>> ResourceStrings::FindBlock(
    std::size_t module, std::uint32_t block, bool neutralLanguage) const {
  // Block numbers are 16-bit resource ids; anything wider cannot exist.
  if (!HasModule(module) || block == 0 || block > 0xFFFFU) {
    return std::nullopt;
  }
  auto* const instance = static_cast<HMODULE>(module_);
  const auto* const name = MAKEINTRESOURCEW(static_cast<WORD>(block));
  // The neutral language leaves the choice among the table's languages to the
  // platform; the second load names none at all.
  HRSRC resource = neutralLanguage ? FindResourceExW(instance, RT_STRING, name,
                                                     MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL))
                                   : FindResourceW(instance, name, RT_STRING);
  if (resource == nullptr) {
    return std::nullopt;
  }
  HGLOBAL loaded = LoadResource(instance, resource);
  const DWORD size = SizeofResource(instance, resource);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr) {
    return std::nullopt;
  }
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), size);
}

}  // namespace tarvik::win32
