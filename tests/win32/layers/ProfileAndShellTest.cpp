// The private-profile layer over the real API, and the shell's StrToIntW as
// the program links it.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/win32/Win32Profile.h"
#include "tests/support/ProfileCases.h"
#include "tests/support/StrToIntCases.h"
#include "ui/StrToInt.h"

namespace tarvik::win32 {
namespace {

// A working directory of its own, so that ".\Tarvik.ini" lands there.
class ProfileTest : public ::testing::Test {
protected:
  void SetUp() override {
    wchar_t base[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, base);
    folder_ =
        std::filesystem::path(base) / ("tarvik-profile-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(folder_);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Replaces the file behind the functions' backs. They keep the file's last
  // parsed text and parse it again only when its write time changed or is
  // recent; two writes within one tick of the file system's clock share a
  // time, and a read delayed by a loaded machine would get the old text.
  // Dropping the cached copy makes every case read its own bytes.
  void Write(const std::string& text) const {
    std::ofstream(std::filesystem::path(L"Tarvik.ini"), std::ios::binary) << text;
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, file_.c_str());
  }
  static std::string Read() {
    std::ifstream in(std::filesystem::path(L"Tarvik.ini"), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  std::filesystem::path folder_;
  std::filesystem::path previous_;
  Win32Profile profile_;
  const std::wstring file_ = L".\\Tarvik.ini";
};

TEST_F(ProfileTest, MissingFileSectionOrKeyGivesTheDefault) {
  EXPECT_EQ(profile_.GetInt(L"CAN", L"Speed", 5, file_), 5);
  EXPECT_EQ(profile_.GetString(L"CAN", L"Tag", L"0", 20, file_), L"0");
  Write("[Global]\r\nLeft=12\r\n");
  EXPECT_EQ(profile_.GetInt(L"CAN", L"Left", -3, file_), -3);
  EXPECT_EQ(profile_.GetInt(L"Global", L"Top", 0, file_), 0);
  EXPECT_EQ(profile_.GetInt(L"global", L"LEFT", 0, file_), 12);
}

TEST_F(ProfileTest, WritesCreateTheFileInTheWorkingDirectoryAndReadBack) {
  EXPECT_TRUE(profile_.WriteString(L"Global", L"Left", L"-1280", file_));
  EXPECT_TRUE(profile_.WriteString(L"Global", L"Top", L"40", file_));
  EXPECT_TRUE(profile_.WriteString(L"CAN", L"Speed", L"-1", file_));
  EXPECT_TRUE(profile_.WriteString(L"CAN", L"Tag", L"", file_));
  EXPECT_TRUE(std::filesystem::exists(folder_ / L"Tarvik.ini"));

  // Negative numbers come back as they were written.
  EXPECT_EQ(profile_.GetInt(L"Global", L"Left", 0, file_), -1280);
  EXPECT_EQ(profile_.GetInt(L"Global", L"Top", 0, file_), 40);
  EXPECT_EQ(profile_.GetInt(L"CAN", L"Speed", 5, file_), -1);
  // Present but empty is the empty text, not the default.
  EXPECT_EQ(profile_.GetString(L"CAN", L"Tag", L"0", 20, file_), L"");
}

TEST_F(ProfileTest, TextsAreCutToTheBuffer) {
  Write("[CAN]\r\nTag=0123456789ABCDEFGHIJKLMNO\r\nMask=7FF\r\n");
  EXPECT_EQ(profile_.GetString(L"CAN", L"Tag", L"0", 20, file_), L"0123456789ABCDEFGHI");
  EXPECT_EQ(profile_.GetString(L"CAN", L"Mask", L"0", 20, file_), L"7FF");
  EXPECT_EQ(profile_.GetString(L"CAN", L"Mask", L"0", 2, file_), L"7");
  EXPECT_EQ(profile_.GetString(L"CAN", L"Nothing", L"0123456789ABCDEFGHIJKL", 20, file_),
            L"0123456789ABCDEFGHI");
}

// The same tables as our own layer's tests on Linux.
TEST_F(ProfileTest, ReadsTheTableOfFiles) {
  for (const test::ProfileReadCase& c : test::ProfileReadCases()) {
    SCOPED_TRACE(c.name);
    Write(c.bytes);
    EXPECT_EQ(profile_.GetInt(c.section, c.key, test::kIntDefault, file_), c.asInt);
    EXPECT_EQ(profile_.GetString(c.section, c.key, test::kTextDefault, test::kTextBuffer, file_),
              c.asText);
  }
}

TEST_F(ProfileTest, WritesTheTableOfFiles) {
  for (const test::ProfileWriteCase& c : test::ProfileWriteCases()) {
    SCOPED_TRACE(c.name);
    Write(c.before);
    ASSERT_TRUE(profile_.WriteString(L"CAN", c.key, L"1", file_));
    EXPECT_EQ(profile_.GetInt(L"CAN", c.key, test::kIntDefault, file_), 1);
    EXPECT_EQ(profile_.GetInt(L"CAN", c.otherKey, test::kIntDefault, file_), c.otherValue);
    // The real functions keep the file open in a cache; flushing it puts the
    // bytes on disk.
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, file_.c_str());
    const std::string after = Read();
    EXPECT_TRUE(after.starts_with(c.startsWith));
    EXPECT_NE(after.find(c.contains), std::string::npos);
    if (!c.lacks.empty()) {
      EXPECT_EQ(after.find(c.lacks), std::string::npos);
    }
  }
}

// The same table as the portable definition's unit test.
TEST(ShellStrToIntTest, ReadsTheLeadingDecimalNumber) {
  for (const test::StrToIntCase& c : test::kStrToIntCases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
    EXPECT_EQ(ShellStrToInt(c.text), c.value);
  }
  EXPECT_EQ(ShellStrToInt(nullptr), 0);
}

}  // namespace
}  // namespace tarvik::win32
