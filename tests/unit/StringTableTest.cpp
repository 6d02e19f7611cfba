#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "ui/StringTable.h"

namespace tarvik {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(StringTable, CompiledTableHitsAndMisses) {
  struct Case {
    std::uint32_t id;
    const wchar_t* text;
  };
  const Case cases[] = {
      {100, L"Tarvik"},
      {101, L"Tarvik"},
      {102, L".\\Tarvik.ini"},
      {104, L"Error"},
      {110, L"Dialog error nr. (%d)dec ~ (%x)hex"},
      {111, L"Device Not Present! You must Plug-In USB Adaptor."},
      {112, L"Cannot initialize notification system for receiving. Application will be closed."},
      {113, L"Received message is corrupted and cannot be displayed."},
      {114, L"Receiving buffer is too small. Some data will be lost."},
      {115, L"Receiving buffer is full and no valid message was found. All data will be deleted."},
      {122, L"Resume"},
      {0, L"???"},
      {99, L"???"},  // a block that exists, an entry without text
      {105, L"???"},
      {109, L"???"},
      {116, L"???"},
      {127, L"???"},  // last entry of the block
      {128, L"???"},  // no such block
      {0xFFFFFFFF, L"???"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "id " << c.id);
    EXPECT_EQ(LoadText(CompiledStringResources(), c.id), c.text);
  }
}

// Blocks given by hand: (module, block, neutral language) -> bytes.
class HandResources final : public StringResources {
public:
  std::size_t modules = 1;
  std::map<std::tuple<std::size_t, std::uint32_t, bool>, Bytes> blocks;

  bool HasModule(std::size_t module) const override { return module < modules; }
  std::optional<std::span<const std::uint8_t>> FindBlock(std::size_t module, std::uint32_t block,
                                                         bool neutral) const override {
    const auto found = blocks.find({module, block, neutral});
    if (found == blocks.end()) {
      return std::nullopt;
    }
    return std::span<const std::uint8_t>(found->second);
  }
  void Both(std::size_t module, std::uint32_t block, const Bytes& bytes) {
    blocks[{module, block, true}] = bytes;
    blocks[{module, block, false}] = bytes;
  }
};

// A block whose entries are the given UTF-16 texts, the rest of the 16 empty.
Bytes Block(const std::vector<std::u16string>& entries) {
  Bytes bytes;
  for (std::size_t i = 0; i < 16; ++i) {
    const std::u16string text = i < entries.size() ? entries[i] : u"";
    bytes.push_back(static_cast<std::uint8_t>(text.size() & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    for (const char16_t unit : text) {
      bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
  }
  return bytes;
}

TEST(StringTable, WalkStaysInsideTheBlock) {
  HandResources resources;
  // Entry 0 says 200 units but the block ends long before: entry 1 lies outside.
  resources.Both(0, 1, {200, 0, 'A', 0, 1, 0, 'B', 0});
  EXPECT_EQ(LoadText(resources, 1), L"???");
  // Entry 1 claims more units than the block holds.
  resources.Both(0, 2, {1, 0, 'A', 0, 5, 0, 'B', 0});
  EXPECT_EQ(LoadText(resources, 16), L"A");
  EXPECT_EQ(LoadText(resources, 17), L"???");
  // A block cut in the middle of a count.
  resources.Both(0, 3, {0});
  EXPECT_EQ(LoadText(resources, 32), L"???");
  // Entry 15 of a block without padding entries.
  resources.Both(
      0, 4,
      Block({u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"last"}));
  EXPECT_EQ(LoadText(resources, 63), L"last");
}

TEST(StringTable, FirstModuleWithTheTextWins) {
  HandResources resources;
  resources.modules = 3;
  resources.Both(0, 7, Block({u"zero"}));                // id 96 only
  resources.Both(1, 7, Block({u"one", u"", u"other"}));  // ids 96 and 98
  resources.Both(2, 7, Block({u"two", u"x", u"y"}));
  EXPECT_EQ(LoadText(resources, 96), L"zero");
  EXPECT_EQ(LoadText(resources, 98), L"other");  // module 0 has the block but no text
  EXPECT_EQ(LoadText(resources, 97), L"x");
  resources.modules = 2;  // module 2 is not looked at any more
  EXPECT_EQ(LoadText(resources, 97), L"???");
}

TEST(StringTable, SecondLoadPicksTheLanguageAndCanFail) {
  HandResources resources;
  resources.blocks[{0, 1, true}] = Block({u"neutral"});
  EXPECT_EQ(LoadText(resources, 0), L"???");  // found, but the second load fails
  resources.blocks[{0, 1, false}] = Block({u"chosen"});
  EXPECT_EQ(LoadText(resources, 0), L"chosen");
  resources.blocks[{0, 1, false}] = Block({});  // the chosen block has no such text
  EXPECT_EQ(LoadText(resources, 0), L"???");
  // Only the neutral-language block decides which module has the text.
  resources.blocks.erase({0, 1, true});
  resources.blocks[{0, 1, false}] = Block({u"chosen"});
  EXPECT_EQ(LoadText(resources, 0), L"???");
}

TEST(StringTable, Utf16BecomesWideText) {
  HandResources resources;
  resources.Both(0, 1, Block({u"\u00C4\u20AC", u"\U0001F600", std::u16string(1, u'\xD800')}));
  EXPECT_EQ(LoadText(resources, 0), L"\u00C4\u20AC");
  if constexpr (sizeof(wchar_t) == 4) {
    EXPECT_EQ(LoadText(resources, 1), std::wstring(1, static_cast<wchar_t>(0x1F600)));
    EXPECT_EQ(LoadText(resources, 2), std::wstring(1, static_cast<wchar_t>(0xFFFD)));
  } else {
    EXPECT_EQ(LoadText(resources, 1).size(), 2U);
    EXPECT_EQ(LoadText(resources, 2).size(), 1U);
  }
}

}  // namespace
}  // namespace tarvik
