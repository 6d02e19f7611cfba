// Texts by number, looked up in string-table blocks of the Windows resource
// format: block id / 16 + 1 holds entries id mod 16, each a 16-bit count
// followed by that many UTF-16 units (little-endian), no end mark; count 0
// means no text. The same walk serves the real resource on Windows and the
// table compiled into the portable build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tarvik {

class StringResources {
public:
  StringResources() = default;
  StringResources(const StringResources&) = delete;
  StringResources& operator=(const StringResources&) = delete;
  virtual ~StringResources() = default;

  // Whether a resource module exists at `module` (0 upward, without gaps).
  [[nodiscard]] virtual bool HasModule(std::size_t module) const = 0;
  // The bytes of string-table block `block` of that module, looked up in the
  // neutral language when `neutralLanguage` is true, else without naming one.
  [[nodiscard]] virtual std::optional<std::span<const std::uint8_t>> FindBlock(
      std::size_t module, std::uint32_t block, bool neutralLanguage) const = 0;
};

// The text of `id`, or "???" when no module has it.
std::wstring LoadText(const StringResources& resources, std::uint32_t id);

// The string table of res/TarvikResources.h, compiled into the program.
const StringResources& CompiledStringResources();

}  // namespace tarvik
