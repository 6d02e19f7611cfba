// The settings file when things go wrong around a write: the process killed in
// the middle of it, the disk full (a file-size limit in a child process), a
// working directory the program may not write. Each case runs in a child
// process, so the parent can look at what is left on disk afterwards.
//
// What must hold: the file is always either the old one or the new one, whole;
// a write that cannot complete says so and leaves the old file and nothing
// else; reads of a file that cannot be replaced still give what it holds.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "settings/IniProfile.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kFile[] = L".\\Tarvik.ini";

// A settings file big enough that writing it takes a while: the program's
// sections and a long section of other keys, which every write must keep.
std::string Contents(std::uint64_t counter) {
  std::string text = "[Global]\nLeft=12\nTop=34\n[CAN]\nCounter=" + std::to_string(counter) + "\n";
  text += "[Other]\n";
  for (int i = 0; i < 20000; ++i) {
    text += "key" + std::to_string(i) + "=a value that is kept as it is\n";
  }
  return text;
}

class SettingsFileFaults : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tarvik-settings-faults-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    ::chmod(dir_.c_str(), 0755);
    fs::remove_all(dir_);
  }

  void Put(const std::string& bytes) const {
    std::ofstream(dir_ / "Tarvik.ini", std::ios::binary) << bytes;
  }
  std::string Get() const {
    std::ifstream in(dir_ / "Tarvik.ini", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  std::size_t Entries() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  // Runs `body` in a child process whose working directory is the test's
  // folder; returns the child's wait status.
  int InChild(const std::function<int()>& body) const {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir_.c_str()) != 0) {
        ::_exit(100);
      }
      ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }

  fs::path dir_;
};

TEST_F(SettingsFileFaults, KilledDuringWritesLeavesTheOldOrTheNewFileWhole) {
  Put(Contents(0));
  std::mt19937 rng(7);
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir_.c_str()) != 0) {
        ::_exit(100);
      }
      IniProfile profile;
      for (std::uint64_t n = 1;; ++n) {
        profile.WriteString(L"CAN", L"Counter", std::to_wstring(n), kFile);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 40000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::string left = Get();
    const auto counter = IniText(left).Find("CAN", "Counter");
    ASSERT_TRUE(counter.has_value()) << "the file lost its key; " << left.size() << " bytes left";
    EXPECT_EQ(left, Contents(std::stoull(*counter)));
  }
  // A write after all the crashes still works and keeps the file whole.
  IniProfile profile;
  const fs::path here = fs::current_path();
  fs::current_path(dir_);
  EXPECT_TRUE(profile.WriteString(L"CAN", L"Counter", L"99", kFile));
  fs::current_path(here);
  EXPECT_EQ(Get(), Contents(99));
}

// RLIMIT_FSIZE stops the temporary file short of the new contents, as a full
// disk would: with SIGXFSZ ignored the write fails with EFBIG, by default the
// signal kills the process in the middle of the write.
TEST_F(SettingsFileFaults, FullDiskLeavesTheOldFileAndNoTemporaryOne) {
  const std::string before = Contents(5);
  for (const bool signalKills : {false, true}) {
    SCOPED_TRACE(signalKills ? "killed by SIGXFSZ" : "write fails with EFBIG");
    Put(before);
    const int status = InChild([&] {
      ::signal(SIGXFSZ, signalKills ? SIG_DFL : SIG_IGN);
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      const rlimit limit{before.size() / 2, before.size() / 2};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        return 101;
      }
      IniProfile profile;
      // A full disk is not a reason to read anything else than the old file.
      const bool written = profile.WriteString(L"CAN", L"Counter", L"6", kFile);
      const bool readsOld = profile.GetInt(L"CAN", L"Counter", -1, kFile) == 5;
      return (written ? 1 : 0) + (readsOld ? 0 : 2);
    });
    if (signalKills) {
      ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
      EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write said it succeeded; 2: a read after it "
                                           "did not give the old value";
      EXPECT_EQ(Entries(), 1U) << "a temporary file was left behind";
    }
    EXPECT_EQ(Get(), before);
  }
}

// A working directory the program may not write into. As root every
// permission passes, so the child gives up root first.
//
// A file the program may write is written in place there, as Windows writes
// it: no temporary file can be made beside it.
TEST_F(SettingsFileFaults, ReadOnlyWorkingDirectoryWritesAWritableFileInPlace) {
  Put("[Global]\nLeft=-8\n[CAN]\nSpeed=8\nTag=7E0\n");
  // Writable for the user the child runs as, whoever that is.
  ASSERT_EQ(::chmod((dir_ / "Tarvik.ini").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
  struct stat before {};
  ASSERT_EQ(::stat((dir_ / "Tarvik.ini").c_str(), &before), 0);
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() == 0 && nobody == nullptr) {
    GTEST_SKIP() << "no user to drop root to";
  }

  const int status = InChild([&] {
    if (::geteuid() == 0 && (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)) {
      return 101;
    }
    IniProfile profile;
    int faults = 0;
    if (profile.GetInt(L"Global", L"Left", 0, kFile) != -8) {
      faults |= 1;
    }
    if (!profile.WriteString(L"CAN", L"Speed", L"3", kFile) ||
        !profile.WriteString(L"New", L"Key", L"1", kFile) ||
        !profile.WriteString(L"Global", L"Left", L"0", kFile)) {
      faults |= 2;
    }
    if (profile.GetInt(L"CAN", L"Speed", 5, kFile) != 3) {
      faults |= 4;
    }
    return faults;
  });
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 101) << "could not drop root";
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: a read gave the wrong value; 2: a write failed; 4: a write did not read back";
  // The last write made the file shorter: nothing of the longer one is left.
  EXPECT_EQ(Get(), "[Global]\nLeft=0\n[CAN]\nSpeed=3\nTag=7E0\n\n[New]\nKey=1\n");
  struct stat after {};
  ASSERT_EQ(::stat((dir_ / "Tarvik.ini").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced, not written in place";
  EXPECT_EQ(Entries(), 1U);
}

// A file the program may not write is kept, and still read.
TEST_F(SettingsFileFaults, ReadOnlyWorkingDirectoryReadsAProtectedFileAndRefusesWrites) {
  const std::string before = "[Global]\nLeft=-8\n[CAN]\nSpeed=8\nTag=7E0\n";
  Put(before);
  ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() == 0 && nobody == nullptr) {
    GTEST_SKIP() << "no user to drop root to";
  }

  for (const mode_t mode : {mode_t{0644}, mode_t{0444}}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    // 0644 shuts out only another user (the child that gave up root); 0444
    // shuts out the owner as well.
    ASSERT_EQ(::chmod((dir_ / "Tarvik.ini").c_str(), mode), 0);
    const int status = InChild([&] {
      if (::geteuid() == 0 && (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)) {
        return 101;
      }
      IniProfile profile;
      int faults = 0;
      if (profile.GetInt(L"Global", L"Left", 0, kFile) != -8 ||
          profile.GetInt(L"CAN", L"Speed", 5, kFile) != 8 ||
          profile.GetString(L"CAN", L"Tag", L"0", 20, kFile) != L"7E0" ||
          profile.GetInt(L"CAN", L"Listening", 0, kFile) != 0) {
        faults |= 1;
      }
      if (profile.WriteString(L"CAN", L"Speed", L"3", kFile) ||
          profile.WriteString(L"New", L"Key", L"1", kFile)) {
        faults |= 2;
      }
      return faults;
    });
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 101) << "could not drop root";
    // As its owner (not root) the child may write a 0644 file.
    if (mode == 0644 && ::geteuid() != 0) {
      EXPECT_EQ(WEXITSTATUS(status) & 1, 0);
      Put(before);
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: a read gave the wrong value; 2: a write said it worked";
    EXPECT_EQ(Get(), before);
    EXPECT_EQ(Entries(), 1U);
  }
}

TEST_F(SettingsFileFaults, ReadOnlyWorkingDirectoryWithoutAFileGivesDefaults) {
  ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() == 0 && nobody == nullptr) {
    GTEST_SKIP() << "no user to drop root to";
  }

  const int status = InChild([&] {
    if (::geteuid() == 0 && (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)) {
      return 101;
    }
    IniProfile profile;
    int faults = 0;
    if (profile.WriteString(L"Global", L"Left", L"10", kFile)) {
      faults |= 2;
    }
    if (profile.GetInt(L"Global", L"Left", 0, kFile) != 0) {
      faults |= 1;
    }
    if (profile.GetString(L"CAN", L"Mask", L"0", 20, kFile) != L"0") {
      faults |= 1;
    }
    return faults;
  });
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 101) << "could not drop root";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a read gave no default; 2: a write said it worked";
  EXPECT_EQ(Entries(), 0U);
}

}  // namespace
}  // namespace tarvik
