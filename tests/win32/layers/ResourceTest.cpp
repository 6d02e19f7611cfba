// The resources compiled into tarvik.exe, read back from the file: dialog 101
// against the table it was expanded from, menu 103, icon 101, the manifest and
// the string table as LoadText sees it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/ResourceStrings.h"
#include "res/TarvikResources.h"
#include "ui/StringTable.h"

namespace tarvik::win32 {
namespace {

// Each char becomes one wchar_t by plain conversion with no code page involved, so this gives the
// right text for ASCII input only. The pointer must not be null, because the length is counted
// first.
std::wstring Widen(const char* text) {
  return {text, text + std::char_traits<char>::length(text)};
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) {
    c = static_cast<wchar_t>(std::towlower(c));
  }
  return text;
}

// tarvik.exe, mapped for its resources only.
class ProgramResources : public ::testing::Test {
protected:
  // TARVIK_E2E_EXE is taken as a path without a drive letter: every slash is turned round and "Z:"
  // goes in front, so "/build/tarvik.exe" becomes "Z:\build\tarvik.exe".
  void SetUp() override {
    std::wstring path = Widen(TARVIK_E2E_EXE);
    for (wchar_t& c : path) {
      if (c == L'/') {
        c = L'\\';
      }
    }
    // Mapped as data, the program's code does not run and its imports are not loaded, yet the
    // resource functions accept the handle.
    module_ = LoadLibraryExW((L"Z:" + path).c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << "cannot map tarvik.exe, error " << GetLastError();
  }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp has failed, and then there is no module to
    // free.
    if (module_ != nullptr) {
      FreeLibrary(module_);
    }
  }

  // Returns a copy of the resource's bytes, or an empty vector when there is no such resource, so
  // callers check for emptiness first. The arguments are type then name, the reverse of what
  // FindResourceW takes.
  std::vector<std::uint8_t> Resource(LPCWSTR type, LPCWSTR name) const {
    HRSRC found = FindResourceW(module_, name, type);
    if (found == nullptr) {
      return {};
    }
    const auto* data = static_cast<const std::uint8_t*>(LockResource(LoadResource(module_, found)));
    return {data, data + SizeofResource(module_, found)};
  }

  HMODULE module_ = nullptr;
};

// Reads the fields of an extended dialog template in order.
class TemplateReader {
public:
  // Keeps a reference, not a copy: the vector must outlive the reader.
  explicit TemplateReader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

  std::uint16_t Word() {
    const auto v = static_cast<std::uint16_t>(Byte() | (Byte() << 8U));
    return v;
  }
  // The low word comes first in the file: the words 00C8 and 00CA make 0x00CA00C8.
  std::uint32_t Dword() {
    const std::uint32_t low = Word();
    return low | (std::uint32_t{Word()} << 16U);
  }
  std::int16_t Short() { return static_cast<std::int16_t>(Word()); }
  // Past the end this records a failure and yields 0 without throwing or moving on. That zero also
  // ends the loop in TextOrOrdinal, so a cut-off template cannot keep it running.
  std::uint8_t Byte() {
    if (at_ >= bytes_.size()) {
      ADD_FAILURE() << "the template ends early";
      return 0;
    }
    return bytes_[at_++];
  }
  // A string, or an ordinal written as "#n".
  std::wstring TextOrOrdinal() {
    // The first word decides the form: FFFF says that an ordinal follows, so FFFF 0067 reads as
    // "#103". Otherwise it is already the first character, and a first word of 0 is the empty
    // text.
    const std::uint16_t first = Word();
    if (first == 0xFFFF) {
      return L"#" + std::to_wstring(Word());
    }
    std::wstring text;
    for (std::uint16_t c = first; c != 0; c = Word()) {
      text += static_cast<wchar_t>(c);
    }
    return text;
  }
  // Rounds the offset from the template's start up to a multiple of four: 5 becomes 8, and 8 stays
  // 8.
  void AlignToDword() { at_ = (at_ + 3U) & ~std::size_t{3}; }
  void Skip(std::size_t n) { at_ += n; }

private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

// Brings both spellings of a class to one lower-case name, so "#128" and "Button" compare equal.
// An ordinal outside the list comes back as it was and matches no class name.
std::wstring ClassName(const std::wstring& classOrOrdinal) {
  // The predefined classes as the resource format numbers them.
  static const std::pair<const wchar_t*, const wchar_t*> kOrdinals[] = {
      {L"#128", L"button"},  {L"#129", L"edit"},      {L"#130", L"static"},
      {L"#131", L"listbox"}, {L"#132", L"scrollbar"}, {L"#133", L"combobox"}};
  for (const auto& [ordinal, name] : kOrdinals) {
    if (classOrOrdinal == ordinal) {
      return name;
    }
  }
  return Lower(classOrOrdinal);
}

// The members stand in the order in which TARVIK_TEST_CONTROL fills them; changing one means
// changing the other.
struct Control {
  std::wstring windowClass;
  std::int32_t id;
  std::wstring text;
  int x, y, width, height;
  std::uint32_t style, exStyle;
};

// Turns one row of the control table into a Control. The comma at the end lets the rows follow one
// another in the initializer list. The class is lowered because Windows compares class names
// without regard to case.
#define TARVIK_TEST_CONTROL(kind, cls, id, text, x, y, w, h, style, ex) \
  Control{Lower(Widen(cls)), id, Widen(text), x, y, w, h, style, ex},

TEST_F(ProgramResources, Dialog101IsTheTableWithEveryControlInOrder) {
  const std::vector<Control> expected{TARVIK_DIALOG_CONTROLS(TARVIK_TEST_CONTROL)};
  const std::vector<std::uint8_t> bytes = Resource(RT_DIALOG, MAKEINTRESOURCEW(IDD_MAIN));
  ASSERT_FALSE(bytes.empty());
  TemplateReader r(bytes);
  EXPECT_EQ(r.Word(), 1);       // version of the extended template
  EXPECT_EQ(r.Word(), 0xFFFF);  // its signature
  r.Dword();                    // help id
  EXPECT_EQ(r.Dword(), 0U) << "no extended window style";
  EXPECT_EQ(r.Dword(), 0x00CA00C8U);
  // The count is checked twice, here against a fixed number and further down against the table, so
  // a control dropped from both the table and the resource still shows.
  const std::uint16_t count = r.Word();
  EXPECT_EQ(count, 43);
  EXPECT_EQ(r.Short(), 0);
  EXPECT_EQ(r.Short(), 0);
  EXPECT_EQ(r.Short(), 343);
  EXPECT_EQ(r.Short(), 231);
  // Three fields of the same form follow one another: the menu, the window class, where empty
  // means the standard dialog class, and the caption.
  EXPECT_EQ(r.TextOrOrdinal(), L"#103");
  EXPECT_EQ(r.TextOrOrdinal(), L"");
  EXPECT_EQ(r.TextOrOrdinal(), L"Tarvik");
  EXPECT_EQ(r.Word(), 8);  // points
  r.Word();                // weight
  r.Byte();                // italic
  r.Byte();                // character set
  EXPECT_EQ(r.TextOrOrdinal(), L"MS Shell Dlg");

  // The loop reads one item for each table row, so with unequal counts it would run past the last
  // item or leave some unread.
  ASSERT_EQ(count, expected.size());
  for (const Control& want : expected) {
    SCOPED_TRACE(testing::PrintToString(want.text) + " " + std::to_string(want.id));
    // Every item starts on a DWORD boundary, but the texts and creation data before it can end
    // anywhere. Without this step all later fields would be read from the wrong place.
    r.AlignToDword();
    r.Dword();  // help id
    EXPECT_EQ(r.Dword(), want.exStyle);
    EXPECT_EQ(r.Dword(), want.style);
    EXPECT_EQ(r.Short(), want.x);
    EXPECT_EQ(r.Short(), want.y);
    EXPECT_EQ(r.Short(), want.width);
    EXPECT_EQ(r.Short(), want.height);
    // The extended format stores the id in 32 bits. The signed cast makes FFFFFFFF equal to an id
    // of -1 in the table.
    EXPECT_EQ(static_cast<std::int32_t>(r.Dword()), want.id);
    EXPECT_EQ(ClassName(r.TextOrOrdinal()), want.windowClass);
    EXPECT_EQ(r.TextOrOrdinal(), want.text);
    // The word read here is the length in bytes of the data after it, usually 0.
    r.Skip(r.Word());  // creation data
  }
}

TEST_F(ProgramResources, Menu103HasFileTraceAndHelp) {
  HMENU menu = LoadMenuW(module_, MAKEINTRESOURCEW(IDR_MENU));
  ASSERT_NE(menu, nullptr);
  struct Item {
    const wchar_t* text;
    UINT id;
  };
  const std::vector<std::pair<const wchar_t*, std::vector<Item>>> expected = {
      {L"&File", {{L"&Exit", IDM_EXIT}}},
      {L"&Trace",
       {{L"&Show Trace Window", IDM_TRACE_SHOW},
        {L"&Record to File...", IDM_TRACE_RECORD},
        {L"S&top Recording", IDM_TRACE_STOP_RECORD},
        {L"Re&play File...", IDM_TRACE_REPLAY}}},
      {L"&Help", {{L"&About...", IDM_ABOUT}}}};
  // The counts are asserted, not just expected, because the loops index the menu by the table's
  // positions.
  ASSERT_EQ(GetMenuItemCount(menu), static_cast<int>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [popupText, items] = expected[i];
    wchar_t text[32] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), text, 32, MF_BYPOSITION);
    EXPECT_STREQ(text, popupText);
    HMENU popup = GetSubMenu(menu, static_cast<int>(i));
    ASSERT_NE(popup, nullptr);
    ASSERT_EQ(GetMenuItemCount(popup), static_cast<int>(items.size()));
    for (std::size_t j = 0; j < items.size(); ++j) {
      EXPECT_EQ(GetMenuItemID(popup, static_cast<int>(j)), items[j].id);
      GetMenuStringW(popup, static_cast<UINT>(j), text, 32, MF_BYPOSITION);
      EXPECT_STREQ(text, items[j].text) << popupText << " item " << j;
    }
  }
  DestroyMenu(menu);
}

TEST_F(ProgramResources, Icon101HoldsThreeSizesInThreeColourDepths) {
  const std::vector<std::uint8_t> group = Resource(RT_GROUP_ICON, MAKEINTRESOURCEW(IDI_MAIN));
  ASSERT_GE(group.size(), 6U);
  const std::size_t count = group[4] | (group[5] << 8U);
  // A header of 6 bytes, with the image count in its last two, is followed by 14 bytes for each
  // image: nine images make 6 + 14 * 9 = 132 bytes.
  ASSERT_EQ(group.size(), 6 + 14 * count);
  std::set<std::pair<int, int>> images;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = group.data() + 6 + 14 * i;
    // The width has a single byte, so the format writes 256 as 0. The height in the next byte is
    // not compared.
    const int size = entry[0] == 0 ? 256 : entry[0];
    const int bits = entry[6] | (entry[7] << 8);
    // A set makes the order of the images irrelevant; it also means that a repeated image would
    // not be noticed.
    images.insert({size, bits});
  }
  const std::set<std::pair<int, int>> expected{{48, 4},  {48, 8}, {48, 32}, {32, 4}, {32, 8},
                                               {32, 32}, {16, 4}, {16, 8},  {16, 32}};
  EXPECT_EQ(images, expected);
}

TEST_F(ProgramResources, ManifestAsksForCommonControlsSix) {
  const std::vector<std::uint8_t> manifest = Resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
  const std::string text(manifest.begin(), manifest.end());
  const std::size_t dependency = text.find("name=\"Microsoft.Windows.Common-Controls\"");
  ASSERT_NE(dependency, std::string::npos) << text;
  // The search for the version stops at the end of this element, so another assembly's version
  // cannot satisfy it. The version must come after the name.
  const std::size_t end = text.find("/>", dependency);
  EXPECT_NE(text.substr(dependency, end - dependency).find("version=\"6.0.0.0\""),
            std::string::npos)
      << text;
}

TEST_F(ProgramResources, StringTableGivesEveryTextAndQuestionMarksElsewhere) {
  const ResourceStrings strings(module_);
  // Built from the same list of strings as the resource header offers, so a string added there is
  // checked here without further work.
  const std::pair<std::uint32_t, const char*> texts[] = {
#define TARVIK_TEST_STRING(id, text) {id, text},
      TARVIK_STRINGS(TARVIK_TEST_STRING)
#undef TARVIK_TEST_STRING
  };
  for (const auto& [id, text] : texts) {
    SCOPED_TRACE(id);
    EXPECT_EQ(LoadText(strings, id), Widen(text));
  }
  EXPECT_EQ(LoadText(strings, IDS_SETTINGS_FILE), L".\\Tarvik.ini");
  // String ids are stored in blocks of 16, numbered id / 16 + 1. Thus 127 is the last place of
  // block 8 and 128 the first of block 9, while 0xFFFFF leads to block 0x10000, one more than 16
  // bits can hold.
  for (const std::uint32_t missing :
       {0U, 1U, 99U, 105U, 109U, 116U, 119U, 123U, 127U, 128U, 0xFFFFFU, 0xFFFFFFFFU}) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(LoadText(strings, missing), L"???");
  }
  // The lookup in the neutral language finds the blocks, whatever the
  // user's language.
  EXPECT_TRUE(strings.FindBlock(0, IDS_ERROR / 16 + 1, true).has_value());
  EXPECT_TRUE(strings.FindBlock(0, IDS_NO_NOTIFICATION / 16 + 1, true).has_value());
  // Only one module was handed over, so index 0 is the only one that exists.
  EXPECT_FALSE(strings.FindBlock(1, IDS_ERROR / 16 + 1, true).has_value());
  EXPECT_FALSE(strings.HasModule(1));
}

}  // namespace
}  // namespace tarvik::win32
