/*
 * Runs a table of program paths through TypeLibraryFallbackPath and HelpFolder, covering extra
 * dots, dotted folders, bare names, drive-relative names and forward slashes.
 */
#include "platform/win32/TypeLibraryPath.h"

#include <gtest/gtest.h>

namespace tarvik::win32 {
namespace {

TEST(TypeLibraryPathTest, ReplacesTheExtensionOfTheNameOnly) {
  struct Case {
    const wchar_t* path;
    const wchar_t* tlb;
    const wchar_t* helpFolder;
  };
  const Case cases[] = {
      {L"C:\\Tools\\tarvik.exe", L"C:\\Tools\\tarvik.tlb", L"C:\\Tools\\"},
      {L"C:\\Tools\\tarvik.v2.exe", L"C:\\Tools\\tarvik.v2.tlb", L"C:\\Tools\\"},
      // A dot in a folder's name is not an extension.
      {L"C:\\v1.2\\tarvik", L"C:\\v1.2\\tarvik.tlb", L"C:\\v1.2\\"},
      {L"tarvik", L"tarvik.tlb", L""},
      {L"C:tarvik.exe", L"C:tarvik.tlb", L"C:"},
      {L"Z:/work/build/tarvik.exe", L"Z:/work/build/tarvik.tlb", L"Z:/work/build/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
    EXPECT_EQ(TypeLibraryFallbackPath(c.path), c.tlb);
    // The folder is taken from the expected path, not from the first call's result, so one failing
    // check does not bring down the other.
    EXPECT_EQ(HelpFolder(c.tlb), c.helpFolder);
  }
}

}  // namespace
}  // namespace tarvik::win32
