// The string table of the running program's own resources, for LoadText.
#pragma once

#include "ui/StringTable.h"

namespace tarvik::win32 {

class ResourceStrings final : public StringResources {
public:
  // `module` is the instance handle (HINSTANCE) of the executable that holds
  // the table; it is the only resource module.
  explicit ResourceStrings(void* module) : module_(module) {}

  [[nodiscard]] bool HasModule(std::size_t module) const override;
  [[nodiscard]] std::optional<std::span<const std::uint8_t>> FindBlock(
      std::size_t module, std::uint32_t block, bool neutralLanguage) const override;

private:
  void* module_;
};

}  // namespace tarvik::win32
