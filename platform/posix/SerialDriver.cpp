/*
 * Carries out the driver calls on Linux ttys with termios, poll and eventfds. OpenEx sets up a tty
 * and files it as a Port under a number; later calls pass that number to Use, which hands back a
 * shared Port and the status of its line. Read and Write do nonblocking I/O in a loop and wait in
 * poll on the tty together with a closing event. A notifier thread, started on demand, signals the
 * receiver's event, and Read re-arms it through a second eventfd. Close takes the Port out of the
 * map first and then wakes whoever still waits on it.
 */
#include "platform/posix/SerialDriver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace tarvik {
namespace fs = std::filesystem;

namespace {

// While the receiver has not read what was signalled, new arrivals are looked
// for at this pace instead of watching the (still readable) descriptor.
constexpr int kUnreadRecheckMs = 50;

// Exact matches only: 9600 gives B9600, 9601 gives nothing. The table is needed because a speed_t
// constant need not equal the rate it names.
std::optional<speed_t> SpeedOf(std::uint32_t baud) {
  static constexpr std::pair<std::uint32_t, speed_t> kSpeeds[] = {
      {1200, B1200},       {2400, B2400},       {4800, B4800},       {9600, B9600},
      {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
      {230400, B230400},   {460800, B460800},   {500000, B500000},   {921600, B921600},
      {1000000, B1000000}, {1500000, B1500000}, {2000000, B2000000}, {3000000, B3000000},
  };
  for (const auto& [rate, speed] : kSpeeds) {
    if (rate == baud) {
      return speed;
    }
  }
  return std::nullopt;
}

// Relies on EFD_NONBLOCK: the first read takes the whole counter and sets it to 0, the next fails
// with EAGAIN and ends the loop. On a blocking descriptor it would hang there.
void Drain(int fd) {
  std::uint64_t value = 0;
  while (::read(fd, &value, sizeof value) > 0) {
  }
}

// Makes the eventfd readable until someone drains it. Raises add up in its counter, so several
// before the next Drain count as one wake-up.
void Raise(int fd) {
  const std::uint64_t one = 1;
  // An eventfd only refuses a write when its counter would overflow, and then
  // it is raised already.
  [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

using SteadyClock = std::chrono::steady_clock;

// Gives up the tty's exclusive mode, then closes it. The mode belongs to the
// tty, not to our descriptor: it outlives the close while anyone else still
// holds the tty open (the master of a pseudo-terminal, a daemon watching the
// port), and every later open by an ordinary user then fails with EBUSY.
void ReleaseTty(int fd) {
  ::ioctl(fd, TIOCNXCL);
  ::close(fd);
}

// Milliseconds left before `deadline` for poll(): -1 without a deadline.
int PollTimeout(const std::optional<SteadyClock::time_point>& deadline) {
  if (!deadline) {
    return -1;
  }
  // Rounded up, because callers take 0 as "time is up": 0.3 ms left gives 1, not 0. A deadline
  // already past gives a negative count, clamped to 0. The upper clamp keeps the value within an
  // int; with 90 s left poll gets 60000, the caller's loop comes round and asks again.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
}

// A time-out of 0 means no deadline, which PollTimeout turns into -1. Such a wait still ends when
// closingFd is raised.
std::optional<SteadyClock::time_point> DeadlineAfter(std::uint32_t timeoutMs) {
  if (timeoutMs == 0) {
    return std::nullopt;
  }
  return SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace

// One open tty with its two eventfds, all three closed by the destructor. The driver's map and
// every running call share it through shared_ptr, so the descriptors cannot be closed, and their
// numbers reused, under a call that still works with them.
struct SerialDriver::Port {
  Port(int tty, int closingEvent, int rearmEvent, fs::path node)
      : fd(tty), closingFd(closingEvent), rearmFd(rearmEvent), devicePath(std::move(node)) {}
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  // The notifier polls all three descriptors and uses this object through a raw pointer, so it has
  // to be joined before anything is closed.
  ~Port() {
    StopNotifier();
    ReleaseTty(fd);
    ::close(closingFd);
    ::close(rearmFd);
  }

  // Wakes every wait on the port for good and ends the notifier.
  void StopNotifier() {
    // Set before the event is raised, so that a thread woken by closingFd already sees it. Nothing
    // drains closingFd; it stays readable and wakes later waits too.
    closing = true;
    Raise(closingFd);
    std::thread ending;
    {
      // The thread is moved out under the lock but joined after it is released: the notifier takes
      // notifyMutex in Notify, and joining with the mutex held would deadlock. A second call, as
      // from the destructor after Close, finds nothing to join.
      const std::lock_guard lock(notifyMutex);
      ending = std::move(notifier);
    }
    if (ending.joinable()) {
      ending.join();
    }
  }

  // FT_OK while the tty is up and its node is there; the kernel hangs the tty
  // up when the adapter is unplugged.
  [[nodiscard]] FT_STATUS Alive() const {
    if (closing) {
      return FT_INVALID_HANDLE;
    }
    // No events are asked for; poll reports POLLHUP, POLLERR and POLLNVAL regardless, and the
    // timeout of 0 makes this a check without waiting.
    pollfd check{fd, 0, 0};
    if (::poll(&check, 1, 0) < 0 || (check.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      return FT_IO_ERROR;
    }
    struct stat node {};
    struct stat open {};
    // Comparing the device numbers also catches a node of the same name that now stands for
    // another device than the one opened.
    if (::stat(devicePath.c_str(), &node) != 0 || ::fstat(fd, &open) != 0 ||
        node.st_rdev != open.st_rdev) {
      return FT_IO_ERROR;
    }
    return FT_OK;
  }

  // Signals under notifyMutex, so once SetEventNotification has put in another event or null, the
  // old event is not signalled any more.
  void Notify() {
    const std::lock_guard lock(notifyMutex);
    if (event != nullptr && (mask & FT_EVENT_RXCHAR) != 0) {
      event->Signal();
    }
  }

  // Bytes received and not yet read, or nothing when the tty cannot be asked, which the notifier
  // treats as a hang-up.
  [[nodiscard]] std::optional<int> Waiting() const {
    int count = 0;
    if (::ioctl(fd, FIONREAD, &count) != 0) {
      return std::nullopt;
    }
    return count;
  }

  // Signals the event when bytes arrive: once per arrival while the receiver
  // keeps up (Read re-arms it), then again only for further bytes; once on a
  // hang-up, so the receiver finds the loss at once.
  void RunNotifier() {
    // armed means the tty itself is watched. It is dropped after a signal, as unread bytes keep
    // the descriptor readable and poll would return at once, over and over.
    bool armed = true;
    bool hungUp = false;
    int signalledCount = 0;
    while (!closing) {
      // poll skips an entry whose descriptor is -1, so the tty's slot stays idle unless armed.
      // After a hang-up it is left out for good, since POLLHUP would be reported on every round.
      pollfd fds[3] = {{closingFd, POLLIN, 0}, {rearmFd, POLLIN, 0}, {-1, POLLIN, 0}};
      if (armed && !hungUp) {
        fds[2].fd = fd;
      }
      const int ready = ::poll(fds, 3, armed || hungUp ? -1 : kUnreadRecheckMs);
      if (ready < 0) {
        if (errno == EINTR) {
          continue;
        }
        return;
      }
      if (fds[0].revents != 0) {
        return;
      }
      // Handled before the tty's own result. If Read left bytes behind, the next round watches the
      // tty again, finds it readable and signals anew.
      if (fds[1].revents != 0) {
        Drain(rearmFd);
        armed = true;
      }
      // Tested before POLLIN, because a hang-up can report both and is to be signalled once, as a
      // loss.
      if ((fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        hungUp = true;
        Notify();
      } else if ((fds[2].revents & POLLIN) != 0) {
        armed = false;
        // Counted before the signal, so bytes that come in afterwards show up as growth in the
        // recheck.
        signalledCount = Waiting().value_or(0);
        Notify();
      } else if (ready == 0 && !armed && !hungUp) {
        // The recheck while unread bytes remain. With 3 bytes signalled, a count of 5 signals
        // again and stores 5, a count still at 3 does nothing, and 0 arms the tty again.
        const auto count = Waiting();
        if (!count) {
          hungUp = true;
          Notify();
        } else if (*count > signalledCount) {
          signalledCount = *count;
          Notify();
        } else if (*count == 0) {
          armed = true;  // read by a reader that did not re-arm in time
        }
      }
    }
  }

  const int fd;
  const int closingFd;
  const int rearmFd;
  const fs::path devicePath;
  std::atomic<bool> closing{false};
  // Atomic because SetTimeouts may run beside a Read or Write. Those fetch the value once at their
  // start, so a change applies from the next call on.
  std::atomic<std::uint32_t> readTimeoutMs{0};
  std::atomic<std::uint32_t> writeTimeoutMs{0};
  // Separate locks for the two directions: a Read waiting for data does not hold up a Write, while
  // two Reads on one handle take turns.
  std::mutex readMutex;
  std::mutex writeMutex;
  // Guards event, mask and notifier.
  std::mutex notifyMutex;
  // Not owned here; the caller keeps it alive while it is set.
  DriverEvent* event = nullptr;
  std::uint32_t mask = 0;
  std::thread notifier;
};

// Refusing an unknown rate here is what lets OpenEx dereference SpeedOf without a test. listing_
// is built from paths_, which therefore has to be declared before it.
SerialDriver::SerialDriver(SerialPaths paths, std::uint32_t baudRate)
    : paths_(std::move(paths)),
      baudRate_(baudRate),
      listing_(std::make_unique<SerialListing>(paths_)) {
  if (!SpeedOf(baudRate)) {
    throw std::invalid_argument("unsupported baud rate");
  }
}

// The ports are taken out under the lock and stopped outside it, as StopNotifier waits for a
// thread to end.
SerialDriver::~SerialDriver() {
  std::map<std::uintptr_t, std::shared_ptr<Port>> ports;
  {
    const std::lock_guard lock(mutex_);
    ports.swap(ports_);
  }
  for (auto& [id, port] : ports) {
    port->StopNotifier();
  }
}

// What Use hands to a call. The order of the members matters: they are destroyed in reverse, so
// line unlocks its mutex before port can release the Port that contains it.
struct SerialDriver::Access {
  std::shared_ptr<Port> port;
  std::unique_lock<std::mutex> line;
  FT_STATUS status = FT_OK;
};

SerialDriver::Access SerialDriver::Use(FT_HANDLE handle, bool argumentsValid,
                                       std::mutex Port::*lineMutex, std::uint32_t* zeroed) {
  Access access;
  {
    // Held for the lookup only. The copied shared_ptr keeps the Port alive from here, and a call
    // that waits on one handle does not block the others.
    const std::lock_guard lock(mutex_);
    const auto it = ports_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it != ports_.end()) {
      access.port = it->second;
    }
  }
  if (!access.port) {
    access.status = FT_INVALID_HANDLE;
    return access;
  }
  if (!argumentsValid) {
    access.status = FT_INVALID_PARAMETER;
    return access;
  }
  if (zeroed != nullptr) {
    *zeroed = 0;
  }
  if (lineMutex != nullptr) {
    access.line = std::unique_lock((*access.port).*lineMutex);
  }
  // Asked after the line lock is taken, since the wait for it may be long and the port may have
  // been closed or hung up meanwhile.
  access.status = access.port->Alive();
  return access;
}

std::vector<SerialAdapter> SerialDriver::Adapters() {
  return listing_->Current();
}

std::uint64_t SerialDriver::ListingScans() const {
  return listing_->Scans();
}

bool SerialDriver::WatchesDevices() const {
  return listing_->Watched();
}

FT_STATUS SerialDriver::ListDevices(void* arg1, void* arg2, std::uint32_t flags) {
  if (flags == FT_LIST_NUMBER_ONLY) {
    if (arg1 == nullptr) {
      return FT_INVALID_PARAMETER;
    }
    *static_cast<std::uint32_t*>(arg1) = static_cast<std::uint32_t>(Adapters().size());
    return FT_OK;
  }
  if (flags == (FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER)) {
    if (arg2 == nullptr) {
      return FT_INVALID_PARAMETER;
    }
    // The index travels in the pointer argument itself; arg1 is not dereferenced in this mode.
    const auto index = reinterpret_cast<std::uintptr_t>(arg1);
    const auto adapters = Adapters();
    if (index >= adapters.size()) {
      return FT_DEVICE_NOT_FOUND;
    }
    const std::string& serial = adapters[index].serialNumber;
    // The extra byte is the terminating NUL.
    std::memcpy(arg2, serial.c_str(), serial.size() + 1);
    return FT_OK;
  }
  return FT_INVALID_PARAMETER;
}

FT_STATUS SerialDriver::OpenEx(void* arg, std::uint32_t flags, FT_HANDLE* handle) {
  if (handle == nullptr) {
    return FT_INVALID_PARAMETER;
  }
  *handle = nullptr;
  if (flags != FT_OPEN_BY_SERIAL_NUMBER || arg == nullptr) {
    return FT_INVALID_PARAMETER;
  }
  const char* wanted = static_cast<const char*>(arg);
  // Looks at no more than kSerialNumberBufferSize - 1 characters, so a name that fills its buffer
  // without a NUL is not read past that.
  const std::string serial(wanted, ::strnlen(wanted, kSerialNumberBufferSize - 1));

  const auto adapters = Adapters();
  const auto adapter = std::find_if(adapters.begin(), adapters.end(),
                                    [&](const auto& a) { return a.serialNumber == serial; });
  if (adapter == adapters.end()) {
    return FT_DEVICE_NOT_FOUND;
  }
  const fs::path node = paths_.dev / adapter->ttyName;

  // O_NONBLOCK keeps the open from waiting for a carrier and makes Read and Write return EAGAIN,
  // so that their waiting happens in poll, where Close can interrupt it. O_NOCTTY keeps the tty
  // from becoming the controlling terminal.
  const int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return FT_DEVICE_NOT_OPENED;
  }
  termios line{};
  // The flock keeps out a second open in this process and anyone who asks
  // first; TIOCEXCL keeps out every other open of the tty, without asking.
  if (::isatty(fd) == 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
    ::close(fd);
    return FT_DEVICE_NOT_OPENED;
  }
  if (::tcgetattr(fd, &line) != 0) {
    ReleaseTty(fd);
    return FT_DEVICE_NOT_OPENED;
  }
  ::cfmakeraw(&line);
  // CLOCAL ignores the modem control lines, and CREAD switches the receiver on.
  line.c_cflag |= CLOCAL | CREAD;
  // cfmakeraw has already chosen 8 data bits without parity; clearing CSTOPB adds the single stop
  // bit, and clearing CRTSCTS turns hardware flow control off.
  line.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB);
  // One byte or more per read; with O_NONBLOCK an empty queue gives EAGAIN and
  // a hung-up tty gives 0, so the two cannot be mistaken for each other.
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  const speed_t speed = *SpeedOf(baudRate_);
  if (::cfsetispeed(&line, speed) != 0 || ::cfsetospeed(&line, speed) != 0 ||
      ::tcsetattr(fd, TCSANOW, &line) != 0) {
    ReleaseTty(fd);
    return FT_DEVICE_NOT_OPENED;
  }
  const int closingFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  const int rearmFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (closingFd < 0 || rearmFd < 0) {
    if (closingFd >= 0) {
      ::close(closingFd);
    }
    if (rearmFd >= 0) {
      ::close(rearmFd);
    }
    ::close(fd);
    return FT_OTHER_ERROR;
  }
  // From here the Port owns the three descriptors, and its destructor closes them.
  auto port = std::make_shared<Port>(fd, closingFd, rearmFd, node);
  const std::lock_guard lock(mutex_);
  // Counting starts at 1, so a valid handle is never null.
  const std::uintptr_t id = nextHandle_++;
  ports_.emplace(id, std::move(port));
  // A number, never dereferenced.
  *handle = reinterpret_cast<FT_HANDLE>(id);  // NOLINT(performance-no-int-to-ptr)
  return FT_OK;
}

FT_STATUS SerialDriver::ResetDevice(FT_HANDLE handle) {
  const Access use = Use(handle, true);
  if (use.status != FT_OK) {
    return use.status;
  }
  // Throws away both the input not yet read and the output not yet sent.
  return ::tcflush(use.port->fd, TCIOFLUSH) == 0 ? FT_OK : FT_IO_ERROR;
}

FT_STATUS SerialDriver::SetTimeouts(FT_HANDLE handle, std::uint32_t readTimeoutMs,
                                    std::uint32_t writeTimeoutMs) {
  const Access use = Use(handle, true);
  if (use.status != FT_OK) {
    return use.status;
  }
  use.port->readTimeoutMs = readTimeoutMs;
  use.port->writeTimeoutMs = writeTimeoutMs;
  return FT_OK;
}

FT_STATUS SerialDriver::GetQueueStatus(FT_HANDLE handle, std::uint32_t* rxBytes) {
  const Access use = Use(handle, rxBytes != nullptr);
  if (use.status != FT_OK) {
    return use.status;
  }
  const auto waiting = use.port->Waiting();
  if (!waiting) {
    return FT_IO_ERROR;
  }
  *rxBytes = static_cast<std::uint32_t>(*waiting);
  return FT_OK;
}

// Does not go through Use, so a port whose adapter is gone can still be closed. The entry is
// erased before the waiters are woken; new calls, a second Close among them, get
// FT_INVALID_HANDLE.
FT_STATUS SerialDriver::Close(FT_HANDLE handle) {
  std::shared_ptr<Port> port;
  {
    const std::lock_guard lock(mutex_);
    const auto it = ports_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == ports_.end()) {
      return FT_INVALID_HANDLE;
    }
    port = std::move(it->second);
    ports_.erase(it);
  }
  // A call still running on another thread holds the port; it wakes, returns,
  // and the descriptor closes with the last holder.
  port->StopNotifier();
  return FT_OK;
}

FT_STATUS SerialDriver::SetEventNotification(FT_HANDLE handle, std::uint32_t mask,
                                             DriverEvent* event) {
  const Access use = Use(handle, true);
  if (use.status != FT_OK) {
    return use.status;
  }
  const auto& port = use.port;
  const std::lock_guard lock(port->notifyMutex);
  port->event = event;
  port->mask = mask;
  // Started once, at the first event that wants FT_EVENT_RXCHAR; later calls only swap event and
  // mask. StopNotifier sets closing before it takes notifyMutex, so either it finds the thread
  // started here or this test sees closing and starts none.
  if (!port->notifier.joinable() && !port->closing && event != nullptr &&
      (mask & FT_EVENT_RXCHAR) != 0) {
    try {
      // A raw pointer, not a shared one: the thread must not keep the Port alive, or it could
      // become the last holder and its destructor would run on the thread it has to join.
      port->notifier = std::thread([raw = port.get()] { raw->RunNotifier(); });
    } catch (const std::system_error&) {
      port->event = nullptr;
      return FT_OTHER_ERROR;
    }
  }
  return FT_OK;
}

// The event word is worked out from the bytes waiting now. Nothing is stored, so asking does not
// clear it.
FT_STATUS SerialDriver::GetStatus(FT_HANDLE handle, std::uint32_t* rxBytes, std::uint32_t* txBytes,
                                  std::uint32_t* eventWord) {
  const Access use = Use(handle, rxBytes != nullptr && txBytes != nullptr && eventWord != nullptr);
  if (use.status != FT_OK) {
    return use.status;
  }
  const auto waiting = use.port->Waiting();
  int queued = 0;
  if (!waiting || ::ioctl(use.port->fd, TIOCOUTQ, &queued) != 0) {
    return FT_IO_ERROR;
  }
  *rxBytes = static_cast<std::uint32_t>(*waiting);
  *txBytes = static_cast<std::uint32_t>(queued);
  *eventWord = *waiting > 0 ? FT_EVENT_RXCHAR : 0U;
  return FT_OK;
}

// Collects bytes until the count is reached, the time is up, the line is lost or the port closes.
// With 10 bytes wanted, a time-out of 100 ms and 4 bytes arrived, it returns FT_OK and 4.
FT_STATUS SerialDriver::Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                             std::uint32_t* bytesReturned) {
  const Access use =
      Use(handle, bytesReturned != nullptr && (buffer != nullptr || bytesToRead == 0),
          &Port::readMutex, bytesReturned);
  if (use.status != FT_OK) {
    return use.status;
  }
  const auto& port = use.port;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  // Fixed once for the whole call, after the read lock was obtained; arriving bytes do not extend
  // it.
  const auto deadline = DeadlineAfter(port->readTimeoutMs);
  std::uint32_t got = 0;
  bool lost = false;
  while (got < bytesToRead && !port->closing) {
    const ssize_t n = ::read(port->fd, bytes + got, bytesToRead - got);
    if (n > 0) {
      got += static_cast<std::uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n == 0 || errno != EAGAIN) {
      lost = true;
      break;
    }
    const int timeout = PollTimeout(deadline);
    if (timeout == 0) {
      break;
    }
    // Which descriptor woke the poll is not looked at: the loop tests closing and then reads
    // again, and that read tells data from a hang-up.
    pollfd fds[2] = {{port->fd, POLLIN, 0}, {port->closingFd, POLLIN, 0}};
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
      lost = true;
      break;
    }
  }
  *bytesReturned = got;
  // Tells the notifier that bytes were taken, so that it watches the tty again without waiting for
  // its recheck.
  if (got > 0) {
    Raise(port->rearmFd);
  }
  // Bytes already received take precedence over a loss or a close: they are returned with FT_OK,
  // and the next call reports the failure.
  if (got == 0 && lost) {
    return FT_IO_ERROR;
  }
  if (got == 0 && port->closing) {
    return FT_INVALID_HANDLE;
  }
  return FT_OK;
}

// Mirrors Read with its own lock and deadline, but reports a loss at once even when part was sent;
// bytesWritten then holds that part. Running out of time gives FT_OK with a smaller count, so
// callers have to compare it.
FT_STATUS SerialDriver::Write(FT_HANDLE handle, const void* buffer, std::uint32_t bytesToWrite,
                              std::uint32_t* bytesWritten) {
  const Access use =
      Use(handle, bytesWritten != nullptr && (buffer != nullptr || bytesToWrite == 0),
          &Port::writeMutex, bytesWritten);
  if (use.status != FT_OK) {
    return use.status;
  }
  const auto& port = use.port;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  const auto deadline = DeadlineAfter(port->writeTimeoutMs);
  std::uint32_t put = 0;
  while (put < bytesToWrite && !port->closing) {
    const ssize_t n = ::write(port->fd, bytes + put, bytesToWrite - put);
    if (n > 0) {
      put += static_cast<std::uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n == 0 || errno != EAGAIN) {
      *bytesWritten = put;
      return FT_IO_ERROR;
    }
    const int timeout = PollTimeout(deadline);
    if (timeout == 0) {
      break;
    }
    pollfd fds[2] = {{port->fd, POLLOUT, 0}, {port->closingFd, POLLIN, 0}};
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
      *bytesWritten = put;
      return FT_IO_ERROR;
    }
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      *bytesWritten = put;
      return FT_IO_ERROR;
    }
  }
  *bytesWritten = put;
  // A close that comes after the last byte was handed over still counts as success.
  if (put < bytesToWrite && port->closing) {
    return FT_INVALID_HANDLE;
  }
  return FT_OK;
}

std::unique_ptr<DriverEvent> SerialDriver::NewEvent() {
  return MakePortableEvent();
}

}  // namespace tarvik
