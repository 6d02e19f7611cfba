/*
 * Finds a text by number in string-table blocks and decodes it to a wide string. LoadText turns
 * the id into a block and an entry, asks a StringResources for the block's bytes, lets FindEntry
 * walk the counts up to the entry and hands the result to FromUtf16. CompiledResources supplies
 * such blocks without a platform resource: its constructor converts each text with ToUtf16 and
 * writes counts and units in the layout FindEntry reads. A text that is missing, empty or cut off
 * by the block's end comes back as kNoText.
 */
#include "ui/StringTable.h"

#include <array>
#include <map>
#include <string_view>
#include <vector>

#include "res/TarvikResources.h"

namespace tarvik {
namespace {

constexpr wchar_t kNoText[] = L"???";
constexpr std::uint32_t kEntriesPerBlock = 16;

struct Entry {
  std::size_t offset;  // of the first UTF-16 unit
  std::uint16_t count;
};

// Low byte first. There is no bounds check: the caller makes sure that `at + 1` lies inside
// `bytes`.
std::uint16_t ReadUnit(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8U));
}

// Steps over the entries in front of `entry`; nothing may lie outside the block.
std::optional<Entry> FindEntry(std::span<const std::uint8_t> block, std::uint32_t entry) {
  std::size_t at = 0;
  for (std::uint32_t i = 0;; ++i) {
    // The size is tested first because `size() - 2` is unsigned and would wrap for a block of 0 or
    // 1 bytes.
    if (block.size() < 2 || at > block.size() - 2) {
      return std::nullopt;
    }
    const std::uint16_t count = ReadUnit(block, at);
    at += 2;
    const std::size_t units = std::size_t{count} * 2;
    // `at` is at most the block's size here, so the subtraction cannot wrap. The test comes before
    // the match below, so a returned entry lies wholly inside the block.
    if (units > block.size() - at) {
      return std::nullopt;
    }
    if (i == entry) {
      return Entry{at, count};
    }
    at += units;
  }
}

// `entry` must come from FindEntry on the same block, since the reads here rely on its bounds
// check.
std::wstring FromUtf16(std::span<const std::uint8_t> block, Entry entry) {
  std::wstring text;
  text.reserve(entry.count);
  for (std::size_t i = 0; i < entry.count; ++i) {
    const std::uint16_t unit = ReadUnit(block, entry.offset + 2 * i);
    if constexpr (sizeof(wchar_t) == 2) {
      text.push_back(static_cast<wchar_t>(unit));
    } else {
      // wchar_t holds whole code points here: join surrogate pairs.
      const bool lead = unit >= 0xD800 && unit <= 0xDBFF;
      const bool trail = unit >= 0xDC00 && unit <= 0xDFFF;
      if (lead && i + 1 < entry.count) {
        const std::uint16_t next = ReadUnit(block, entry.offset + 2 * (i + 1));
        if (next >= 0xDC00 && next <= 0xDFFF) {
          // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          const std::uint32_t point = 0x10000U + ((unit - 0xD800U) << 10U) + (next - 0xDC00U);
          text.push_back(static_cast<wchar_t>(point));
          ++i;
          continue;
        }
      }
      // A surrogate without its partner is no code point, so U+FFFD takes its place.
      text.push_back(lead || trail ? static_cast<wchar_t>(0xFFFD) : static_cast<wchar_t>(unit));
    }
  }
  return text;
}

// UTF-8 source text to UTF-16 units.
std::vector<std::uint16_t> ToUtf16(std::string_view text) {
  std::vector<std::uint16_t> units;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Stays U+FFFD for a byte that cannot begin a character, such as a stray 0x80.
    std::uint32_t point = 0xFFFD;
    std::size_t extra = 0;
    if (c < 0x80) {
      point = c;
    } else if ((c & 0xE0U) == 0xC0U) {
      point = c & 0x1FU;
      extra = 1;
    } else if ((c & 0xF0U) == 0xE0U) {
      point = c & 0x0FU;
      extra = 2;
    } else if ((c & 0xF8U) == 0xF0U) {
      point = c & 0x07U;
      extra = 3;
    }
    ++i;
    // On a missing or wrong continuation byte `i` stays on that byte, so it is decoded next as a
    // start of its own. C3 A9 gives (3 << 6) | 0x29 = 0xE9.
    for (std::size_t k = 0; k < extra; ++k, ++i) {
      if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0U) != 0x80U) {
        point = 0xFFFD;
        break;
      }
      point = (point << 6U) | (static_cast<unsigned char>(text[i]) & 0x3FU);
    }
    if (point >= 0x10000U) {
      // The reverse of the joining in FromUtf16: 0x1F600 leaves 0xF600, which splits into D83D and
      // DE00.
      point -= 0x10000U;
      units.push_back(static_cast<std::uint16_t>(0xD800U + (point >> 10U)));
      units.push_back(static_cast<std::uint16_t>(0xDC00U + (point & 0x3FFU)));
    } else {
      units.push_back(static_cast<std::uint16_t>(point));
    }
  }
  return units;
}

// The string table of the resource description, laid out in blocks exactly as
// the resource compiler lays them out, so that LoadText walks the same bytes
// here as in the executable's resources.
class CompiledResources final : public StringResources {
public:
  CompiledResources() {
    // An entry without a text stays an empty vector and is written as count 0, which keeps the
    // entries behind it at their index. Id 17 goes to block 2, entry 1.
    std::map<std::uint32_t, std::array<std::vector<std::uint16_t>, kEntriesPerBlock>> texts;
#define TARVIK_ADD_STRING(id, text) \
  texts[(id) / kEntriesPerBlock + 1][(id) % kEntriesPerBlock] = ToUtf16(text);
    TARVIK_STRINGS(TARVIK_ADD_STRING)
#undef TARVIK_ADD_STRING
    for (const auto& [block, entries] : texts) {
      std::vector<std::uint8_t>& bytes = blocks_[block];
      for (const std::vector<std::uint16_t>& entry : entries) {
        Put(bytes, static_cast<std::uint16_t>(entry.size()));
        for (const std::uint16_t unit : entry) {
          Put(bytes, unit);
        }
      }
    }
  }

  [[nodiscard]] bool HasModule(std::size_t module) const override {
    return module == 0;
  }

  [[nodiscard]] std::optional<std::span<const std::uint8_t>> FindBlock(
      std::size_t module, std::uint32_t block, bool /*neutralLanguage*/) const override {
    if (module != 0) {
      return std::nullopt;
    }
    const auto found = blocks_.find(block);
    if (found == blocks_.end()) {
      return std::nullopt;
    }
    // The span points into blocks_, which does not change after the constructor, so it is valid as
    // long as this object.
    return std::span<const std::uint8_t>(found->second);
  }

private:
  static void Put(std::vector<std::uint8_t>& bytes, std::uint16_t unit) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFFU));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8U));
  }

  std::map<std::uint32_t, std::vector<std::uint8_t>> blocks_;
};

}  // namespace

std::wstring LoadText(const StringResources& resources, std::uint32_t id) {
  const std::uint32_t block = id / kEntriesPerBlock + 1;
  const std::uint32_t entry = id % kEntriesPerBlock;

  std::optional<std::size_t> holder;
  for (std::size_t module = 0; resources.HasModule(module); ++module) {
    const auto found = resources.FindBlock(module, block, true);
    if (!found) {
      continue;
    }
    const auto text = FindEntry(*found, entry);
    // An empty entry does not end the search; a later module may still hold the text.
    if (text && text->count > 0) {
      holder = module;
      break;
    }
  }
  if (!holder) {
    return kNoText;
  }
  // Loaded again without naming a language, so the platform picks among the
  // module's languages.
  const auto chosen = resources.FindBlock(*holder, block, false);
  // This block may differ from the one searched above, so the block and the entry are checked
  // again. A miss here does not go on to the next module.
  if (!chosen) {
    return kNoText;
  }
  const auto text = FindEntry(*chosen, entry);
  if (!text || text->count == 0) {
    return kNoText;
  }
  return FromUtf16(*chosen, *text);
}

const StringResources& CompiledStringResources() {
  // Built on the first call and kept, so the spans it hands out outlast the lookup.
  static const CompiledResources resources;
  return resources;
}

}  // namespace tarvik
