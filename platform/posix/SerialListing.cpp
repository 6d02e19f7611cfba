/*
 * Lists the ttyUSB ports driven by ftdi_sio and caches that list until the dev folder changes.
 * Current() is the way in: it sets up the watch if there is none, empties the inotify queue
 * through Changed(), and runs FindSerialAdapters() when something may have changed. That scan
 * filters names with TtyNumber() and reads a port's sysfs attributes in AdapterSerial(). The watch
 * state, the stale flag and the cached list belong to mutex_, which Current() holds throughout, so
 * Watch() and Changed() take no lock themselves.
 */
#include "platform/posix/SerialListing.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>
#include <utility>

#include "link/FtDriver.h"

namespace tarvik {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFtdiVendor = "0403";
constexpr std::string_view kFtdiDriver = "ftdi_sio";
// How far above the port the USB device may lie (port -> interface -> device).
constexpr int kMaxLevelsToUsbDevice = 4;

std::string Trimmed(std::string text) {
  const auto notBlank = [](unsigned char c) { return c != ' ' && c != '\n' && c != '\t'; };
  text.erase(text.begin(), std::find_if(text.begin(), text.end(), notBlank));
  text.erase(std::find_if(text.rbegin(), text.rend(), notBlank).base(), text.end());
  return text;
}

std::optional<std::string> ReadAttribute(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::string text(256, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than 256 bytes sets the stream's fail bit, but gcount() still tells how many
  // bytes arrived. Longer content is cut at 256.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return Trimmed(std::move(text));
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // The form with both end iterators also compares the lengths, so "403" does not match "0403".
  // Only ASCII letters are folded, whatever the locale.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    };
    return lower(x) == lower(y);
  });
}

// "ttyUSB12" -> 12; nothing for other names.
std::optional<unsigned long> TtyNumber(std::string_view name) {
  // Sixteen characters leave at most ten digits after the prefix, which keeps the sum below within
  // a 64-bit unsigned long.
  if (!name.starts_with(kSerialTtyPrefix) || name.size() == kSerialTtyPrefix.size() ||
      name.size() > 16) {
    return std::nullopt;
  }
  unsigned long number = 0;
  for (const char c : name.substr(kSerialTtyPrefix.size())) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  return number;
}

std::optional<std::string> AdapterSerial(const fs::path& ttyEntry) {
  std::error_code error;
  const fs::path port = fs::canonical(ttyEntry / "device", error);
  if (error) {
    return std::nullopt;
  }
  const fs::path driver = fs::canonical(port / "driver", error);
  if (error || driver.filename() != kFtdiDriver) {
    return std::nullopt;
  }

  // With the port at .../1-2/1-2:1.0/ttyUSB0, the interface is 1-2:1.0 and the device 1-2. The
  // loop climbs further only while idVendor is not found; if it never is, the read below fails and
  // the port is left out.
  const fs::path usbInterface = port.parent_path();
  fs::path usbDevice = usbInterface.parent_path();
  for (int level = 0; level < kMaxLevelsToUsbDevice && !fs::exists(usbDevice / "idVendor", error);
       ++level) {
    usbDevice = usbDevice.parent_path();
  }
  const auto vendor = ReadAttribute(usbDevice / "idVendor");
  if (!vendor || !EqualsIgnoringCase(*vendor, kFtdiVendor)) {
    return std::nullopt;
  }

  // A device without a serial file is still listed, with an empty serial before any port letter.
  std::string serial = ReadAttribute(usbDevice / "serial").value_or(std::string());
  const auto interfaces = ReadAttribute(usbDevice / "bNumInterfaces");
  const auto interfaceNumber = ReadAttribute(usbInterface / "bInterfaceNumber");
  // The count is read as decimal, the interface number as hexadecimal: "2" and "01" give index 1,
  // so "FT4ABCDE" becomes "FT4ABCDEB". An index past 25 has no letter and adds nothing.
  if (interfaces && interfaceNumber && std::strtoul(interfaces->c_str(), nullptr, 10) > 1) {
    const unsigned long index = std::strtoul(interfaceNumber->c_str(), nullptr, 16);
    if (index < 26) {
      serial.push_back(static_cast<char>('A' + index));
    }
  }
  const auto nul = serial.find('\0');
  if (nul != std::string::npos) {
    serial.resize(nul);
  }
  // Leaves room for a terminating NUL in a buffer of kSerialNumberBufferSize characters.
  if (serial.size() >= kSerialNumberBufferSize) {
    serial.resize(kSerialNumberBufferSize - 1);
  }
  return serial;
}

}  // namespace

std::vector<SerialAdapter> FindSerialAdapters(const fs::path& sysClassTty) {
  std::vector<std::pair<unsigned long, SerialAdapter>> found;
  std::error_code error;
  // A folder that cannot be opened gives an empty list; an error on the way ends the walk with
  // what was found so far.
  for (fs::directory_iterator it(sysClassTty, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    const auto number = TtyNumber(name);
    if (!number) {
      continue;
    }
    if (auto serial = AdapterSerial(it->path())) {
      found.emplace_back(*number, SerialAdapter{name, std::move(*serial)});
    }
  }
  // Directory order is unspecified, and sorting by name would put ttyUSB10 before ttyUSB2.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<SerialAdapter> adapters;
  adapters.reserve(found.size());
  for (auto& entry : found) {
    adapters.push_back(std::move(entry.second));
  }
  return adapters;
}

SerialListing::SerialListing(SerialPaths paths) : paths_(std::move(paths)) {
  // Non-blocking, so that Changed() ends when the queue is empty instead of waiting with the mutex
  // held.
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  Watch();
}

SerialListing::~SerialListing() {
  if (inotify_ >= 0) {
    ::close(inotify_);
  }
}

std::vector<SerialAdapter> SerialListing::Current() {
  const std::lock_guard lock(mutex_);
  // Unwatched, every count looks; a folder that appears later is watched
  // from then on.
  bool look = stale_ || !watched_;
  if (!watched_) {
    Watch();
  }
  // Changed() stands first so that it runs even when a scan is already due; otherwise old events
  // would stay queued and cause another scan. Emptying the queue before the scan also means that a
  // change during the scan is seen by the next call.
  look = Changed() || look;
  if (look) {
    adapters_ = FindSerialAdapters(paths_.sysClassTty);
    scans_.fetch_add(1);
    // The kernel removes a device's node before its sysfs entry: an adapter
    // without its node may be on its way out, so look again next time.
    stale_ = std::any_of(adapters_.begin(), adapters_.end(), [&](const SerialAdapter& a) {
      std::error_code error;
      // symlink_status() does not follow links, so a link counts as a node even if its target is
      // missing.
      return !fs::exists(fs::symlink_status(paths_.dev / a.ttyName, error));
    });
  }
  return adapters_;
}

bool SerialListing::Watched() {
  const std::lock_guard lock(mutex_);
  return watched_;
}

void SerialListing::Watch() {
  if (inotify_ >= 0 && !watched_) {
    // IN_ONLYDIR makes the call fail when the path is not a folder; watched_ then stays false and
    // the next Current() tries again.
    watched_ = ::inotify_add_watch(inotify_, paths_.dev.c_str(),
                                   IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                       IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) >= 0;
  }
}

// Reads what the kernel has queued: true when a ttyUSB name came or went,
// or when events were lost or the folder itself went away.
bool SerialListing::Changed() {
  if (!watched_) {
    return false;
  }
  bool changed = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) {
        continue;
      }
      break;
    }
    for (ssize_t at = 0; at < n;) {
      // Events vary in length: a fixed head, then event.len bytes of name padded with NULs. Hence
      // strnlen() finds the name's end while the step to the next event uses the full event.len.
      inotify_event event{};
      std::memcpy(&event, buffer + at, sizeof event);
      const std::string_view name(buffer + at + sizeof event,
                                  ::strnlen(buffer + at + sizeof event, event.len));
      if ((event.mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
        changed = true;
      }
      if ((event.mask & IN_IGNORED) != 0) {
        // The folder is gone; look for it again at the next count.
        watched_ = false;
      }
      if (name.starts_with(kSerialTtyPrefix)) {
        changed = true;
      }
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
  return changed;
}

}  // namespace tarvik
