// Which FTDI adapters the kernel's serial driver (ftdi_sio) has made into
// ttys, and how the serial backend keeps that list without walking sysfs on
// every count.
//
// Finding adapters: every /sys/class/tty/ttyUSB<n> whose device is a port of
// ftdi_sio; its `device` link leads to the port, whose USB interface's parent
// is the USB device with the files idVendor ("0403") and serial ("FT4ABCDE").
// Adapters are listed in the order of their tty numbers (ttyUSB2 before
// ttyUSB10). A chip with more than one port (FT2232, FT4232) gets its port
// letter after the serial number ("FT4ABCDEA", "FT4ABCDEB"), as the vendor's
// library names them, so every port has a name of its own.
//
// Counting adapters: sysfs is walked once, and again only after the kernel has
// added or removed a ttyUSB node in /dev (inotify), or while a listed adapter
// has no node there (the kernel adds a device's node after its sysfs entry and
// removes it before). A count with nothing changed costs one read of the
// inotify descriptor, which the device watcher can afford every 100 ms. Where
// /dev cannot be watched, every count walks sysfs.
//
// The roots of sysfs and /dev are arguments, so that tests can stand
// pseudo-terminals in for adapters under a small fake sysfs tree.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik {

inline constexpr std::string_view kSerialTtyPrefix = "ttyUSB";

struct SerialPaths {
  std::filesystem::path sysClassTty{"/sys/class/tty"};
  std::filesystem::path dev{"/dev"};
};

struct SerialAdapter {
  std::string ttyName;       // "ttyUSB0"
  std::string serialNumber;  // as FT_ListDevices gives it
};

// The adapters that sysfs shows now, in listing order.
std::vector<SerialAdapter> FindSerialAdapters(const std::filesystem::path& sysClassTty);

// The adapters as last found in sysfs, found again when /dev has changed.
class SerialListing {
public:
  explicit SerialListing(SerialPaths paths);
  ~SerialListing();
  SerialListing(const SerialListing&) = delete;
  SerialListing& operator=(const SerialListing&) = delete;

  std::vector<SerialAdapter> Current();
  // How many times sysfs was walked so far.
  [[nodiscard]] std::uint64_t Scans() const { return scans_.load(); }
  // Whether the kernel tells of changes in /dev (else every count walks sysfs).
  [[nodiscard]] bool Watched();

private:
  void Watch();
  bool Changed();

  const SerialPaths paths_;
  int inotify_ = -1;
  std::mutex mutex_;
  bool watched_ = false;
  bool stale_ = true;
  std::vector<SerialAdapter> adapters_;
  std::atomic<std::uint64_t> scans_{0};
};

}  // namespace tarvik
