/*
 * Imitates the device driver in memory, so tests can plug adapters, feed bytes in, make calls fail
 * and look at what was done. Adapters hold what outlasts a connection: the plugged state, the
 * bytes written and the failures ordered. Each successful open adds a handle with its own receive
 * queue and event. Driver calls look up the handle, apply any ordered failure, do their work and
 * log the outcome through Record. One mutex guards all of this state; the public methods take it,
 * and the private helpers rely on their caller holding it.
 */
#include "tests/support/FakeDriver.h"

#include <algorithm>
#include <cstring>

namespace tarvik::test {

FakeDriver::Adapter* FakeDriver::FindAdapter(const std::string& serial) {
  for (Adapter& adapter : adapters_) {
    if (adapter.serial == serial) {
      return &adapter;
    }
  }
  return nullptr;
}

// Resolves a handle for a driver call. Null, unknown and closed handles give nullptr and are
// counted; a handle whose device was unplugged is still open, so it is returned and the caller
// must check its dead flag.
FakeDriver::Handle* FakeDriver::Use(FT_HANDLE handle) {
  const auto it = handles_.find(reinterpret_cast<std::uintptr_t>(handle));  // NOLINT
  if (it == handles_.end() || !it->second.open) {
    ++closedHandleCalls_;
    return nullptr;
  }
  return &it->second;
}

FT_STATUS FakeDriver::Record(Op op, const std::string& serial, FT_STATUS status) {
  calls_.push_back(Call{op, serial, status});
  return status;
}

// Decides whether this call is to fail and uses up one ordered failure if so. A count of 2 fails
// the next two calls and then stops at 0, while a negative count is never reduced and fails every
// call until it is replaced.
bool FakeDriver::ShouldFail(const std::string& serial, Op op) {
  Adapter* adapter = FindAdapter(serial);
  if (adapter == nullptr) {
    return false;
  }
  const auto it = adapter->failures.find(op);
  if (it == adapter->failures.end() || it->second == 0) {
    return false;
  }
  if (it->second > 0) {
    --it->second;
  }
  return true;
}

FT_STATUS FakeDriver::ListDevices(void* arg1, void* arg2, std::uint32_t flags) {
  const std::lock_guard lock(mutex_);
  std::vector<const Adapter*> plugged;
  for (const Adapter& adapter : adapters_) {
    if (adapter.plugged) {
      plugged.push_back(&adapter);
    }
  }
  // The count names no device, so its failures are looked up and logged under the empty serial.
  if (flags == FT_LIST_NUMBER_ONLY) {
    if (ShouldFail("", Op::ListDevices)) {
      return Record(Op::ListDevices, "", FT_IO_ERROR);
    }
    *static_cast<std::uint32_t*>(arg1) = static_cast<std::uint32_t>(plugged.size());
    return Record(Op::ListDevices, "", FT_OK);
  }
  if (flags != (FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER)) {
    return Record(Op::ListDevices, "", FT_INVALID_PARAMETER);
  }
  // In this mode the first argument carries the index itself, not a pointer. It counts plugged
  // adapters only: if the first of two is unplugged, index 0 is the second.
  const auto index = reinterpret_cast<std::uintptr_t>(arg1);  // NOLINT
  if (index >= plugged.size()) {
    return Record(Op::ListDevices, "", FT_DEVICE_NOT_FOUND);
  }
  const std::string& serial = plugged[index]->serial;
  if (ShouldFail(serial, Op::ListDevices)) {
    return Record(Op::ListDevices, serial, FT_IO_ERROR);
  }
  std::memset(arg2, 0, kSerialNumberBufferSize);
  // At most 15 characters are copied over the zeroed buffer; a longer serial is cut.
  std::memcpy(arg2, serial.c_str(), std::min<std::size_t>(serial.size(), 15));
  return Record(Op::ListDevices, serial, FT_OK);
}

FT_STATUS FakeDriver::OpenEx(void* arg, std::uint32_t flags, FT_HANDLE* handle) {
  const std::lock_guard lock(mutex_);
  const std::string serial(static_cast<const char*>(arg));
  Adapter* adapter = FindAdapter(serial);
  if (flags != FT_OPEN_BY_SERIAL_NUMBER || adapter == nullptr || !adapter->plugged) {
    return Record(Op::OpenEx, serial, FT_DEVICE_NOT_FOUND);
  }
  // Only a live handle keeps the device busy. A dead one left from an unplug does not block a new
  // open, even before it is closed. This refusal comes before ShouldFail, so it uses up no ordered
  // failure.
  for (const auto& [id, h] : handles_) {
    if (h.serial == serial && h.open && !h.dead) {
      return Record(Op::OpenEx, serial, FT_DEVICE_NOT_OPENED);
    }
  }
  if (ShouldFail(serial, Op::OpenEx)) {
    return Record(Op::OpenEx, serial, FT_DEVICE_NOT_OPENED);
  }
  // Ids only go up and closed entries stay in the map, so a stale handle can never reach a later
  // connection.
  const std::uintptr_t id = nextHandle_;
  nextHandle_ += 0x10;
  Handle fresh;
  fresh.serial = serial;
  handles_[id] = fresh;
  *handle = reinterpret_cast<FT_HANDLE>(id);  // NOLINT
  return Record(Op::OpenEx, serial, FT_OK);
}

FT_STATUS FakeDriver::ResetDevice(FT_HANDLE handle) {
  const std::lock_guard lock(mutex_);
  Handle* h = Use(handle);
  if (h == nullptr) {
    return Record(Op::ResetDevice, "", FT_INVALID_HANDLE);
  }
  // The dead check comes first and short-circuits, so calls on an unplugged device leave the
  // ordered failures for later. The other calls that test both keep this order.
  const bool fail = h->dead || ShouldFail(h->serial, Op::ResetDevice);
  return Record(Op::ResetDevice, h->serial, fail ? FT_IO_ERROR : FT_OK);
}

FT_STATUS FakeDriver::SetTimeouts(FT_HANDLE handle, std::uint32_t readTimeoutMs,
                                  std::uint32_t writeTimeoutMs) {
  const std::lock_guard lock(mutex_);
  Handle* h = Use(handle);
  if (h == nullptr) {
    return Record(Op::SetTimeouts, "", FT_INVALID_HANDLE);
  }
  // Only 10 ms for both timeouts is accepted; other values fail like a device error. An ordered
  // failure is used up even when the values are wrong too.
  const bool fail = h->dead || ShouldFail(h->serial, Op::SetTimeouts) || readTimeoutMs != 10 ||
                    writeTimeoutMs != 10;
  return Record(Op::SetTimeouts, h->serial, fail ? FT_IO_ERROR : FT_OK);
}

FT_STATUS FakeDriver::GetQueueStatus(FT_HANDLE handle, std::uint32_t* rxBytes) {
  const std::lock_guard lock(mutex_);
  Handle* h = Use(handle);
  if (h == nullptr) {
    return Record(Op::GetQueueStatus, "", FT_INVALID_HANDLE);
  }
  if (h->dead || ShouldFail(h->serial, Op::GetQueueStatus)) {
    return Record(Op::GetQueueStatus, h->serial, FT_IO_ERROR);
  }
  *rxBytes = static_cast<std::uint32_t>(h->pending.size());
  return Record(Op::GetQueueStatus, h->serial, FT_OK);
}

FT_STATUS FakeDriver::Close(FT_HANDLE handle) {
  const std::lock_guard lock(mutex_);
  Handle* h = Use(handle);
  if (h == nullptr) {
    return Record(Op::Close, "", FT_INVALID_HANDLE);
  }
  // A failed close leaves the handle open, so it can be closed again and OpenHandles still counts
  // it. The dead flag is not tested: a handle to an unplugged device closes normally.
  if (ShouldFail(h->serial, Op::Close)) {
    return Record(Op::Close, h->serial, FT_IO_ERROR);
  }
  h->open = false;
  return Record(Op::Close, h->serial, FT_OK);
}

FT_STATUS FakeDriver::SetEventNotification(FT_HANDLE handle, std::uint32_t mask,
                                           DriverEvent* event) {
  const std::lock_guard lock(mutex_);
  Handle* h = Use(handle);
  if (h == nullptr) {
    return Record(Op::SetEventNotification, "", FT_INVALID_HANDLE);
  }
  if (h->dead || mask != FT_EVENT_RXCHAR || event == nullptr ||
      ShouldFail(h->serial, Op::SetEventNotification)) {
    return Record(Op::SetEventNotification, h->serial, FT_IO_ERROR);
  }
  h->event = event;
  ++registrations_[h->serial];
  // Bytes that came before the registration signal at once; otherwise a reader waiting on the
  // event would not learn of them until more arrived.
  if (!h->pending.empty()) {
    event->Signal();
  }
  return Record(Op::SetEventNotification, h->serial, FT_OK);
}

FT_STATUS FakeDriver::GetStatus(FT_HANDLE handle, std::uint32_t* rxBytes, std::uint32_t* txBytes,
                                std::uint32_t* eventWord) {
  const std::lock_guard lock(mutex_);
  Handle* h = Use(handle);
  if (h == nullptr) {
    return Record(Op::GetStatus, "", FT_INVALID_HANDLE);
  }
  if (h->dead || ShouldFail(h->serial, Op::GetStatus)) {
    return Record(Op::GetStatus, h->serial, FT_IO_ERROR);
  }
  *rxBytes = static_cast<std::uint32_t>(h->pending.size());
  *txBytes = 0;
  *eventWord = h->pending.empty() ? 0 : FT_EVENT_RXCHAR;
  return Record(Op::GetStatus, h->serial, FT_OK);
}

FT_STATUS FakeDriver::Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                           std::uint32_t* bytesReturned) {
  const std::lock_guard lock(mutex_);
  Handle* h = Use(handle);
  if (h == nullptr) {
    return Record(Op::Read, "", FT_INVALID_HANDLE);
  }
  if (h->dead || ShouldFail(h->serial, Op::Read)) {
    return Record(Op::Read, h->serial, FT_IO_ERROR);
  }
  // Never waits: it hands over what is queued, up to the size asked for, and an empty queue gives
  // FT_OK with 0 bytes.
  const std::size_t n = std::min<std::size_t>(bytesToRead, h->pending.size());
  std::copy_n(h->pending.begin(), n, static_cast<std::uint8_t*>(buffer));
  h->pending.erase(h->pending.begin(), h->pending.begin() + static_cast<std::ptrdiff_t>(n));
  *bytesReturned = static_cast<std::uint32_t>(n);
  // Signals again while bytes remain, so a reader that does one read per wake-up still drains the
  // queue. With 600 bytes queued and 500 read, the remaining 100 raise a new signal.
  if (!h->pending.empty() && h->event != nullptr) {
    h->event->Signal();
  }
  return Record(Op::Read, h->serial, FT_OK);
}

FT_STATUS FakeDriver::Write(FT_HANDLE handle, const void* buffer, std::uint32_t bytesToWrite,
                            std::uint32_t* bytesWritten) {
  const std::lock_guard lock(mutex_);
  Handle* h = Use(handle);
  if (h == nullptr) {
    return Record(Op::Write, "", FT_INVALID_HANDLE);
  }
  if (h->dead || ShouldFail(h->serial, Op::Write)) {
    *bytesWritten = 0;
    return Record(Op::Write, h->serial, FT_IO_ERROR);
  }
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  // Written bytes are kept with the adapter rather than the handle, so they survive close, unplug
  // and reopen until ClearWritten.
  std::vector<std::uint8_t>& written = FindAdapter(h->serial)->written;
  written.insert(written.end(), bytes, bytes + bytesToWrite);
  *bytesWritten = bytesToWrite;
  return Record(Op::Write, h->serial, FT_OK);
}

void FakeDriver::AddAdapter(const std::string& serial, bool plugged) {
  const std::lock_guard lock(mutex_);
  adapters_.push_back(Adapter{serial, plugged, {}, {}});
}

void FakeDriver::Plug(const std::string& serial) {
  const std::lock_guard lock(mutex_);
  // Handles killed by an earlier unplug stay dead; the program has to open the device anew. The
  // serial must have been added before, as the lookup is not checked.
  FindAdapter(serial)->plugged = true;
}

void FakeDriver::Unplug(const std::string& serial) {
  const std::lock_guard lock(mutex_);
  FindAdapter(serial)->plugged = false;
  for (auto& [id, h] : handles_) {
    if (h.serial == serial && h.open) {
      // Marks the handle dead and drops its unread bytes, but leaves it open for the program to
      // close. The event is not signalled, so the loss shows only at the next call.
      h.dead = true;
      h.pending.clear();
    }
  }
}

void FakeDriver::Fail(const std::string& serial, Op op, int times) {
  const std::lock_guard lock(mutex_);
  if (serial.empty()) {
    // Calls that name no device (the count) are kept under the empty name.
    if (FindAdapter("") == nullptr) {
      // Added as unplugged, so this entry never appears in the device list or count.
      adapters_.push_back(Adapter{"", false, {}, {}});
    }
  }
  // Replaces any count still left for this call; 0 cancels it. A serial that is not empty must
  // already have been added.
  FindAdapter(serial)->failures[op] = times;
}

bool FakeDriver::Inject(const std::string& serial, const std::vector<std::uint8_t>& bytes) {
  const std::lock_guard lock(mutex_);
  // OpenEx allows one live handle per serial, so the first match is the only one. Without one the
  // bytes are dropped and the result is false.
  for (auto& [id, h] : handles_) {
    if (h.serial == serial && h.open && !h.dead) {
      h.pending.insert(h.pending.end(), bytes.begin(), bytes.end());
      if (h.event != nullptr) {
        h.event->Signal();
      }
      return true;
    }
  }
  return false;
}

std::vector<std::uint8_t> FakeDriver::Written(const std::string& serial) const {
  const std::lock_guard lock(mutex_);
  for (const Adapter& adapter : adapters_) {
    if (adapter.serial == serial) {
      return adapter.written;
    }
  }
  return {};
}

void FakeDriver::ClearWritten(const std::string& serial) {
  const std::lock_guard lock(mutex_);
  FindAdapter(serial)->written.clear();
}

std::vector<Call> FakeDriver::Calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t FakeDriver::CallCount(Op op, const std::string& serial) const {
  const std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) {
    // An empty serial matches every call, including those on invalid handles, which are logged
    // without a serial and so are missing from a count for one device.
    return c.op == op && (serial.empty() || c.serial == serial);
  }));
}

std::size_t FakeDriver::ClosedHandleCalls() const {
  const std::lock_guard lock(mutex_);
  return closedHandleCalls_;
}

// Counts handles not yet closed, dead ones included, so a handle the program forgot after an
// unplug still shows.
std::size_t FakeDriver::OpenHandles(const std::string& serial) const {
  const std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      handles_.begin(), handles_.end(),
      [&](const auto& entry) { return entry.second.serial == serial && entry.second.open; }));
}

std::size_t FakeDriver::Registrations(const std::string& serial) const {
  const std::lock_guard lock(mutex_);
  const auto it = registrations_.find(serial);
  // Counts successful registrations over all handles the serial has had; closing does not reduce
  // it.
  return it == registrations_.end() ? 0 : it->second;
}

std::size_t FakeDriver::BytesWaiting(const std::string& serial) const {
  const std::lock_guard lock(mutex_);
  std::size_t waiting = 0;
  for (const auto& [id, h] : handles_) {
    if (h.serial == serial && h.open) {
      waiting += h.pending.size();
    }
  }
  return waiting;
}

}  // namespace tarvik::test
