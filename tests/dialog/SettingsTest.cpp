// The settings file from one run to the next: read at the first showing,
// written at closing, through our private-profile layer on a real file in a
// working directory of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "res/TarvikResources.h"
#include "settings/IniProfile.h"
#include "tests/support/DialogHarness.h"

namespace tarvik::test {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty directory as the working directory, because the program names its file
// relative to that. The working directory belongs to the whole process, so two of these tests must
// not run at once in one process.
class Settings : public ::testing::Test {
protected:
  void SetUp() override {
    std::random_device seed;
    dir_ = fs::temp_directory_path() / ("tarvik-settings-" + std::to_string(seed()));
    fs::create_directories(dir_);
    // Has to be read before the change below, as TearDown returns to it.
    before_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Leave the directory before deleting it, since some systems refuse to remove the current one.
    // The error code keeps a failed removal from throwing.
    fs::current_path(before_);
    std::error_code error;
    fs::remove_all(dir_, error);
  }

  void WriteFile(const std::string& text) const {
    // Binary mode keeps line ends exactly as the test gives them. Opening replaces the old
    // content, and the stream is closed on return, before a dialog reads the file.
    std::ofstream out(dir_ / "Tarvik.ini", std::ios::binary);
    out << text;
  }
  std::string ReadFile() const {
    // A missing file yields an empty string rather than an error.
    std::ifstream in(dir_ / "Tarvik.ini", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // One run of the program: open, let `use` act on the window, close.
  void Run(const std::function<void(Dialog&)>& use) {
    Dialog d(Dialog::Setup{.adapter = false, .profile = &profile_});
    d.Open();
    use(d);
    d.Close();
    EXPECT_EQ(d.window.EndDialogCount(), 1);
  }

  IniProfile profile_;
  fs::path dir_;
  fs::path before_;
};

TEST_F(Settings, FirstRunStartsWithTheDefaultsAndClosingCreatesTheFile) {
  Run([](Dialog& d) {
    const WindowRect rect = d.window.Rect();
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_FALSE(d.window.Minimized());
    EXPECT_EQ(d.window.Selection(IDC_BIT_RATE), 5);
    EXPECT_FALSE(d.window.Checked(IDC_LISTENING));
    EXPECT_EQ(d.window.Text(IDC_TAG), L"0");
    EXPECT_EQ(d.window.Text(IDC_MASK), L"0");
    EXPECT_TRUE(d.window.Checked(IDC_TYPE_20A));
    EXPECT_FALSE(d.window.Checked(IDC_TYPE_20B));
  });
  // The whole text is compared, which also fixes the order of the keys and the blank line between
  // new sections. Defaults are written out even though nothing was changed.
  EXPECT_EQ(ReadFile(),
            "[Global]\nLeft=0\nTop=0\nWindowStyle=0\n\n"
            "[CAN]\nSpeed=5\nListening=0\nTag=0\nMask=0\n2.0A=1\n");
}

TEST_F(Settings, FileValuesAreAppliedAtTheFirstShowing) {
  // Each value differs from its default, so none can pass by not being read. A WindowStyle of 1
  // does not minimise the window, whereas 536870912 in the next test does.
  WriteFile(
      "[Global]\nLeft=-8\nTop=20\nWindowStyle=1\n"
      "[CAN]\nSpeed=8\nListening=1\nTag=7E0\nMask=7FF\n2.0A=0\n");
  Run([](Dialog& d) {
    EXPECT_EQ(d.window.Rect().left, -8);
    EXPECT_EQ(d.window.Rect().top, 20);
    EXPECT_FALSE(d.window.Minimized());
    EXPECT_EQ(d.window.Selection(IDC_BIT_RATE), 8);
    EXPECT_TRUE(d.window.Checked(IDC_LISTENING));
    EXPECT_EQ(d.window.Text(IDC_TAG), L"7E0");
    EXPECT_EQ(d.window.Text(IDC_MASK), L"7FF");
    EXPECT_FALSE(d.window.Checked(IDC_TYPE_20A));
    EXPECT_TRUE(d.window.Checked(IDC_TYPE_20B));
  });
  // Written back as it was read, the window's style now being "0".
  EXPECT_EQ(ReadFile(),
            "[Global]\nLeft=-8\nTop=20\nWindowStyle=0\n"
            "[CAN]\nSpeed=8\nListening=1\nTag=7E0\nMask=7FF\n2.0A=0\n");
}

TEST_F(Settings, MinimisedStateRoundTrips) {
  WriteFile("[Global]\nWindowStyle=536870912\n");
  Run([](Dialog& d) {
    EXPECT_TRUE(d.window.Minimized());
    // The position is written as the window reports it, even for a minimised one, so these far-off
    // coordinates end up in Left and Top.
    d.window.SetMinimizedRect(WindowRect{-32000, -32000, -31840, -31972});
  });
  // The keys already in the file keep their place; the others follow them.
  EXPECT_EQ(ReadFile().substr(0, 61),
            "[Global]\nWindowStyle=536870912\nLeft=-32000\nTop=-32000\n\n[CAN]\n");
}

TEST_F(Settings, SpeedOutsideTheListLeavesNoSelectionAndIsWrittenAsMinusOne) {
  // The list has eleven entries, 0 to 10, so 11 is the first index past its end. "x" becomes 0,
  // which is a valid index and selects the first entry.
  for (const char* speed : {"11", "-1", "x"}) {
    SCOPED_TRACE(speed);
    WriteFile(std::string("[CAN]\nSpeed=") + speed + "\n");
    Run([&](Dialog& d) {
      // A value that is no number reads as 0, as the profile functions read it.
      EXPECT_EQ(d.window.Selection(IDC_BIT_RATE), std::string(speed) == "x" ? 0 : -1);
    });
    EXPECT_NE(ReadFile().find(std::string(speed) == "x" ? "Speed=0\n" : "Speed=-1\n"),
              std::string::npos);
  }
}

TEST_F(Settings, TagAndMaskKeepAtMostNineteenCharacters) {
  // The value is cut after "I", its nineteenth character, when it is read. Letters beyond F
  // survive, so loading does not check for hexadecimal. The line ends in the searches below
  // matter: without them a longer value would match too.
  WriteFile("[CAN]\nTag=0123456789ABCDEFGHIJKLMNO\n");
  Run([](Dialog& d) {
    EXPECT_EQ(d.window.Text(IDC_TAG), L"0123456789ABCDEFGHI");
    d.window.TypeText(IDC_MASK, L"FFFFFFFFFFFFFFFFFFFFFFFFF");
  });
  const std::string file = ReadFile();
  EXPECT_NE(file.find("Tag=0123456789ABCDEFGHI\n"), std::string::npos);
  EXPECT_NE(file.find("Mask=FFFFFFFFFFFFFFFFFFF\n"), std::string::npos);
  Run([](Dialog& d) { EXPECT_EQ(d.window.Text(IDC_MASK), L"FFFFFFFFFFFFFFFFFFF"); });
}

TEST_F(Settings, WhatTheProgramDoesNotKnowIsLeftAlone) {
  WriteFile(
      "; written by hand\r\n[Global]\r\nLeft=10\r\nTheme=dark\r\n\r\n[Other]\r\nk=v\r\n"
      "[CAN]\r\nSpeed=3\r\n");
  // Only Speed changes, and in its place. Missing keys go to the end of their own section, before
  // the blank line, and take the CRLF line ends of the file.
  Run([](Dialog& d) { d.window.SetListSelection(IDC_BIT_RATE, 7); });
  EXPECT_EQ(ReadFile(),
            "; written by hand\r\n[Global]\r\nLeft=10\r\nTheme=dark\r\nTop=0\r\nWindowStyle=0\r\n"
            "\r\n[Other]\r\nk=v\r\n"
            "[CAN]\r\nSpeed=7\r\nListening=0\r\nTag=0\r\nMask=0\r\n2.0A=1\r\n");
}

TEST_F(Settings, ASecondShowingAppliesTheFileAgainButStartsNoSecondReceiver) {
  Dialog d(Dialog::Setup{.profile = &profile_});
  d.Open();
  ASSERT_TRUE(d.WaitForDevice());
  ASSERT_TRUE(d.WaitFor([&] { return d.driver.Registrations(kSerial) == 1; }));
  ASSERT_TRUE(d.driver.Inject(kSerial, {0xFA, 0xF5, 0x0B}));
  // Three bytes of an unfinished frame serve as a marker: if the second showing started reception
  // afresh or emptied the buffer, the count below would no longer be 3.
  ASSERT_TRUE(d.WaitFor([&] { return d.dlg->ReceiveCount() == 3; }));

  WriteFile("[CAN]\nSpeed=2\nTag=123\n");
  // The file is applied for this message even with a parameter of 0, not only with the 1 that the
  // start-up test sends.
  EXPECT_TRUE(d.Send(kWmShowWindow, 0));
  EXPECT_EQ(d.window.Selection(IDC_BIT_RATE), 2);
  EXPECT_EQ(d.window.Text(IDC_TAG), L"123");
  EXPECT_EQ(d.dlg->ReceiveCount(), 3U);
  EXPECT_EQ(d.driver.Registrations(kSerial), 1U);
  d.Close();
}

TEST(SettingsFile, IsTheStringTablesNameForEveryReadAndWrite) {
  Dialog d(Dialog::Setup{.adapter = false});
  d.Open();
  d.Close();
  const auto files = d.profile.Files();
  // The window's eight keys read and written, the trace's thirteen and the
  // plot's and the message editor's five each (their list and their place)
  // read (a trace left at its defaults, a plot or an editor never used, are
  // not written).
  EXPECT_EQ(files.size(), 8U + 8U + 13U + 5U + 5U);
  for (const std::wstring& file : files) {
    EXPECT_EQ(file, L".\\Tarvik.ini");
  }
}

}  // namespace
}  // namespace tarvik::test
