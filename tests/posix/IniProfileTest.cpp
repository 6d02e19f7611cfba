/*
 * Checks the ini code at two levels: IniText finds and sets values in bytes held in memory, and
 * IniProfile reads and rewrites files by name. The text tests run tables of bytes and expected
 * results; the file tests share a fixture that gives each test its own temporary directory.
 * MemoryProfile goes through the same table of reads as the file layer, so that the two cannot
 * drift apart unnoticed. Many writes are compared byte for byte, because all but the key's own
 * line has to stay as it was.
 */
#include "settings/IniProfile.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "tests/support/MemoryProfile.h"
#include "tests/support/ProfileCases.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// ---- reads from the file's text ------------------------------------------

struct FindCase {
  const char* name;
  std::string bytes;
  const char* section;
  const char* key;
  // No value means that there is no such key; an empty string means that the key is there with
  // nothing after its equals sign.
  std::optional<std::string> expected;
};

TEST(IniText, FindsValuesAsTheProfileFunctionsDo) {
  // Rows with a NUL inside need the s suffix: a plain literal would end at the first \0 when it
  // becomes a string. Only one matching pair of quotes is dropped, and blanks inside it stay. A
  // second section of the same name is not searched, even for a key the first one lacks.
  const FindCase cases[] = {
      {"plain", "[Global]\nLeft=5\n", "Global", "Left", "5"},
      {"case of names and blanks", "[gLoBaL]\n  lEfT = 7 \n", "Global", "Left", "7"},
      {"blanks inside the brackets", "[ CAN ]\nSpeed=8\n", "CAN", "Speed", "8"},
      {"double quotes dropped", "[CAN]\nTag=\"7E0\"\n", "CAN", "Tag", "7E0"},
      {"single quotes dropped", "[CAN]\nTag=' 7E0 '\n", "CAN", "Tag", " 7E0 "},
      {"unmatched quote kept", "[CAN]\nTag=\"7E0\n", "CAN", "Tag", "\"7E0"},
      {"empty value", "[CAN]\nTag=\n", "CAN", "Tag", ""},
      {"equals sign in the value", "[CAN]\nTag=a=b\n", "CAN", "Tag", "a=b"},
      {"line without equals is no key", "[CAN]\nTag\n", "CAN", "Tag", std::nullopt},
      {"missing key", "[CAN]\nMask=1\n", "CAN", "Tag", std::nullopt},
      {"missing section", "[Global]\nTag=1\n", "CAN", "Tag", std::nullopt},
      {"key of the next section", "[A]\nk=1\n[B]\nj=2\n", "A", "j", std::nullopt},
      {"key before any section", "k=1\n[A]\n", "A", "k", std::nullopt},
      {"comment line", "[A]\n;k=1\nk=2\n", "A", "k", "2"},
      {"first of two keys", "[A]\nk=1\nk=2\n", "A", "k", "1"},
      {"first of two sections", "[A]\nk=1\n[A]\nk=3\nm=4\n", "A", "m", std::nullopt},
      {"CRLF lines", "[A]\r\nk=1\r\n", "A", "k", "1"},
      {"lone CR lines", "[A]\rj=0\rk=1\r", "A", "k", "1"},
      {"byte-order mark", "\xEF\xBB\xBF[A]\nk=1\n", "A", "k", "1"},
      {"no line end at the end", "[A]\nk=1", "A", "k", "1"},
      {"value cut at a NUL", "[A]\nk=ab\0cd\n"s, "A", "k", "ab"},
      {"header without closing bracket", "[A\nk=1\n", "A", "k", std::nullopt},
      {"binary line before", "\x01\xFE\xFF\0\n[A]\nk=9\n"s, "A", "k", "9"},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IniText(c.bytes).Find(c.section, c.key), c.expected);
  }
}

TEST(IniText, ReadsIntegersAsGetPrivateProfileInt) {
  // Reading stops at the first character that does not fit, so "1 2" gives 1, and text without a
  // number gives 0, not the default. The base prefixes count in lower case only: "0X1F" ends after
  // its 0. Large numbers wrap at 32 bits, so 4294967295 becomes -1 and 4294967296 becomes 0.
  const struct {
    const char* text;
    std::int32_t expected;
  } cases[] = {
      {"", 77},  // an empty value gives the default
      {"5", 5},
      {"  42", 42},
      {"-1", -1},
      {"+7", 7},
      {"55zz", 55},
      {"abc", 0},
      {"- 5", 0},
      {"1 2", 1},
      {"0x1F", 31},
      {"-0x10", -16},
      {"0o17", 15},
      {"0b101", 5},
      {"0X1F", 0},
      {"0O17", 0},
      {"0B101", 0},
      {"536870912", 536870912},
      {"2147483648", INT_MIN},
      {"4294967295", -1},
      {"4294967296", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // 77 is no row's number, so it can only come from the default.
    EXPECT_EQ(ProfileIntFromText(c.text, 77), c.expected);
  }
}

// ---- writes into the file's text -----------------------------------------

struct SetCase {
  const char* name;
  std::string before;
  const char* section;
  const char* key;
  std::string value;
  std::string after;
};

TEST(IniText, WritesChangeOnlyTheKeysLine) {
  // Added lines take the file's own line end, and LF in a new file. A new section is set off by a
  // blank line unless the file was empty. A changed line is built anew, with the key as the file
  // spells it but without the blanks: "  left = 9" becomes "left=-8".
  const SetCase cases[] = {
      {"new file", "", "Global", "Left", "0", "[Global]\nLeft=0\n"},
      {"new key at the end of its section", "[Global]\nLeft=0\n", "Global", "Top", "3",
       "[Global]\nLeft=0\nTop=3\n"},
      {"new section after a blank line", "[Global]\nLeft=0\n", "CAN", "Speed", "5",
       "[Global]\nLeft=0\n\n[CAN]\nSpeed=5\n"},
      {"existing key keeps its spelling; other lines stay",
       "; mine\n[global]\n  left = 9\nOther=1\n", "Global", "Left", "-8",
       "; mine\n[global]\nleft=-8\nOther=1\n"},
      {"new key goes before the blank lines of its section", "[A]\nx=1\n\n[B]\ny=2\n", "A", "z",
       "3", "[A]\nx=1\nz=3\n\n[B]\ny=2\n"},
      {"CRLF file keeps CRLF", "[A]\r\nx=1\r\n", "A", "y", "2", "[A]\r\nx=1\r\ny=2\r\n"},
      {"CRLF file, new section", "[A]\r\nx=1\r\n", "B", "k", "v",
       "[A]\r\nx=1\r\n\r\n[B]\r\nk=v\r\n"},
      {"lone CR file keeps CR", "[A]\rx=1\r[B]\ry=2\r", "A", "z", "3", "[A]\rx=1\rz=3\r[B]\ry=2\r"},
      {"lone CR file, existing key", "[A]\rx=1\r[B]\ry=2\r", "B", "y", "5", "[A]\rx=1\r[B]\ry=5\r"},
      {"last line without line end", "[A]\nx=1", "A", "y", "2", "[A]\nx=1\ny=2\n"},
      {"header is the last line", "[A]", "A", "y", "2", "[A]\ny=2\n"},
      {"value cut at a line break", "", "A", "k", "a\r\nb", "[A]\nk=a\n"},
      {"bytes that are no text survive", "\x01\x02\xFF\n[A]\nk=1\n", "A", "k", "2",
       "\x01\x02\xFF\n[A]\nk=2\n"},
      {"text without line end or section", "junk", "A", "k", "1", "junk\n\n[A]\nk=1\n"},
      {"empty value", "[A]\nk=1\n", "A", "k", "", "[A]\nk=\n"},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.name);
    IniText text(c.before);
    ASSERT_TRUE(text.Set(c.section, c.key, c.value));
    EXPECT_EQ(text.bytes(), c.after);
    // What was written reads back (up to the cut line break).
    EXPECT_EQ(text.Find(c.section, c.key), c.value.substr(0, c.value.find_first_of("\r\n")));
  }
}

TEST(IniText, RefusesNamesThatAreNotOneLineOfTheFormat) {
  // Each name would read back as something else: "k=1" as the key k, ";k" as a comment, "[k" as a
  // header, and one with a line break as two lines. A section of blanks is as good as none. A
  // refusal must leave the bytes alone.
  const struct {
    const char* section;
    const char* key;
  } cases[] = {{"A", "k=1"}, {"A]", "k"},   {"", "k"},    {"A", ""}, {"A", ";k"},
               {"A", "[k"},  {"A\nB", "k"}, {"A", "k\r"}, {" ", "k"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + " / " + c.key);
    IniText text("[A]\nk=1\n");
    EXPECT_FALSE(text.Set(c.section, c.key, "2"));
    EXPECT_EQ(text.bytes(), "[A]\nk=1\n");
  }
}

// The in-memory profile of the tests has the file layer's rules: the same
// table (but the UTF-16 files, which only a file has), the same defaults.
TEST(MemoryProfile, ReadsAsTheFileLayerDoes) {
  for (const test::ProfileReadCase& c : test::ProfileReadCases()) {
    if (c.bytes.starts_with("\xFF\xFE") || c.bytes.starts_with("\xFE\xFF")) {
      continue;
    }
    SCOPED_TRACE(c.name);
    test::MemoryProfile profile;
    profile.SetBytes(c.bytes);
    EXPECT_EQ(profile.GetInt(c.section, c.key, test::kIntDefault, L".\\Tarvik.ini"), c.asInt);
    EXPECT_EQ(profile.GetString(c.section, c.key, test::kTextDefault, test::kTextBuffer,
                                L".\\Tarvik.ini"),
              c.asText);
  }
  test::MemoryProfile profile;
  // Nothing has been written to this profile yet, so the default comes back, without its trailing
  // blanks.
  EXPECT_EQ(profile.GetString(L"CAN", L"Mask", L"7FF  ", 20, L"x"), L"7FF");
  EXPECT_EQ(profile.GetString(L"CAN", L"Mask", L"7FF", 0, L"x"), L"");
  EXPECT_TRUE(profile.WriteString(L"CAN", L"Speed", L"8", L"y"));
  EXPECT_EQ(profile.Bytes(), "[CAN]\nSpeed=8\n");
  // Reads and writes alike note the file name they were given, in the order of the calls, and
  // repeats are kept.
  EXPECT_EQ(profile.Files(), (std::vector<std::wstring>{L"x", L"x", L"y"}));
}

// ---- the files -------------------------------------------------------------

class IniProfileFiles : public ::testing::Test {
protected:
  void SetUp() override {
    // A random number in the name keeps test runs at the same time out of each other's directory.
    // The file itself is not created, so a test starts without one.
    std::random_device seed;
    dir_ = fs::temp_directory_path() / ("tarvik-ini-" + std::to_string(seed()));
    fs::create_directories(dir_);
    file_ = dir_ / "Tarvik.ini";
  }
  void TearDown() override {
    // A directory its owner may not write to cannot be emptied, so the rights are given back
    // first. The forms with an error code keep a failure here from throwing.
    std::error_code error;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(dir_, error);
  }

  std::wstring Name() const { return file_.wstring(); }

  void WriteBytes(const std::string& bytes) const {
    // Opening cuts off the old content, so a loop over cases can use the same file again. Binary
    // mode keeps the line ends as given, and the stream is closed on return, before the profile
    // reads the file.
    std::ofstream out(file_, std::ios::binary);
    out << bytes;
  }

  std::string ReadBytes() const {
    std::ifstream in(file_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::size_t EntriesInDir() const {
    // Counts the names directly in the directory, which shows whether a write left a temporary
    // file behind.
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  fs::path dir_;
  fs::path file_;
  IniProfile profile_;
};

TEST_F(IniProfileFiles, MissingFileGivesDefaultsAndAWriteCreatesIt) {
  EXPECT_EQ(profile_.GetInt(L"CAN", L"Speed", 5, Name()), 5);
  EXPECT_EQ(profile_.GetString(L"CAN", L"Tag", L"0", 20, Name()), L"0");
  // Reading must not create the file.
  EXPECT_FALSE(fs::exists(file_));

  EXPECT_TRUE(profile_.WriteString(L"Global", L"Left", L"-12", Name()));
  EXPECT_TRUE(profile_.WriteString(L"CAN", L"Tag", L"7E0", Name()));
  EXPECT_EQ(ReadBytes(), "[Global]\nLeft=-12\n\n[CAN]\nTag=7E0\n");
  // Section and key are found whatever their case.
  EXPECT_EQ(profile_.GetInt(L"global", L"LEFT", 0, Name()), -12);
  EXPECT_EQ(profile_.GetString(L"can", L"tag", L"0", 20, Name()), L"7E0");
  // Only the file itself is left behind: no temporary file.
  EXPECT_EQ(EntriesInDir(), 1U);
}

TEST_F(IniProfileFiles, TextsAreCutToTheBuffer) {
  WriteBytes("[CAN]\nTag=0123456789ABCDEFGHIJKLMNO\n");
  // The size counts the terminating zero, as in the Windows call: 20 leaves room for 19 of the 25
  // characters, and 1 for none. A size of 0 must give an empty text too, not wrap around when one
  // is taken off.
  EXPECT_EQ(profile_.GetString(L"CAN", L"Tag", L"0", 20, Name()), L"0123456789ABCDEFGHI");
  EXPECT_EQ(profile_.GetString(L"CAN", L"Tag", L"0", 1, Name()), L"");
  EXPECT_EQ(profile_.GetString(L"CAN", L"Tag", L"0", 0, Name()), L"");
  // The default is cut likewise, and loses its trailing blanks.
  EXPECT_EQ(profile_.GetString(L"CAN", L"Mask", L"abcdef", 4, Name()), L"abc");
  EXPECT_EQ(profile_.GetString(L"CAN", L"Mask", L"7FF  ", 20, Name()), L"7FF");
}

TEST_F(IniProfileFiles, TextOutsideAsciiRoundTripsAsUtf8WithoutMark) {
  const std::wstring value = L"Gr\u00FC\u00DFe \u2713 \U0001F600";
  ASSERT_TRUE(profile_.WriteString(L"CAN", L"Tag", value, Name()));
  // The literal is split after \x9F because a hex escape takes in every hex digit that follows,
  // and the e of the text is one.
  EXPECT_EQ(ReadBytes(),
            "[CAN]\nTag=Gr\xC3\xBC\xC3\x9F"
            "e \xE2\x9C\x93 \xF0\x9F\x98\x80\n");
  EXPECT_EQ(profile_.GetString(L"CAN", L"Tag", L"0", 64, Name()), value);
}

TEST_F(IniProfileFiles, BrokenUtf8ReadsAsReplacementAndSurvivesWrites) {
  // 0xFF never occurs in UTF-8, and 0xC3 starts a pair whose second byte is not there, so each
  // reads as one replacement character. The write below must keep the raw bytes: decoding the file
  // and encoding it again would lose them.
  WriteBytes("[CAN]\nTag=A\xFF\xC3\n");
  EXPECT_EQ(profile_.GetString(L"CAN", L"Tag", L"0", 20, Name()), L"A\uFFFD\uFFFD");
  ASSERT_TRUE(profile_.WriteString(L"CAN", L"Mask", L"1", Name()));
  EXPECT_EQ(ReadBytes(), "[CAN]\nTag=A\xFF\xC3\nMask=1\n");
}

TEST_F(IniProfileFiles, ProgramsFileNameMeansTheWorkingDirectory) {
  const fs::path before = fs::current_path();
  // The working directory belongs to the whole process, so the results are kept in variables and
  // the old directory is restored before anything is checked.
  fs::current_path(dir_);
  const bool written = profile_.WriteString(L"CAN", L"Speed", L"8", L".\\Tarvik.ini");
  const std::int32_t speed = profile_.GetInt(L"CAN", L"Speed", 5, L".\\Tarvik.ini");
  fs::current_path(before);
  EXPECT_TRUE(written);
  EXPECT_EQ(speed, 8);
  // A backslash is an ordinary character in a POSIX file name. Had it been taken as such, the
  // write and the read would still agree, but on a file with another name.
  EXPECT_TRUE(fs::is_regular_file(file_));
}

TEST_F(IniProfileFiles, DirectoryOfThatNameGivesDefaultsAndIsNotReplaced) {
  fs::create_directory(file_);
  EXPECT_EQ(profile_.GetInt(L"CAN", L"Speed", 5, Name()), 5);
  EXPECT_EQ(profile_.GetString(L"CAN", L"Tag", L"0", 20, Name()), L"0");
  EXPECT_FALSE(profile_.WriteString(L"CAN", L"Speed", L"8", Name()));
  EXPECT_TRUE(fs::is_directory(file_));
  EXPECT_EQ(EntriesInDir(), 1U);
}

TEST_F(IniProfileFiles, BinaryFileGivesWhatCanBeRead) {
  // The bytes FE FF come third here, not first, so they are no byte-order mark and the file is
  // still read as bytes.
  WriteBytes("\0\x01\xFE\xFF garbage\n[CAN]\nSpeed=8\n\0\0\0\n\xFF\xFF"s);
  EXPECT_EQ(profile_.GetInt(L"CAN", L"Speed", 5, Name()), 8);
  EXPECT_EQ(profile_.GetInt(L"CAN", L"Listening", 0, Name()), 0);
}

TEST_F(IniProfileFiles, TenMegabyteFileIsReadAndRewritten) {
  // Makes 131,072 lines of 80 bytes, line end included. The section comes after all of them, so
  // the read has to reach the end of the file.
  std::string big(std::size_t{10} * 1024 * 1024, 'x');
  for (std::size_t i = 79; i < big.size(); i += 80) {
    big[i] = '\n';
  }
  WriteBytes(big + "\n[CAN]\nSpeed=3\n");
  EXPECT_EQ(profile_.GetInt(L"CAN", L"Speed", 5, Name()), 3);
  ASSERT_TRUE(profile_.WriteString(L"CAN", L"Speed", L"4", Name()));
  EXPECT_EQ(ReadBytes(), big + "\n[CAN]\nSpeed=4\n");
}

TEST_F(IniProfileFiles, FileBeyondTheReadLimitIsReadInPartAndNeverRewritten) {
  std::string huge = "[CAN]\nSpeed=2\n";
  // One long comment line takes the file 100 bytes past the limit, while the key stays in the part
  // that is read. Writing back only that part would cut off the rest, hence the refusal.
  huge.resize(kMaxProfileBytes + 100, ';');
  WriteBytes(huge);
  EXPECT_EQ(profile_.GetInt(L"CAN", L"Speed", 5, Name()), 2);
  EXPECT_FALSE(profile_.WriteString(L"CAN", L"Speed", L"4", Name()));
  EXPECT_EQ(fs::file_size(file_), huge.size());
}

TEST_F(IniProfileFiles, ReplacementKeepsTheFilesModeAndWritesThroughALink) {
  const fs::path real = dir_ / "real.ini";
  {
    std::ofstream out(real, std::ios::binary);
    out << "[CAN]\nSpeed=1\n";
  }
  // Fewer rights than a new file usually gets, so a replacement made with default rights would
  // show.
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(real, file_);

  ASSERT_TRUE(profile_.WriteString(L"CAN", L"Speed", L"9", Name()));
  EXPECT_TRUE(fs::is_symlink(file_));
  // Read under the target's own name: the new value must be in the file behind the link, and the
  // link must still be one.
  EXPECT_EQ(profile_.GetInt(L"CAN", L"Speed", 5, real.wstring()), 9);
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The target and the link, with no temporary file beside them.
  EXPECT_EQ(EntriesInDir(), 2U);
}

// The table the Windows suite runs against the real functions under Wine.
TEST_F(IniProfileFiles, ReadsTheFilesWindowsReads) {
  for (const test::ProfileReadCase& c : test::ProfileReadCases()) {
    SCOPED_TRACE(c.name);
    WriteBytes(c.bytes);
    EXPECT_EQ(profile_.GetInt(c.section, c.key, test::kIntDefault, Name()), c.asInt);
    EXPECT_EQ(profile_.GetString(c.section, c.key, test::kTextDefault, test::kTextBuffer, Name()),
              c.asText);
  }
}

TEST_F(IniProfileFiles, WritesWhereWindowsReads) {
  for (const test::ProfileWriteCase& c : test::ProfileWriteCases()) {
    SCOPED_TRACE(c.name);
    WriteBytes(c.before);
    ASSERT_TRUE(profile_.WriteString(L"CAN", c.key, L"1", Name()));
    EXPECT_EQ(profile_.GetInt(L"CAN", c.key, test::kIntDefault, Name()), 1);
    // The neighbouring key must still read as before, so the new line neither hid it nor changed
    // it.
    EXPECT_EQ(profile_.GetInt(L"CAN", c.otherKey, test::kIntDefault, Name()), c.otherValue);
    const std::string after = ReadBytes();
    EXPECT_TRUE(after.starts_with(c.startsWith));
    EXPECT_NE(after.find(c.contains), std::string::npos);
    // An empty text is found in every string, so the check below would fail for cases that name
    // nothing to be absent.
    if (!c.lacks.empty()) {
      EXPECT_EQ(after.find(c.lacks), std::string::npos);
    }
  }
}

// Every code unit of a UTF-16 file survives a write, even one that is no text,
// and so does an odd last byte.
TEST_F(IniProfileFiles, Utf16FileIsRewrittenUnitForUnit) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    // \xD800 is the first half of a pair without its second. Converting the text to another
    // encoding and back would not keep it.
    const std::u16string before = u"; \xD800 lone, \U0001F600 paired\r\n[CAN]\r\nSpeed=8\r\n";
    // The extra byte makes the length odd, so it is half a unit. Text added at the end must go in
    // before it.
    WriteBytes(test::Utf16File(before, big) + "\x01");
    ASSERT_TRUE(profile_.WriteString(L"CAN", L"Speed", L"-1", Name()));
    const std::u16string after = u"; \xD800 lone, \U0001F600 paired\r\n[CAN]\r\nSpeed=-1\r\n";
    EXPECT_EQ(ReadBytes(), test::Utf16File(after, big) + "\x01");
    // A new section takes the file's line ends.
    ASSERT_TRUE(profile_.WriteString(L"Global", L"Left", L"4", Name()));
    EXPECT_EQ(ReadBytes(), test::Utf16File(after + u"\r\n[Global]\r\nLeft=4\r\n", big) + "\x01");
  }
}

// Windows refuses to write a read-only file, even for an administrator. The
// mode bits decide here, so the test means the same when it runs as root.
TEST_F(IniProfileFiles, WriteProtectedFileIsRefusedAndKept) {
  const std::string before = "[CAN]\nSpeed=8\n";
  WriteBytes(before);
  fs::permissions(file_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Putting a new file in place of the old one needs rights to the directory only, so the file's
  // own mode has to be looked at for the write to be refused.
  EXPECT_FALSE(profile_.WriteString(L"CAN", L"Speed", L"3", Name()));
  EXPECT_FALSE(profile_.WriteString(L"New", L"Key", L"1", Name()));
  EXPECT_EQ(ReadBytes(), before);
  EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(profile_.GetInt(L"CAN", L"Speed", 5, Name()), 8);
  // The refused writes leave no temporary file either.
  EXPECT_EQ(EntriesInDir(), 1U);
}

TEST_F(IniProfileFiles, WriteIntoAMissingDirectoryFailsCleanly) {
  // The write must report failure for a path whose directory is missing, and a read there gives
  // the default like any missing file.
  const std::wstring name = (dir_ / "no-such-dir" / "Tarvik.ini").wstring();
  EXPECT_FALSE(profile_.WriteString(L"CAN", L"Speed", L"8", name));
  EXPECT_EQ(profile_.GetInt(L"CAN", L"Speed", 5, name), 5);
}

}  // namespace
}  // namespace tarvik
