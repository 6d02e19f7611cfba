// Pseudo-terminals standing in for adapters, and a small sysfs tree that
// describes them, for the tests of the serial backend.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/posix/SerialDriver.h"

namespace tarvik::test {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// Upper bound for the waits below. The loops stop as soon as their bytes are through, so its size
// costs time only when bytes fail to come.
inline constexpr std::chrono::milliseconds kGenerous{5000};

// One pseudo-terminal; the test holds the master, the driver opens the slave.
class Pty {
public:
  Pty() {
    // O_NOCTTY keeps the terminal from becoming the test's controlling one. O_CLOEXEC keeps
    // programs started by the test from inheriting the master, which would hold the line open
    // after HangUp.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    // ptsname may return static storage, so the path is copied at once. The master is then made
    // non-blocking, so that Send and Receive keep to their deadlines instead of stalling.
    slave_ = ::ptsname(master_);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  // The object owns the master descriptor; a copy would close it a second time.
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  ~Pty() { HangUp(); }

  [[nodiscard]] const std::string& SlavePath() const { return slave_; }

  // Closing the master hangs up the slave, much as when an adapter is pulled out. The -1 lets the
  // destructor call this again after a test has done so.
  void HangUp() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Carries on after partial writes. When nothing could be written, poll waits at most 10 ms for
  // room before the deadline is looked at again.
  void Send(const std::vector<std::uint8_t>& bytes) const {
    std::size_t sent = 0;
    const auto deadline = SteadyClock::now() + kGenerous;
    while (sent < bytes.size() && SteadyClock::now() < deadline) {
      const ssize_t n = ::write(master_, bytes.data() + sent, bytes.size() - sent);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else {
        pollfd out{master_, POLLOUT, 0};
        ::poll(&out, 1, 10);
      }
    }
    // A failed ASSERT leaves only this function, so the calling test goes on unless it checks for
    // it.
    ASSERT_EQ(sent, bytes.size());
  }

  // What the driver wrote, waiting until `count` bytes have come or the bound.
  [[nodiscard]] std::vector<std::uint8_t> Receive(
      std::size_t count, std::chrono::milliseconds bound = kGenerous) const {
    // Can end up longer than `count`, since a read takes whatever is there up to 4096 bytes, or
    // shorter when the bound passes first.
    std::vector<std::uint8_t> got;
    const auto deadline = SteadyClock::now() + bound;
    std::uint8_t chunk[4096];
    while (got.size() < count && SteadyClock::now() < deadline) {
      const ssize_t n = ::read(master_, chunk, sizeof chunk);
      if (n > 0) {
        got.insert(got.end(), chunk, chunk + n);
      } else {
        pollfd in{master_, POLLIN, 0};
        ::poll(&in, 1, 10);
      }
    }
    return got;
  }

private:
  int master_ = -1;
  std::string slave_;
};

// What FakeSystem::Add writes for one adapter. The defaults describe a device with a single
// interface, so a test sets only what matters to it; an empty serial leaves the serial file out
// altogether.
struct FakeAdapter {
  std::string tty;
  std::string serial;
  std::string vendor = "0403";
  std::string driver = "ftdi_sio";
  int interfaces = 1;
  int interfaceNumber = 0;
};

// A sysfs tree shaped like the kernel's:
//   class/tty/ttyUSB0 -> ../../devices/usb1/1-0/1-0:1.0/ttyUSB0/tty/ttyUSB0
//   .../ttyUSB0/tty/ttyUSB0/device -> ../../../ttyUSB0   (the usb-serial port)
//   .../ttyUSB0/driver -> bus/usb-serial/drivers/<driver>
//   .../1-0:1.0/bInterfaceNumber, .../1-0/{idVendor,serial,bNumInterfaces}
// and a /dev folder whose nodes are links to pseudo-terminals.
class FakeSystem {
public:
  FakeSystem() {
    // mkdtemp replaces the X characters in place, so the string must be writable and holds the
    // real path only after the call.
    std::string pattern = (fs::temp_directory_path() / "tarvik-serial-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temp dir");
    root_ = pattern;
    fs::create_directories(root_ / "sys/class/tty");
    fs::create_directories(root_ / "dev");
  }
  FakeSystem(const FakeSystem&) = delete;
  FakeSystem& operator=(const FakeSystem&) = delete;
  ~FakeSystem() {
    // The overload with an error code keeps a failed clean-up from throwing out of the destructor.
    // Links are removed themselves, not the terminals they point to.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  [[nodiscard]] SerialPaths Paths() const { return {root_ / "sys/class/tty", root_ / "dev"}; }

  // Every adapter gets a USB folder of its own: the first is 1-0 and, with interface 0, holds
  // 1-0:1.0. Without `node` it is listed in sysfs but has no entry in dev until Link is called.
  void Add(const FakeAdapter& adapter, const std::string& node = {}) {
    const fs::path sys = root_ / "sys";
    const std::string usb = "1-" + std::to_string(next_++);
    const fs::path device = sys / "devices/usb1" / usb;
    const fs::path usbInterface = device / (usb + ":1." + std::to_string(adapter.interfaceNumber));
    const fs::path port = usbInterface / adapter.tty;
    const fs::path ttyDir = port / "tty" / adapter.tty;
    // Makes the parent folders too, which the attribute files need because an ofstream creates
    // none.
    fs::create_directories(ttyDir);
    fs::create_directories(sys / "bus/usb-serial/drivers" / adapter.driver);
    Write(device / "idVendor", adapter.vendor + "\n");
    if (!adapter.serial.empty()) Write(device / "serial", adapter.serial + "\n");
    // Padded with a blank here and with a zero in bInterfaceNumber: 1 becomes " 1" and 0 becomes
    // "00", each with a newline that the reader has to cope with.
    Write(device / "bNumInterfaces", " " + std::to_string(adapter.interfaces) + "\n");
    Write(usbInterface / "bInterfaceNumber", "0" + std::to_string(adapter.interfaceNumber) + "\n");
    fs::create_directory_symlink(
        fs::relative(sys / "bus/usb-serial/drivers" / adapter.driver, port), port / "driver");
    // Three levels up from the folder holding the link is the interface folder, and the tty name
    // leads from there to the port.
    fs::create_directory_symlink("../../../" + adapter.tty, ttyDir / "device");
    fs::create_directory_symlink(fs::relative(ttyDir, sys / "class/tty"),
                                 sys / "class/tty" / adapter.tty);
    if (!node.empty()) Link(adapter.tty, node);
  }

  // Points /dev/<tty> at `target` (a pseudo-terminal); replaces a stale link.
  void Link(const std::string& tty, const std::string& target) const {
    std::error_code ignored;
    // Creating a link fails if the name is taken, so the old one goes first; a missing one is no
    // error.
    fs::remove(root_ / "dev" / tty, ignored);
    fs::create_symlink(target, root_ / "dev" / tty);
  }

  void Unlink(const std::string& tty) const { fs::remove(root_ / "dev" / tty); }

  // Takes away only the class link. The device folders and the dev entry stay, so a test can
  // remove either view of the adapter alone.
  void RemoveFromSysfs(const std::string& tty) const { fs::remove(root_ / "sys/class/tty" / tty); }

private:
  static void Write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }

  fs::path root_;
  int next_ = 0;
};

}  // namespace tarvik::test
