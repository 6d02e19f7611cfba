// The program as a process: its settings file, its close paths, the
// registration switches, and where it takes the driver library from.
#include "Fixture.h"

#include <oleauto.h>

#include <sstream>
#include <thread>

namespace tarvik::e2e {
namespace {

using SettingsTest = TarvikTest;
using ShellTest = TarvikTest;

// The non-empty lines of a settings file, blanks around them removed.
std::vector<std::wstring> Lines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  std::wstringstream in(text);
  std::wstring line;
  while (std::getline(in, line)) {
    // Splitting at the line feed leaves the carriage return of a CRLF file at the end of each
    // line, so it is stripped here together with blanks and tabs.
    const std::size_t first = line.find_first_not_of(L" \t\r");
    if (first == std::wstring::npos) {
      continue;
    }
    // A character to keep was found above, so this search cannot fail. For " Tag=0\r" first is 1
    // and last is 5, which gives the 5 characters "Tag=0".
    const std::size_t last = line.find_last_not_of(L" \t\r");
    lines.push_back(line.substr(first, last - first + 1));
  }
  return lines;
}

// Lets paths that differ only in letter case compare equal. The text is taken by value, so the
// caller's string stays as it is.
std::wstring Lower(std::wstring text) {
  CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// Returns the value of the first line that begins with "key=". Sections are ignored, so a name
// used in two sections yields the earlier one. "(missing)" keeps an absent key apart from one with
// an empty value.
std::wstring KeyOf(const std::wstring& file, const std::wstring& key) {
  for (const std::wstring& line : Lines(file)) {
    if (line.rfind(key + L"=", 0) == 0) {
      return line.substr(key.size() + 1);
    }
  }
  return L"(missing)";
}

TEST_F(SettingsTest, FirstRunWithoutAFileCreatesItWithAllEightKeys) {
  StartWithoutAdapter();
  ASSERT_FALSE(FileExists(SettingsPath()));
  EXPECT_EQ(CloseAndWait(), 0U);

  // The whole list is compared, so an added key, a changed default or a different order fails the
  // test too.
  const std::vector<std::wstring> expected{
      L"[Global]", L"Left=0",      L"Top=0", L"WindowStyle=0", L"[CAN]",
      L"Speed=5",  L"Listening=0", L"Tag=0", L"Mask=0",        L"2.0A=1",
  };
  EXPECT_EQ(Lines(ReadFileText(SettingsPath())), expected);
}

TEST_F(SettingsTest, AreAppliedAtTheNextStartAndWrittenBackCut) {
  // The file has to be in place before the start that reads it. "Mine" is a key absent from the
  // first-run file; it must survive the rewrite.
  WriteFileText(SettingsPath(),
                "[Global]\r\nLeft=40\r\nTop=30\r\nWindowStyle=1\r\nMine=kept\r\n"
                "[CAN]\r\nSpeed=8\r\nListening=1\r\nTag=7E0\r\nMask=7FF\r\n2.0A=0\r\n");
  StartWithoutAdapter();
  RECT rect{};
  GetWindowRect(window_, &rect);
  EXPECT_EQ(rect.left, 40);
  EXPECT_EQ(rect.top, 30);
  EXPECT_FALSE(IsIconic(window_));
  EXPECT_EQ(ListSelection(window_, IDC_BIT_RATE), 8);
  EXPECT_TRUE(IsChecked(window_, IDC_LISTENING));
  EXPECT_EQ(ItemText(window_, IDC_TAG), L"7E0");
  EXPECT_EQ(ItemText(window_, IDC_MASK), L"7FF");
  EXPECT_FALSE(IsChecked(window_, IDC_TYPE_20A));
  EXPECT_TRUE(IsChecked(window_, IDC_TYPE_20B));

  // Tag and mask are kept to their first 19 characters.
  SetItemText(window_, IDC_TAG, L"0123456789ABCDEFGHIJKLMNO");
  EXPECT_EQ(CloseAndWait(), 0U);
  const std::wstring file = ReadFileText(SettingsPath());
  EXPECT_EQ(KeyOf(file, L"Tag"), L"0123456789ABCDEFGHI");
  EXPECT_EQ(KeyOf(file, L"Left"), L"40");
  EXPECT_EQ(KeyOf(file, L"Speed"), L"8");
  EXPECT_EQ(KeyOf(file, L"2.0A"), L"0");
  EXPECT_EQ(KeyOf(file, L"Mine"), L"kept");

  // A second start shows that the cut text is read back unchanged.
  StartWithoutAdapter();
  EXPECT_EQ(ItemText(window_, IDC_TAG), L"0123456789ABCDEFGHI");
  EXPECT_EQ(CloseAndWait(), 0U);
}

TEST_F(SettingsTest, MinimisedWindowStartsMinimisedAndIsWrittenSo) {
  WriteFileText(SettingsPath(), "[Global]\r\nWindowStyle=536870912\r\n");
  StartWithoutAdapter();
  EXPECT_TRUE(WaitUntil([&] { return IsIconic(window_) != FALSE; }));
  // Read while the window still exists; after the close there is no rectangle left to compare with
  // the file.
  RECT rect{};
  GetWindowRect(window_, &rect);
  EXPECT_EQ(CloseAndWait(), 0U);
  const std::wstring file = ReadFileText(SettingsPath());
  EXPECT_EQ(KeyOf(file, L"WindowStyle"), L"536870912");
  // The rectangle of the minimised window, as the platform reports it.
  EXPECT_EQ(KeyOf(file, L"Left"), std::to_wstring(rect.left));
  EXPECT_EQ(KeyOf(file, L"Top"), std::to_wstring(rect.top));
}

TEST_F(SettingsTest, SpeedOutsideTheListLeavesNoSelectionAndIsWrittenAsMinusOne) {
  // One value beyond the list and the one the program writes itself. Each pass replaces the whole
  // file, so nothing carries over from the pass before.
  for (const char* speed : {"11", "-1"}) {
    SCOPED_TRACE(speed);
    WriteFileText(SettingsPath(), std::string("[CAN]\r\nSpeed=") + speed + "\r\n");
    StartWithoutAdapter();
    EXPECT_EQ(ListSelection(window_, IDC_BIT_RATE), CB_ERR);
    EXPECT_EQ(CloseAndWait(), 0U);
    EXPECT_EQ(KeyOf(ReadFileText(SettingsPath()), L"Speed"), L"-1");
  }
}

TEST_F(ShellTest, CloseBoxEndsTheProgramWithZeroAtOnce) {
  StartWithoutAdapter();
  const auto start = std::chrono::steady_clock::now();
  // Posted, not sent, so the test goes straight on to wait for the process while the program
  // handles its own close.
  PostMessageW(window_, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(program_->WaitForExit(std::chrono::seconds(15)), 0U);
  // No adapter: nothing to wait for but the threads; generous for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(FileExists(SettingsPath()));
}

TEST_F(ShellTest, RegistrationWithoutATypeLibraryEndsWithTheLoadersCode) {
  // The code the type-library loader gives for the missing tarvik.tlb, which
  // is where the program looks last.
  ITypeLib* library = nullptr;
  const std::wstring tlb = (AppDir() / L"tarvik.tlb").wstring();
  // Asking the loader in the test's own process gives the code of the platform the test runs on,
  // so no fixed number is needed here.
  const HRESULT expected = LoadTypeLib(tlb.c_str(), &library);
  ASSERT_TRUE(FAILED(expected));

  // The switch is covered with a slash and a dash, in different letter cases, and after another
  // argument.
  for (const wchar_t* arguments : {L"/RegServer", L"-unregserver", L"-x /UNREGSERVER"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(arguments)));
    std::unique_ptr<Program> program = Start(arguments);
    const std::optional<DWORD> code = program->WaitForExit(std::chrono::seconds(15));
    ASSERT_TRUE(code.has_value());
    // An exit code is unsigned while a failing HRESULT is negative; the cast gives both sides the
    // same sign.
    EXPECT_EQ(static_cast<HRESULT>(*code), expected);
    EXPECT_FALSE(FileExists(SettingsPath())) << "a window ran";
  }
}

// The registry's record of a type library's folder or file, or "" when absent.
std::wstring RegistryText(const std::wstring& key) {
  wchar_t value[MAX_PATH * 2] = {};
  DWORD size = sizeof value;
  // The null value name reads the key's default value. The size goes in as bytes, 520 characters'
  // worth. A value of another type or one too long for the buffer also ends as "".
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS) {
    return L"";
  }
  return value;
}

bool RegistryKeyExists(const std::wstring& key) {
  HKEY opened = nullptr;
  // Any failure to open the key counts as absent, not only a missing key.
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(opened);
  return true;
}

TEST_F(ShellTest, RegistrationSwitchesRegisterAndRemoveTheTypeLibraryBesideTheProgram) {
  const std::string compiled = TARVIK_E2E_TLB;
  if (compiled.empty()) {
    GTEST_SKIP() << "no type library compiler (widl) in this build";
  }
  const std::filesystem::path tlb = AppDir() / L"tarvik.tlb";
  std::filesystem::copy_file(WindowsPath(compiled), tlb);
  const std::wstring key = L"TypeLib\\{6C1E4D2A-93B7-4F0E-9A51-3D2B7C8E41F5}";
  // Clears what an earlier run may have left, so the checks below cannot pass on old entries. The
  // result is ignored because the key may well not exist.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());

  std::unique_ptr<Program> program = Start(L"-RegServer");
  EXPECT_EQ(program->WaitForExit(std::chrono::seconds(15)), 0U);
  // Registered from the file beside the program, with its folder for help.
  EXPECT_EQ(Lower(RegistryText(key + L"\\1.0\\HELPDIR")), Lower(AppDir().wstring() + L"\\"));
  // Below the version come the language, 0 for neutral, and the platform; the win64 entry holds
  // the file's full path.
  EXPECT_EQ(Lower(RegistryText(key + L"\\1.0\\0\\win64")), Lower(tlb.wstring()));
  EXPECT_FALSE(FileExists(SettingsPath())) << "a window ran";

  program = Start(L"/UnregServer");
  EXPECT_EQ(program->WaitForExit(std::chrono::seconds(15)), 0U);
  EXPECT_FALSE(RegistryKeyExists(key + L"\\1.0"));
}

TEST_F(ShellTest, DriverLibraryIsNeverTakenFromTheCurrentDirectoryOrPath) {
  // Decoys that leave a mark beside themselves when they are loaded.
  const std::filesystem::path onPath = root_ / L"onpath";
  std::filesystem::create_directories(onPath);
  const std::wstring decoy = WindowsPath(TARVIK_E2E_DECOY_DLL);
  std::filesystem::copy_file(decoy, WorkDir() / L"FTD2XX.dll");
  std::filesystem::copy_file(decoy, onPath / L"FTD2XX.dll");
  // The mark works: a copy loaded on purpose leaves one.
  const std::filesystem::path probe = root_ / L"probe" / L"FTD2XX.dll";
  std::filesystem::create_directories(probe.parent_path());
  std::filesystem::copy_file(decoy, probe);
  // Loaded into the test's own process from a third folder, so this mark cannot be mistaken for
  // the two checked at the end. Without this step, a decoy that cannot load would let the test
  // pass.
  HMODULE loaded = LoadLibraryW(probe.c_str());
  ASSERT_NE(loaded, nullptr);
  FreeLibrary(loaded);
  ASSERT_TRUE(FileExists(probe.wstring() + L".loaded"));

  // Started directly because the folder for PATH has to be passed along, so window_ is filled in
  // by hand.
  program_ = Start(L"", onPath.wstring());
  window_ = program_->MainWindow();
  ASSERT_NE(window_, nullptr);
  // Well past the watcher's first looks for an adapter.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(WindowText(window_), kTitle);
  EXPECT_EQ(CloseAndWait(), 0U);
  // Checked only after the program has ended, so a load during shutdown would be noticed as well.
  EXPECT_FALSE(FileExists((WorkDir() / L"FTD2XX.dll.loaded").wstring()));
  EXPECT_FALSE(FileExists((onPath / L"FTD2XX.dll.loaded").wstring()));
}

}  // namespace
}  // namespace tarvik::e2e
