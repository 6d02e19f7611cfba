#include "sim/BusClient.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "base/ThreadStart.h"
#include "sim/LocalSocket.h"

#if !defined(_WIN32)
#include <sys/un.h>

#include "sim/PeerCheck.h"
#endif

namespace tarvik::sim {
namespace {

// How long a request waits for the host's answer: the host answers at once,
// so this is only for a host that hangs.
constexpr auto kReplyWait = std::chrono::seconds(5);
constexpr auto kGreetingWait = std::chrono::seconds(5);
// How long a write may wait for a host that takes nothing: only one that hangs.
constexpr int kSendWaitMs = 3000;

net::Socket Native(std::intptr_t fd) {
  return static_cast<net::Socket>(fd);
}

// A connected socket to the host at `path`, and on Windows the key to show.
net::Socket Dial(const std::string& path, std::string& key, std::string& error) {
#if defined(_WIN32)
  std::uint16_t port = 0;
  if (!net::Start() || !net::ReadRendezvous(path, port, key)) {
    error = "nobody answers on " + path + ": no bus host has written it";
    return net::kNoSocket;
  }
  const net::Socket s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s == net::kNoSocket ||
      ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = "nobody answers on " + path + " (port " + std::to_string(port) + ")";
    if (s != net::kNoSocket) {
      net::Close(s);
    }
    return net::kNoSocket;
  }
  return s;
#else
  key.clear();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    error = "the socket's path is empty or too long: " + path;
    return net::kNoSocket;
  }
  path.copy(address.sun_path, path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("no socket: ") + std::strerror(errno);
    return net::kNoSocket;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = "nobody answers on " + path + ": " + std::strerror(errno);
    ::close(fd);
    return net::kNoSocket;
  }
  if (!PeerIsThisUser(fd, error)) {
    ::close(fd);
    return net::kNoSocket;
  }
  return fd;
#endif
}

}  // namespace

std::unique_ptr<BusClient> BusClient::Connect(const std::string& path, std::string& error) {
  std::string key;
  const net::Socket fd = Dial(path, key, error);
  if (fd == net::kNoSocket) {
    return nullptr;
  }
  net::LimitSendTime(fd, kSendWaitMs);
  std::unique_ptr<BusClient> client(new BusClient(static_cast<std::intptr_t>(fd)));
  if (!key.empty() && !client->SendRaw(key)) {
    error = "the bus host at " + path + " did not take the key";
    return nullptr;
  }
  try {
    client->reader_ = StartThread([c = client.get()] { c->ReadLoop(); });
  } catch (const std::system_error&) {
    error = "no thread for the bus's connection";
    return nullptr;  // the destructor closes the socket
  }
  std::unique_lock lock(client->mutex_);
  if (!client->changed_.wait_for(lock, kGreetingWait,
                                 [&] { return client->greeted_ || !client->connected_; }) ||
      !client->greeted_) {
    error = "the bus host at " + path + " did not answer";
    lock.unlock();
    return nullptr;
  }
  return client;
}

BusClient::BusClient(std::intptr_t fd) : fd_(fd) {}

BusClient::~BusClient() {
  // Wakes the reader in recv(); the host sees the end and frees the adapter.
  net::ShutDown(Native(fd_));
  if (reader_.joinable()) {
    reader_.join();
  }
  net::Close(Native(fd_));
}

void BusClient::ReadLoop() {
  std::string pending;
  char chunk[65536];
  for (;;) {
    const auto n = net::Receive(Native(fd_), chunk, sizeof chunk);
    if (n < 0 && net::WouldBlock()) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    pending.append(chunk, static_cast<std::size_t>(n));
    wire::Type type{};
    std::string body;
    bool bad = false;
    while (wire::TakeMessage(pending, type, body, bad)) {
      const std::lock_guard lock(mutex_);
      switch (type) {
        case wire::Type::Hello:
          serial_ = body.substr(0, kSerialNumberBufferSize - 1);
          greeted_ = true;
          break;
        case wire::Type::Reply:
          reply_ = std::move(body);
          break;
        case wire::Type::Rx:
          if (handle_ != 0 && !dead_) {
            rx_.append(body);
            // Once per arrival, as a real driver signals.
            if (event_ != nullptr && (mask_ & FT_EVENT_RXCHAR) != 0) {
              event_->Signal();
            }
          }
          break;
        default:
          break;
      }
      changed_.notify_all();
    }
    if (bad) {
      break;
    }
  }
  const std::lock_guard lock(mutex_);
  connected_ = false;
  changed_.notify_all();
}

bool BusClient::Connected() const {
  const std::lock_guard lock(mutex_);
  return connected_;
}

bool BusClient::Post(wire::Type type, std::string_view body) {
  return SendRaw(wire::Message(type, body));
}

bool BusClient::SendRaw(const std::string& message) {
  const std::lock_guard lock(sendMutex_);
  std::size_t done = 0;
  while (done < message.size()) {
    const auto n = net::Send(Native(fd_), message.data() + done, message.size() - done);
    if (n < 0 && net::Interrupted()) {
      continue;
    }
    if (n <= 0) {
      // A host that takes nothing for kSendWaitMs, or is gone: a message cut
      // off leaves the stream unreadable, so the connection ends here (the
      // reader sees it, and the adapter is as if unplugged).
      net::ShutDown(Native(fd_));
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> BusClient::Request(wire::Type type, std::string_view body) {
  const std::lock_guard one(requestMutex_);
  {
    const std::lock_guard lock(mutex_);
    reply_.reset();
  }
  if (!Post(type, body)) {
    return std::nullopt;
  }
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, kReplyWait, [this] { return reply_.has_value() || !connected_; });
  std::optional<std::string> reply = std::move(reply_);
  reply_.reset();
  return reply;
}

bool BusClient::Live(FT_HANDLE handle) const {
  return handle_ != 0 && reinterpret_cast<std::uintptr_t>(handle) == handle_;
}

bool BusClient::Known(FT_HANDLE handle) {
  if (Live(handle)) {
    return true;
  }
  ++closedHandleCalls_;
  return false;
}

FT_STATUS BusClient::Usable(FT_HANDLE handle) {
  if (!Known(handle)) {
    return FT_INVALID_HANDLE;
  }
  return dead_ || !connected_ ? FT_IO_ERROR : FT_OK;
}

FT_STATUS BusClient::ListDevices(void* arg1, void* arg2, std::uint32_t flags) {
  const std::lock_guard lock(mutex_);
  const std::size_t count = connected_ && plugged_ ? 1 : 0;
  if (flags == FT_LIST_NUMBER_ONLY) {
    if (arg1 == nullptr) {
      return FT_INVALID_PARAMETER;
    }
    const auto n = static_cast<std::uint32_t>(count);
    std::memcpy(arg1, &n, sizeof n);
    return FT_OK;
  }
  if (flags == (FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER)) {
    if (arg2 == nullptr) {
      return FT_INVALID_PARAMETER;
    }
    if (reinterpret_cast<std::uintptr_t>(arg1) >= count) {
      return FT_DEVICE_NOT_FOUND;
    }
    auto* out = static_cast<char*>(arg2);
    std::memcpy(out, serial_.data(), serial_.size());
    out[serial_.size()] = '\0';
    return FT_OK;
  }
  return FT_INVALID_PARAMETER;
}

FT_STATUS BusClient::OpenEx(void* arg, std::uint32_t flags, FT_HANDLE* handle) {
  if (arg == nullptr || handle == nullptr || flags != FT_OPEN_BY_SERIAL_NUMBER) {
    return FT_INVALID_PARAMETER;
  }
  {
    const std::lock_guard lock(mutex_);
    const std::string wanted(static_cast<const char*>(arg),
                             strnlen(static_cast<const char*>(arg), kSerialNumberBufferSize));
    if (!connected_ || !plugged_ || wanted != serial_) {
      return FT_DEVICE_NOT_FOUND;
    }
    if (handle_ != 0) {
      return FT_DEVICE_NOT_OPENED;
    }
  }
  const auto reply = Request(wire::Type::Open);
  if (!reply || reply->size() != 4) {
    return FT_DEVICE_NOT_FOUND;
  }
  const auto status = static_cast<FT_STATUS>(wire::GetU(*reply, 0, 4));
  if (status != FT_OK) {
    return status;
  }
  const std::lock_guard lock(mutex_);
  handle_ = nextHandle_++;  // never given out again
  dead_ = false;
  readTimeoutMs_.reset();
  rx_.clear();
  rxHead_ = 0;
  event_ = nullptr;
  mask_ = 0;
  *handle = reinterpret_cast<FT_HANDLE>(handle_);  // NOLINT(performance-no-int-to-ptr)
  return FT_OK;
}

FT_STATUS BusClient::ResetDevice(FT_HANDLE handle) {
  const std::lock_guard lock(mutex_);
  return Usable(handle);
}

FT_STATUS BusClient::SetTimeouts(FT_HANDLE handle, std::uint32_t readTimeoutMs,
                                 std::uint32_t writeTimeoutMs) {
  (void)writeTimeoutMs;
  const std::lock_guard lock(mutex_);
  if (const FT_STATUS status = Usable(handle); status != FT_OK) {
    return status;
  }
  readTimeoutMs_ = readTimeoutMs;
  return FT_OK;
}

FT_STATUS BusClient::GetQueueStatus(FT_HANDLE handle, std::uint32_t* rxBytes) {
  const std::lock_guard lock(mutex_);
  if (const FT_STATUS status = Usable(handle); status != FT_OK) {
    return status;
  }
  if (rxBytes == nullptr) {
    return FT_INVALID_PARAMETER;
  }
  *rxBytes = static_cast<std::uint32_t>(std::min<std::size_t>(rx_.size() - rxHead_, UINT32_MAX));
  return FT_OK;
}

FT_STATUS BusClient::Close(FT_HANDLE handle) {
  {
    const std::lock_guard lock(mutex_);
    if (!Known(handle)) {
      return FT_INVALID_HANDLE;
    }
    const bool wasDead = dead_;
    handle_ = 0;
    rx_.clear();
    rxHead_ = 0;
    event_ = nullptr;
    changed_.notify_all();  // a reader waiting on it returns
    if (wasDead || !connected_) {
      return FT_OK;
    }
  }
  Request(wire::Type::Close);
  return FT_OK;
}

FT_STATUS BusClient::SetEventNotification(FT_HANDLE handle, std::uint32_t mask,
                                          DriverEvent* event) {
  const std::lock_guard lock(mutex_);
  if (const FT_STATUS status = Usable(handle); status != FT_OK) {
    return status;
  }
  mask_ = mask;
  event_ = event;
  return FT_OK;
}

FT_STATUS BusClient::GetStatus(FT_HANDLE handle, std::uint32_t* rxBytes, std::uint32_t* txBytes,
                               std::uint32_t* eventWord) {
  const std::lock_guard lock(mutex_);
  if (const FT_STATUS status = Usable(handle); status != FT_OK) {
    return status;
  }
  if (rxBytes == nullptr || txBytes == nullptr || eventWord == nullptr) {
    return FT_INVALID_PARAMETER;
  }
  const std::size_t queued = rx_.size() - rxHead_;
  *rxBytes = static_cast<std::uint32_t>(std::min<std::size_t>(queued, UINT32_MAX));
  *txBytes = 0;
  *eventWord = queued > 0 ? FT_EVENT_RXCHAR : 0U;
  return FT_OK;
}

FT_STATUS BusClient::Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                          std::uint32_t* bytesReturned) {
  std::unique_lock lock(mutex_);
  if (bytesReturned != nullptr) {
    *bytesReturned = 0;
  }
  if (!Known(handle)) {
    return FT_INVALID_HANDLE;
  }
  if ((buffer == nullptr && bytesToRead > 0) || bytesReturned == nullptr) {
    return FT_INVALID_PARAMETER;
  }
  const auto id = handle_;
  const auto gone = [&] { return handle_ != id || dead_ || !connected_; };
  const auto ready = [&] { return gone() || rx_.size() > rxHead_; };
  if (bytesToRead > 0 && rx_.size() == rxHead_) {
    if (!readTimeoutMs_) {
      changed_.wait(lock, ready);
    } else if (*readTimeoutMs_ > 0) {
      changed_.wait_for(lock, std::chrono::milliseconds(*readTimeoutMs_), ready);
    }
  }
  if (gone()) {
    return FT_IO_ERROR;
  }
  const std::size_t n = std::min<std::size_t>(bytesToRead, rx_.size() - rxHead_);
  std::memcpy(buffer, rx_.data() + rxHead_, n);
  rxHead_ += n;
  if (rxHead_ == rx_.size()) {
    rx_.clear();
    rxHead_ = 0;
  } else if (rxHead_ > 65536 && rxHead_ * 2 > rx_.size()) {
    rx_.erase(0, rxHead_);
    rxHead_ = 0;
  }
  *bytesReturned = static_cast<std::uint32_t>(n);
  return FT_OK;
}

FT_STATUS BusClient::Write(FT_HANDLE handle, const void* buffer, std::uint32_t bytesToWrite,
                           std::uint32_t* bytesWritten) {
  if (bytesWritten != nullptr) {
    *bytesWritten = 0;
  }
  {
    const std::lock_guard lock(mutex_);
    if (const FT_STATUS status = Usable(handle); status != FT_OK) {
      return status;
    }
    if (buffer == nullptr && bytesToWrite > 0) {
      return FT_INVALID_PARAMETER;
    }
  }
  const auto* bytes = static_cast<const char*>(buffer);
  for (std::uint32_t done = 0; done < bytesToWrite;) {
    const std::uint32_t n = std::min<std::uint32_t>(bytesToWrite - done, wire::kMaxBody);
    if (!Post(wire::Type::Write, std::string_view(bytes + done, n))) {
      return FT_IO_ERROR;
    }
    done += n;
  }
  if (bytesWritten != nullptr) {
    *bytesWritten = bytesToWrite;
  }
  return FT_OK;
}

std::unique_ptr<DriverEvent> BusClient::NewEvent() {
  return MakePortableEvent();
}

void BusClient::FollowSetup(SimTime bitTime) {
  std::string body;
  wire::PutU64(body, static_cast<std::uint64_t>(bitTime.count()));
  Request(wire::Type::FollowSetup, body);
}

void BusClient::FixBitRate(std::uint32_t bitsPerSecond) {
  std::string body;
  wire::PutU32(body, bitsPerSecond);
  Request(wire::Type::FixBitRate, body);
}

void BusClient::Inject(const CanFrame& frame) {
  std::string body;
  wire::PutFrame(body, frame);
  Request(wire::Type::Inject, body);
}

void BusClient::TakeTraffic(std::vector<BusTraffic>& out) {
  const auto reply = Request(wire::Type::Traffic);
  if (!reply || reply->size() < 4) {
    return;
  }
  const auto count = wire::GetU(*reply, 0, 4);
  std::size_t at = 4;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto entry = wire::GetTraffic(*reply, at);
    if (!entry) {
      return;
    }
    out.push_back(std::move(*entry));
  }
}

void BusClient::BusLoad(int length) {
  const char body = static_cast<char>(length < 0 ? -1 : length);
  Request(wire::Type::BusLoad, std::string_view(&body, 1));
}

void BusClient::Plug(bool plugged) {
  {
    const std::lock_guard lock(mutex_);
    plugged_ = plugged;
    if (!plugged && handle_ != 0) {
      dead_ = true;
      changed_.notify_all();
    }
  }
  const char body = plugged ? 1 : 0;
  Request(wire::Type::Plug, std::string_view(&body, 1));
}

std::uint64_t BusClient::ClosedHandleCalls() {
  const auto reply = Request(wire::Type::ClosedCalls);
  const std::uint64_t host = reply && reply->size() == 8 ? wire::GetU(*reply, 0, 8) : 0;
  const std::lock_guard lock(mutex_);
  return closedHandleCalls_ + host;
}

}  // namespace tarvik::sim
