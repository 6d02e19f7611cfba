// The driver operations over the virtual adapters. One lock guards the whole
// simulation (bus, adapters, handles, records); the bus is moved to the
// clock's present at the start of every operation, so a command is carried out
// at the moment it is written.
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/ThreadStart.h"
#include "sim/ControlServer.h"
#include "sim/Nodes.h"
#include "sim/SimDriver.h"
#include "sim/VirtualAdapter.h"

namespace tarvik::sim {
namespace {

// The load generator's refill bounds, for a load "as fast as the program reads".
constexpr std::size_t kFeedLowWater = 8192;
// Refill tops a feeding adapter's queue up to this mark once it has fallen below the low one: with
// 3000 bytes left it asks for 13384 more, while with 8192 or more it asks for nothing.
constexpr std::size_t kFeedHighWater = 16384;
// How often the real-time thread moves the bus at most.
constexpr SimTime kTick = std::chrono::milliseconds(1);

// Bytes queued to the program, oldest first.
class ByteQueue {
public:
  // Bytes before `head_` have been taken already but still sit in `data_`, so they must not be
  // counted.
  std::size_t Size() const { return data_.size() - head_; }
  void Append(const std::uint8_t* p, std::size_t n) { data_.insert(data_.end(), p, p + n); }
  // Gives at most what is queued and returns that number; on an empty queue or n = 0 it returns
  // before touching `out`, which may then be null.
  std::size_t Take(std::uint8_t* out, std::size_t n) {
    const std::size_t k = std::min(n, Size());
    if (k == 0) {
      return 0;
    }
    std::memcpy(out, data_.data() + head_, k);
    head_ += k;
    if (head_ == data_.size()) {
      data_.clear();
      head_ = 0;
    } else if (head_ > 65536 && head_ * 2 > data_.size()) {
      // Moving the rest to the front costs time, so it waits until the taken part is over 64 KiB
      // and over half of the storage: with 150000 bytes stored and 80000 taken, the other 70000
      // are moved once.
      data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    return k;
  }
  void Clear() {
    data_.clear();
    head_ = 0;
  }

private:
  std::vector<std::uint8_t> data_;
  std::size_t head_ = 0;
};

}  // namespace

// One adapter with the driver's side of it. It stays in SimState::devices when unplugged, and each
// sits in its own allocation, so the raw Device pointers kept by handles and by the adapter's sink
// stay valid as the vector grows.
struct Device {
  std::string serial;
  std::unique_ptr<VirtualAdapter> adapter;
  bool plugged = false;
  // 0 means not open. OpenEx refuses a second handle while this is set; Close and unplugging put
  // it back to 0.
  std::uintptr_t openHandle = 0;
  ByteQueue rx;
  std::uint64_t rxDropped = 0;
  // Set when the program should be told of queued bytes, and cleared by Notify, so that several
  // appends in between give one callback.
  bool notify = false;
  std::vector<std::uint8_t> written;
  // The most bytes one Write takes while set; nullopt lets a Write take everything.
  std::optional<std::uint32_t> shortWrite;
  std::array<FailRule, kDriverOpCount> fail{};
};

// What the driver keeps per handle number. The entry outlives an unplugging and goes only with
// Close, which lets a dead handle be told from a closed one.
struct HandleState {
  Device* device = nullptr;  // nullptr once the device is gone: the handle is dead
  // nullopt, as after opening, makes Read wait without limit; 0 makes it return at once.
  std::optional<std::uint32_t> readTimeoutMs;
  std::uint32_t mask = 0;
  std::function<void()> callback;
};

// The whole simulation behind one mutex. The members below expect that mutex to be held by the
// caller; none of them locks it.
struct SimState {
  explicit SimState(SimOptions o)
      : options(o), clock(o.clock != nullptr ? *o.clock : RealTimeClock()), bus(o.busBitRate) {
    bus.KeepTraffic(o.trafficLimit);
    if (clock.IsRealTime()) {
      // The bus starts at the present: the time before it was never behind.
      bus.AdvanceTo(clock.Now());
      bus.SetMostLag(kMostBusLag);
    }
  }

  SimOptions options;
  // A reference, so a clock handed in through the options must outlive the driver.
  SimClock& clock;
  mutable std::mutex mutex;
  // One condition for the readers of all handles, so a woken reader has to check whether the wake
  // was meant for it.
  std::condition_variable dataArrived;  // readers wait here
  std::condition_variable changed;      // the real-time thread waits here
  bool stop = false;
  std::thread pump;

  VirtualBus bus;
  std::vector<std::unique_ptr<Device>> devices;
  std::vector<std::unique_ptr<BusNode>> nodes;
  // Points into `nodes`, which owns the node; null when no bus load runs.
  BusNode* busLoad = nullptr;
  std::map<std::uintptr_t, HandleState> handles;
  // Starts above 0 because 0 stands for "not open" in Device::openHandle. The first handle is
  // 0x5A000, the second 0x5A010.
  std::uintptr_t nextHandle = 0x5A000;
  std::array<FailRule, kDriverOpCount> failAll{};

  // A ring once it holds callRecordLimit entries: `callsNext` is then the oldest entry and the
  // next to be overwritten. Until then it stays 0.
  std::vector<CallRecord> calls;
  std::size_t callsNext = 0;
  std::uint64_t callCount = 0;
  std::array<std::uint64_t, kDriverOpCount> callsByOp{};
  std::uint64_t closedHandleCalls = 0;

  // Finds unplugged adapters too; a caller that needs the adapter present must check `plugged`
  // itself.
  Device* Find(std::string_view serial) {
    for (auto& d : devices) {
      if (d->serial == serial) {
        return d.get();
      }
    }
    return nullptr;
  }
  const Device* Find(std::string_view serial) const {
    return const_cast<SimState*>(this)->Find(
        serial);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
  }

  // Moves the bus to the present and delivers the notifications it caused.
  void Sync() {
    // Moving the bus lets adapters hand bytes to Sink, which only raises `notify`; the callbacks
    // follow when the bus has finished moving.
    bus.AdvanceTo(clock.Now());
    Notify();
  }

  // Callbacks run with the mutex held, so a callback must not call a driver operation: that would
  // lock the same mutex again.
  void Notify() {
    bool any = false;
    for (auto& d : devices) {
      if (!d->notify) {
        continue;
      }
      d->notify = false;
      any = true;
      const auto h = handles.find(d->openHandle);
      // The flag is spent even when no callback wants it; blocked readers are woken below
      // regardless of the mask.
      if (h != handles.end() && h->second.callback && (h->second.mask & FT_EVENT_RXCHAR) != 0) {
        h->second.callback();
      }
    }
    if (any) {
      dataArrived.notify_all();
    }
  }

  void Record(DriverOp op, FT_HANDLE handle, FT_STATUS status, const Device* device) {
    // The counters take in every call, even when single records are switched off or have been
    // overwritten.
    ++callCount;
    ++callsByOp[static_cast<std::size_t>(op)];
    if (!options.recordCalls || options.callRecordLimit == 0) {
      return;
    }
    CallRecord r{op, handle, status, device != nullptr ? device->serial : std::string()};
    if (calls.size() < options.callRecordLimit) {
      calls.push_back(std::move(r));
    } else {
      // With a limit of 4, the fifth call replaces entry 0 and `callsNext` becomes 1, the second
      // call now being the oldest.
      calls[callsNext] = std::move(r);
      callsNext = (callsNext + 1) % options.callRecordLimit;
    }
  }

  // Asking changes the rule, so it must be asked exactly once per call. An Nth rule with n = 3
  // answers no, no, yes and then turns itself off; n = 0 fires at once, like n = 1.
  static bool Fires(FailRule& rule) {
    switch (rule.kind) {
      case FailRule::Kind::Off:
        return false;
      case FailRule::Kind::Always:
        return true;
      case FailRule::Kind::Nth:
        if (rule.n <= 1) {
          rule.kind = FailRule::Kind::Off;
          return true;
        }
        --rule.n;
        return false;
    }
    return false;
  }

  // The status an injected failure gives, if one fires for this call.
  std::optional<FT_STATUS> Injected(DriverOp op, Device* device) {
    const auto i = static_cast<std::size_t>(op);
    std::optional<FT_STATUS> status;
    if (device != nullptr) {
      const FT_STATUS s = device->fail[i].status;
      if (Fires(device->fail[i])) {
        status = s;
      }
    }
    const FT_STATUS s = failAll[i].status;
    // Fires stands first so that the rule for all devices counts this call down even when the
    // device's own rule has fired already. If both fire, the device's status wins.
    if (Fires(failAll[i]) && !status) {
      status = s;
    }
    return status;
  }

  // Finds an open handle; a call on any other handle is counted.
  HandleState* Lookup(FT_HANDLE handle) {
    // A handle whose device was unplugged is still found here, with a null `device`, and is not
    // counted. The pointer returned is good until the entry is erased by Close.
    const auto it = handles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == handles.end()) {
      ++closedHandleCalls;
      return nullptr;
    }
    return &it->second;
  }

  // Where an adapter's bytes enter the receive queue. It runs inside bus and adapter work under
  // the lock, so it calls nobody back and leaves that to the next Notify.
  bool Sink(Device& d, const std::uint8_t* bytes, std::size_t n) {
    if (d.openHandle == 0) {
      return false;
    }
    // A chunk that does not fit is dropped whole, never cut: with a limit of 100 and 90 queued, a
    // chunk of 12 is lost and one of 10 still goes in.
    if (d.rx.Size() + n > options.receiveQueueLimit) {
      d.rxDropped += n;
      return false;
    }
    d.rx.Append(bytes, n);
    d.notify = true;
    return true;
  }

  // Keeps a feeding load going at the reader's pace. It is called from Read, GetStatus and
  // StartReportLoad, so a program that stops reading also stops the feed.
  void Refill(Device& d) {
    if (d.adapter->Feeding() && d.openHandle != 0 && d.rx.Size() < kFeedLowWater) {
      d.adapter->Feed(kFeedHighWater - d.rx.Size(), clock.Now());
    }
  }

  // The entries are kept with a null device instead of being erased, so later calls on them give
  // FT_IO_ERROR and not FT_INVALID_HANDLE. Bytes not yet read are lost with the device.
  void DetachHandles(Device& d) {
    for (auto& [id, h] : handles) {
      if (h.device == &d) {
        h.device = nullptr;
      }
    }
    d.openHandle = 0;
    d.rx.Clear();
    d.notify = false;
  }
};

// On a real-time clock a thread moves the bus along; on any other clock the bus moves only when a
// driver call or AdvanceBy syncs it.
SimDriver::SimDriver(SimOptions options) : state_(std::make_unique<SimState>(options)) {
  SimState& s = *state_;
  if (s.clock.IsRealTime()) {
    try {
      // The thread may hold a reference to the state because the destructor joins it before the
      // state is freed.
      s.pump = StartThread([&s] {
        std::unique_lock lock(s.mutex);
        while (!s.stop) {
          // The lock is held from here until wait_for releases it, so a change made under the lock
          // is either seen by this pass or ends the wait through `changed`.
          s.Sync();
          const SimTime now = s.clock.Now();
          SimTime wake = now + std::chrono::seconds(1);
          if (const auto next = s.bus.NextEventTime()) {
            // An event 0.2 ms away or already overdue gives a wait of 1 ms, one 40 ms away a wait
            // of 40 ms, and with nothing planned the thread sleeps a full second.
            wake = std::clamp(*next, now + kTick, wake);
          }
          // For as long as the clock says (a test's real-time clock need not
          // be the steady clock's time).
          s.changed.wait_for(lock, wake - now);
        }
      });
    } catch (const std::system_error&) {
      // Without its thread the bus still moves, at every driver call, as it
      // does on a ManualClock; reports then come in larger batches.
    }
  }
}

SimDriver::~SimDriver() {
  control_.reset();  // its threads call into the simulation: stop them first
  {
    const std::lock_guard lock(state_->mutex);
    // Set under the lock, so the thread either sees it at its loop test or is already waiting and
    // gets the notification below.
    state_->stop = true;
    // Wake readers of every handle: nothing will arrive any more.
    for (auto& [id, h] : state_->handles) {
      // A dead handle makes a blocked Read return FT_IO_ERROR.
      h.device = nullptr;
    }
  }
  state_->changed.notify_all();
  state_->dataArrived.notify_all();
  if (state_->pump.joinable()) {
    // There is nothing to join on a manual clock or when the thread could not be started.
    state_->pump.join();
  }
}

// ---------------------------------------------------------------------------
// The ten operations

namespace {

// The preamble every call on an open handle shares, written once: the lock,
// the bus brought to the present, the handle found (a closed or unknown one is
// counted and gives FT_INVALID_HANDLE; one whose device is gone gives
// FT_IO_ERROR), an injected failure given its turn; then `body`, which runs
// only when all of that passed, and the call recorded. `body` gets the lock, so
// that a read can wait under it, and returns the call's status.
template <typename Body>
FT_STATUS OnHandle(SimState& s, DriverOp op, FT_HANDLE handle, Body&& body) {
  // A unique_lock, because Read's body hands it to a condition variable that must release it while
  // waiting.
  std::unique_lock lock(s.mutex);
  s.Sync();
  FT_STATUS status = FT_OK;
  Device* device = nullptr;
  // The order decides what a call reports, and an injected failure is asked for only on a live
  // handle, so calls on dead or closed handles do not use up an Nth rule.
  if (HandleState* h = s.Lookup(handle); h == nullptr) {
    status = FT_INVALID_HANDLE;
  } else if ((device = h->device) == nullptr) {
    status = FT_IO_ERROR;
  } else if (const auto injected = s.Injected(op, device)) {
    status = *injected;
  } else {
    status = body(*h, *device, lock);
  }
  // Recorded after the body, so a Read that waited takes its place in the record at its end,
  // behind calls that finished meanwhile.
  s.Record(op, handle, status, device);
  // Sync delivered its notifications before the body ran; this delivers those the body raised,
  // such as an adapter's reply to a Write or the bytes a Read left behind.
  s.Notify();
  return status;
}

}  // namespace

// Counts or names the plugged adapters in the order they were added. An index is a position among
// those only, so unplugging one moves the later ones down.
FT_STATUS SimDriver::ListDevices(void* arg1, void* arg2, std::uint32_t flags) {
  SimState& s = *state_;
  const std::lock_guard lock(s.mutex);
  s.Sync();
  std::vector<Device*> plugged;
  for (auto& d : s.devices) {
    if (d->plugged) {
      plugged.push_back(d.get());
    }
  }
  FT_STATUS status = FT_OK;
  Device* device = nullptr;
  if (flags == FT_LIST_NUMBER_ONLY) {
    if (arg1 == nullptr) {
      status = FT_INVALID_PARAMETER;
    } else if (const auto injected = s.Injected(DriverOp::ListDevices, nullptr)) {
      // No single device is meant here, so only the rules for all devices can fire.
      status = *injected;
    } else {
      const auto count = static_cast<std::uint32_t>(plugged.size());
      std::memcpy(arg1, &count, sizeof count);
    }
  } else if (flags == (FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER)) {
    // For this request `arg1` is the index itself carried in a pointer, not an address; index 0
    // therefore arrives as a null pointer and is valid.
    const auto index = reinterpret_cast<std::uintptr_t>(arg1);
    if (arg2 == nullptr) {
      status = FT_INVALID_PARAMETER;
    } else if (index >= plugged.size()) {
      status = FT_DEVICE_NOT_FOUND;
    } else {
      device = plugged[index];
      if (const auto injected = s.Injected(DriverOp::ListDevices, device)) {
        status = *injected;
      } else {
        auto* out = static_cast<char*>(arg2);
        // One byte is kept for the terminator; the caller's buffer must have room for
        // kSerialNumberBufferSize bytes.
        const std::size_t n =
            std::min<std::size_t>(device->serial.size(), kSerialNumberBufferSize - 1);
        std::memcpy(out, device->serial.data(), n);
        out[n] = '\0';
      }
    }
  } else {
    status = FT_INVALID_PARAMETER;
  }
  s.Record(DriverOp::ListDevices, nullptr, status, device);
  return status;
}

// Opens a plugged adapter by serial number. `*handle` is written only on success; on failure it
// keeps its old value.
FT_STATUS SimDriver::OpenEx(void* arg, std::uint32_t flags, FT_HANDLE* handle) {
  SimState& s = *state_;
  const std::lock_guard lock(s.mutex);
  s.Sync();
  FT_STATUS status = FT_OK;
  Device* device = nullptr;
  FT_HANDLE opened = nullptr;
  if (arg == nullptr || handle == nullptr || flags != FT_OPEN_BY_SERIAL_NUMBER) {
    status = FT_INVALID_PARAMETER;
  } else {
    const auto* text = static_cast<const char*>(arg);
    std::size_t n = 0;
    // The scan stops after 64 characters, so text without a terminator is not read further.
    while (n < 64 && text[n] != '\0') {
      ++n;
    }
    device = s.Find(std::string_view(text, n));
    // Asked before the adapter's presence is checked, so an injected status hides "not found" and
    // a rule for all devices fires for an unknown serial too.
    if (const auto injected = s.Injected(DriverOp::OpenEx, device)) {
      status = *injected;
    } else if (device == nullptr || !device->plugged) {
      status = FT_DEVICE_NOT_FOUND;
    } else if (device->openHandle != 0) {
      status = FT_DEVICE_NOT_OPENED;  // one handle at a time, as with the real device
    } else {
      const std::uintptr_t id = s.nextHandle;
      s.nextHandle += 0x10;  // never reused
      s.handles[id] = HandleState{device, std::nullopt, 0, {}};
      device->openHandle = id;
      // A new handle starts with an empty queue.
      device->rx.Clear();
      // A handle is a number of ours, never dereferenced.
      opened = reinterpret_cast<FT_HANDLE>(id);  // NOLINT(performance-no-int-to-ptr)
      *handle = opened;
    }
  }
  s.Record(DriverOp::OpenEx, opened, status, device);
  return status;
}

// Only the shared preamble has an effect here: queued bytes, the timeout and the callback all stay
// as they were.
FT_STATUS SimDriver::ResetDevice(FT_HANDLE handle) {
  return OnHandle(*state_, DriverOp::ResetDevice, handle,
                  [](HandleState&, Device&, std::unique_lock<std::mutex>&) { return FT_OK; });
}

// The write timeout is ignored because Write never waits.
FT_STATUS SimDriver::SetTimeouts(FT_HANDLE handle, std::uint32_t readTimeoutMs,
                                 std::uint32_t /*writeTimeoutMs*/) {
  return OnHandle(*state_, DriverOp::SetTimeouts, handle,
                  [readTimeoutMs](HandleState& h, Device&, std::unique_lock<std::mutex>&) {
                    // Applies to the next Read; one already waiting goes on with the timeout it
                    // copied.
                    h.readTimeoutMs = readTimeoutMs;
                    return FT_OK;
                  });
}

// Unlike GetStatus it does not refill a feeding load, so it reports just what is queued already.
FT_STATUS SimDriver::GetQueueStatus(FT_HANDLE handle, std::uint32_t* rxBytes) {
  return OnHandle(
      *state_, DriverOp::GetQueueStatus, handle,
      [rxBytes](HandleState&, Device& device, std::unique_lock<std::mutex>&) {
        if (rxBytes == nullptr) {
          return FT_INVALID_PARAMETER;
        }
        *rxBytes = static_cast<std::uint32_t>(std::min<std::size_t>(device.rx.Size(), UINT32_MAX));
        return FT_OK;
      });
}

// Does not use OnHandle, which would refuse a dead handle and skip the work after an injected
// failure; both must still release the handle. A second Close finds no entry and gives
// FT_INVALID_HANDLE.
FT_STATUS SimDriver::Close(FT_HANDLE handle) {
  SimState& s = *state_;
  FT_STATUS status = FT_OK;
  {
    const std::lock_guard lock(s.mutex);
    s.Sync();
    Device* device = nullptr;
    const auto id = reinterpret_cast<std::uintptr_t>(handle);
    if (HandleState* h = s.Lookup(handle); h == nullptr) {
      status = FT_INVALID_HANDLE;
    } else {
      device = h->device;
      // A dead handle closes fine; an injected failure is reported, but the
      // handle is released all the same (the caller cannot do more with it).
      if (device != nullptr) {
        if (const auto injected = s.Injected(DriverOp::Close, device)) {
          status = *injected;
        }
        device->openHandle = 0;
        device->rx.Clear();
      }
      // Ends the HandleState and its callback; `h` must not be used after this.
      s.handles.erase(id);
    }
    s.Record(DriverOp::Close, handle, status, device);
  }
  // A Read blocked on this handle in another thread wakes, no longer finds its entry and returns
  // FT_IO_ERROR.
  s.dataArrived.notify_all();
  return status;
}

// A null event removes the callback.
FT_STATUS SimDriver::SetEventNotification(FT_HANDLE handle, std::uint32_t mask,
                                          DriverEvent* event) {
  std::function<void()> callback;
  if (event != nullptr) {
    // Holds the bare pointer, so the event must live until the handle is closed or given another
    // event.
    callback = [event] { event->Signal(); };
  }
  return SetEventCallback(handle, mask, std::move(callback));
}

// Recorded, and made to fail, as SetEventNotification. If the call fails, the previous mask and
// callback stay in force.
FT_STATUS SimDriver::SetEventCallback(FT_HANDLE handle, std::uint32_t mask,
                                      std::function<void()> callback) {
  return OnHandle(*state_, DriverOp::SetEventNotification, handle,
                  [mask, &callback](HandleState& h, Device&, std::unique_lock<std::mutex>&) {
                    h.mask = mask;
                    // Bytes already queued do not set it off; it waits for the next notification,
                    // so a caller that registers late has to look at the queue once itself.
                    h.callback = std::move(callback);
                    return FT_OK;
                  });
}

FT_STATUS SimDriver::GetStatus(FT_HANDLE handle, std::uint32_t* rxBytes, std::uint32_t* txBytes,
                               std::uint32_t* eventWord) {
  SimState& s = *state_;
  return OnHandle(s, DriverOp::GetStatus, handle,
                  [&](HandleState&, Device& device, std::unique_lock<std::mutex>&) {
                    if (rxBytes == nullptr || txBytes == nullptr || eventWord == nullptr) {
                      return FT_INVALID_PARAMETER;
                    }
                    // Without this, a program that polls the status before reading would see an
                    // empty queue and never start a feeding load.
                    s.Refill(device);
                    const std::size_t queued = device.rx.Size();
                    *rxBytes =
                        static_cast<std::uint32_t>(std::min<std::size_t>(queued, UINT32_MAX));
                    *txBytes = 0;
                    *eventWord = queued > 0 ? FT_EVENT_RXCHAR : 0U;
                    return FT_OK;
                  });
}

// Waits only while nothing at all is queued, then gives what there is: asked for 100 bytes with 30
// queued, it returns 30 at once. A timeout is FT_OK with 0 bytes.
FT_STATUS SimDriver::Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                          std::uint32_t* bytesReturned) {
  SimState& s = *state_;
  std::uint32_t got = 0;
  const FT_STATUS status =
      OnHandle(s, DriverOp::Read, handle,
               [&](HandleState& h, Device& device, std::unique_lock<std::mutex>& lock) {
                 if ((buffer == nullptr && bytesToRead > 0) || bytesReturned == nullptr) {
                   return FT_INVALID_PARAMETER;
                 }
                 s.Refill(device);
                 // Taken by value, because after a wait only the number can tell whether the
                 // handle still exists.
                 const auto id = reinterpret_cast<std::uintptr_t>(handle);
                 // The handle may be closed or its device unplugged while we wait (and
                 // `h` then gone with it).
                 const auto alive = [&s, id, &device] {
                   const auto it = s.handles.find(id);
                   return it != s.handles.end() && it->second.device == &device;
                 };
                 // Guards against wakes meant for other handles: the wait goes on until this
                 // handle has bytes or has died, or the simulator stops.
                 const auto ready = [&] { return !alive() || device.rx.Size() > 0 || s.stop; };
                 if (bytesToRead > 0 && device.rx.Size() == 0) {
                   // Copied before the wait, during which a Close may destroy `h`.
                   const auto timeout = h.readTimeoutMs;
                   if (!timeout) {
                     s.dataArrived.wait(lock, ready);
                   } else if (*timeout > 0) {
                     // This wait runs in real time even on a ManualClock, whose own time does not
                     // move by waiting.
                     s.dataArrived.wait_for(lock, std::chrono::milliseconds(*timeout), ready);
                   }
                 }
                 // Checked again since the lock was released during the wait; an unplugging has
                 // also emptied the queue.
                 if (!alive()) {
                   return FT_IO_ERROR;
                 }
                 got = static_cast<std::uint32_t>(
                     device.rx.Take(static_cast<std::uint8_t*>(buffer), bytesToRead));
                 s.Refill(device);
                 if (s.options.signalling == EventSignalling::WhileQueued && device.rx.Size() > 0) {
                   // In this mode bytes left behind signal again through OnHandle's closing
                   // Notify; otherwise only newly arriving bytes do.
                   device.notify = true;
                 }
                 return FT_OK;
               });
  // Written on failure too, as 0, provided the pointer is not null.
  if (bytesReturned != nullptr) {
    *bytesReturned = got;
  }
  return status;
}

FT_STATUS SimDriver::Write(FT_HANDLE handle, const void* buffer, std::uint32_t bytesToWrite,
                           std::uint32_t* bytesWritten) {
  SimState& s = *state_;
  std::uint32_t done = 0;
  const FT_STATUS status = OnHandle(
      s, DriverOp::Write, handle, [&](HandleState&, Device& device, std::unique_lock<std::mutex>&) {
        if (buffer == nullptr && bytesToWrite > 0) {
          return FT_INVALID_PARAMETER;
        }
        // With a limit of 3, a Write of 10 returns FT_OK with 3 written, and the adapter never
        // sees the other 7.
        done = device.shortWrite ? std::min(bytesToWrite, *device.shortWrite) : bytesToWrite;
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        // The inner min keeps the unsigned subtraction from wrapping. With a limit of 100 and 90
        // recorded, a Write of 30 adds 10 to the record, while the adapter still gets all 30.
        const std::size_t room =
            s.options.writtenLimit - std::min(s.options.writtenLimit, device.written.size());
        device.written.insert(device.written.end(), bytes,
                              bytes + std::min<std::size_t>(done, room));
        device.adapter->Input(bytes, done, s.clock.Now());
        return FT_OK;
      });
  if (bytesWritten != nullptr) {
    *bytesWritten = done;
  }
  s.changed.notify_all();  // a slot may now be due sooner than the thread planned
  return status;
}

std::unique_ptr<DriverEvent> SimDriver::NewEvent() {
  return MakePortableEvent();
}

// ---------------------------------------------------------------------------
// Devices, nodes and time

namespace {

// Plugging in powers the adapter up afresh and puts it on the bus; plugging in
// an adapter that is already in changes nothing. Called with the lock held.
void PlugIn(SimState& s, Device& d) {
  if (d.plugged) {
    return;
  }
  d.plugged = true;
  // Powered up before it joins the bus, so the bus does not meet the state left from an earlier
  // plugging.
  d.adapter->PowerUp(s.clock.Now());
  s.bus.Attach(d.adapter.get());
}

}  // namespace

bool SimDriver::AddAdapter(const std::string& serial, bool plugged) {
  SimState& s = *state_;
  {
    const std::lock_guard lock(s.mutex);
    s.Sync();
    // Besides empty, overlong and duplicate serials, the name that means all devices is refused,
    // since Fail could not tell such an adapter from all of them.
    if (serial.empty() || serial.size() >= kSerialNumberBufferSize || s.Find(serial) != nullptr ||
        serial == kAllDevices) {
      return false;
    }
    auto device = std::make_unique<Device>();
    device->serial = serial;
    device->adapter = std::make_unique<VirtualAdapter>(serial, s.clock);
    Device* d = device.get();
    // The adapter keeps `d` for its whole life; this holds because the Device owns the adapter and
    // does not move.
    device->adapter->SetSink(
        [&s, d](const std::uint8_t* bytes, std::size_t n) { return s.Sink(*d, bytes, n); });
    s.devices.push_back(std::move(device));
    if (plugged) {
      PlugIn(s, *d);
    }
  }
  s.changed.notify_all();
  return true;
}

// Handles from before an unplugging stay dead after this; the program must open the adapter again.
bool SimDriver::Plug(const std::string& serial) {
  SimState& s = *state_;
  {
    const std::lock_guard lock(s.mutex);
    s.Sync();
    Device* d = s.Find(serial);
    if (d == nullptr) {
      return false;
    }
    PlugIn(s, *d);
  }
  s.changed.notify_all();
  return true;
}

// Takes the adapter off the bus but keeps it and its record of written bytes, so Plug can bring it
// back. An adapter already out gives true and is left alone.
bool SimDriver::Unplug(const std::string& serial) {
  SimState& s = *state_;
  {
    const std::lock_guard lock(s.mutex);
    s.Sync();
    Device* d = s.Find(serial);
    if (d == nullptr) {
      return false;
    }
    if (d->plugged) {
      d->plugged = false;
      s.bus.Detach(d->adapter.get());
      // Otherwise the load could still be set when the adapter is plugged in again.
      d->adapter->StopReportLoad();
      s.DetachHandles(*d);
    }
  }
  s.dataArrived.notify_all();
  s.changed.notify_all();
  return true;
}

std::vector<std::string> SimDriver::Devices() const {
  const std::lock_guard lock(state_->mutex);
  std::vector<std::string> out;
  for (const auto& d : state_->devices) {
    if (d->plugged) {
      out.push_back(d->serial);
    }
  }
  return out;
}

std::vector<std::string> SimDriver::AllAdapters() const {
  const std::lock_guard lock(state_->mutex);
  std::vector<std::string> out;
  for (const auto& d : state_->devices) {
    out.push_back(d->serial);
  }
  return out;
}

// Although const, it syncs the simulation and so may run notification callbacks.
std::optional<AdapterState> SimDriver::State(const std::string& serial) const {
  SimState& s = *state_;
  const std::lock_guard lock(s.mutex);
  s.Sync();
  const Device* d = s.Find(serial);
  if (d == nullptr) {
    return std::nullopt;
  }
  AdapterState out = d->adapter->State(s.bus.Now());
  // Whether it is plugged and open is known to the Device, so it is filled in over the adapter's
  // own answer.
  out.plugged = d->plugged;
  out.open = d->openHandle != 0;
  return out;
}

// The simulator owns the node; the pointer returned serves for RemoveNode and is valid until then.
BusNode* SimDriver::AddNode(std::unique_ptr<BusNode> node) {
  SimState& s = *state_;
  BusNode* raw = node.get();
  {
    const std::lock_guard lock(s.mutex);
    s.Sync();
    s.bus.Attach(raw);
    s.nodes.push_back(std::move(node));
  }
  s.changed.notify_all();
  return raw;
}

void SimDriver::RemoveNode(BusNode* node) {
  SimState& s = *state_;
  const std::lock_guard lock(s.mutex);
  s.Sync();
  // Taken off the bus before it is destroyed below, since the bus refers to it by bare pointer.
  s.bus.Detach(node);
  if (s.busLoad == node) {
    s.busLoad = nullptr;
  }
  std::erase_if(s.nodes, [node](const auto& n) { return n.get() == node; });
}

void SimDriver::SetBusBitRate(std::uint32_t bitsPerSecond) {
  SimState& s = *state_;
  {
    const std::lock_guard lock(s.mutex);
    // Brings the bus to the present at the old rate first, so the new rate applies from now on.
    s.Sync();
    s.bus.SetBitRate(bitsPerSecond);
  }
  s.changed.notify_all();
}

// `f` runs with the mutex held, so it may use the bus it is given but must not call the driver.
void SimDriver::WithLock(const std::function<void(VirtualBus&)>& f) {
  SimState& s = *state_;
  {
    const std::lock_guard lock(s.mutex);
    s.Sync();
    f(s.bus);
    s.Notify();
  }
  s.changed.notify_all();
}

// Reads the clock without the lock; the bus itself may still be behind this until the next sync.
SimTime SimDriver::Now() const {
  return state_->clock.Now();
}

void SimDriver::AdvanceBy(SimTime d) {
  SimState& s = *state_;
  auto* manual = dynamic_cast<ManualClock*>(&s.clock);
  if (manual == nullptr) {
    return;  // real time moves by itself
  }
  // Clock and bus move under one lock, so no other operation syncs the bus in between.
  const std::lock_guard lock(s.mutex);
  manual->Advance(d);
  s.Sync();
}

// ---------------------------------------------------------------------------
// Faults and load

void SimDriver::SetEventSignalling(EventSignalling signalling) {
  const std::lock_guard lock(state_->mutex);
  state_->options.signalling = signalling;
}

// Replaces the earlier rule together with its countdown. A rule for all devices counts the calls
// of all of them together; an unknown serial is ignored.
void SimDriver::Fail(std::string_view serial, DriverOp op, FailRule rule) {
  SimState& s = *state_;
  const std::lock_guard lock(s.mutex);
  if (serial == kAllDevices) {
    s.failAll[static_cast<std::size_t>(op)] = rule;
  } else if (Device* d = s.Find(serial)) {
    d->fail[static_cast<std::size_t>(op)] = rule;
  }
}

void SimDriver::ClearFailures() {
  SimState& s = *state_;
  const std::lock_guard lock(s.mutex);
  s.failAll.fill(FailRule{});
  for (auto& d : s.devices) {
    d->fail.fill(FailRule{});
    d->shortWrite.reset();
  }
}

// nullopt lifts the limit; 0 makes each Write succeed without taking a byte.
void SimDriver::ShortWrites(std::string_view serial, std::optional<std::uint32_t> maxBytes) {
  SimState& s = *state_;
  const std::lock_guard lock(s.mutex);
  if (Device* d = s.Find(serial)) {
    d->shortWrite = maxBytes;
  }
}

bool SimDriver::Inject(std::string_view serial, const std::vector<std::uint8_t>& bytes) {
  SimState& s = *state_;
  const std::lock_guard lock(s.mutex);
  s.Sync();
  Device* d = s.Find(serial);
  const bool queued = d != nullptr && d->adapter->SendRaw(bytes.data(), bytes.size());
  // The bytes were queued after Sync had notified, so without this the program would hear of them
  // only at the next operation.
  s.Notify();
  return queued;
}

bool SimDriver::QueueReport(std::string_view serial, std::uint8_t code,
                            const std::vector<std::uint8_t>& payload) {
  SimState& s = *state_;
  const std::lock_guard lock(s.mutex);
  s.Sync();
  Device* d = s.Find(serial);
  const bool queued = d != nullptr && d->adapter->SendReport(code, payload.data(), payload.size());
  s.Notify();
  return queued;
}

bool SimDriver::StartReportLoad(std::string_view serial, double perSecond, std::uint8_t length,
                                std::uint32_t identifiers) {
  SimState& s = *state_;
  {
    const std::lock_guard lock(s.mutex);
    s.Sync();
    Device* d = s.Find(serial);
    // A negative rate is refused, while 0 is passed on to the adapter.
    if (d == nullptr || !d->plugged || perSecond < 0.0) {
      return false;
    }
    d->adapter->StartReportLoad(perSecond, length, identifiers, s.clock.Now());
    // A feeding load is otherwise filled only by Read and GetStatus, so a program that waits for a
    // notification before reading would never get its first one.
    s.Refill(*d);
    s.Notify();
  }
  s.changed.notify_all();
  return true;
}

bool SimDriver::StopReportLoad(std::string_view serial) {
  SimState& s = *state_;
  const std::lock_guard lock(s.mutex);
  s.Sync();
  Device* d = s.Find(serial);
  if (d == nullptr) {
    return false;
  }
  // Bytes of the load that are already queued stay readable.
  d->adapter->StopReportLoad();
  return true;
}

void SimDriver::StartBusLoad(std::uint8_t length) {
  // Ends an earlier load first, so that loads do not add up. StopBusLoad and AddNode lock for
  // themselves and must be called without the lock held.
  StopBusLoad();
  BusNode* node = AddNode(MakeBusLoadNode("bus load", length));
  const std::lock_guard lock(state_->mutex);
  state_->busLoad = node;
}

void SimDriver::StopBusLoad() {
  BusNode* node = nullptr;
  {
    const std::lock_guard lock(state_->mutex);
    node = state_->busLoad;
  }
  if (node != nullptr) {
    // Called after the lock is released, as it takes the lock itself; it also resets `busLoad`.
    RemoveNode(node);
  }
}

std::optional<SimTime> SimDriver::ReportQueuedAt(std::string_view serial, std::uint32_t seq) const {
  const std::lock_guard lock(state_->mutex);
  const Device* d = state_->Find(serial);
  return d != nullptr ? d->adapter->QueuedAt(seq) : std::nullopt;
}

// ---------------------------------------------------------------------------
// Records

std::vector<CallRecord> SimDriver::Calls() const {
  const SimState& s = *state_;
  const std::lock_guard lock(s.mutex);
  std::vector<CallRecord> out;
  out.reserve(s.calls.size());
  for (std::size_t i = 0; i < s.calls.size(); ++i) {
    // Oldest first. With a limit of 4 and six calls made, the entries hold calls 5, 6, 3, 4 and
    // `callsNext` is 2, which gives 3, 4, 5, 6.
    out.push_back(s.calls[(s.callsNext + i) % s.calls.size()]);
  }
  return out;
}

std::uint64_t SimDriver::CallCount() const {
  const std::lock_guard lock(state_->mutex);
  return state_->callCount;
}

std::uint64_t SimDriver::CallCount(DriverOp op) const {
  const std::lock_guard lock(state_->mutex);
  return state_->callsByOp[static_cast<std::size_t>(op)];
}

// Counts calls on closed or unknown handles, a null one included, but not those on a handle whose
// device was unplugged.
std::uint64_t SimDriver::ClosedHandleCalls() const {
  const std::lock_guard lock(state_->mutex);
  return state_->closedHandleCalls;
}

std::vector<std::uint8_t> SimDriver::Written(std::string_view serial) const {
  const std::lock_guard lock(state_->mutex);
  const Device* d = state_->Find(serial);
  return d != nullptr ? d->written : std::vector<std::uint8_t>{};
}

// Also makes room again once the record has reached writtenLimit.
void SimDriver::ClearWritten(std::string_view serial) {
  const std::lock_guard lock(state_->mutex);
  if (Device* d = state_->Find(serial)) {
    d->written.clear();
  }
}

// Does not sync, so it counts what the adapter had queued when the bus was last moved.
std::uint64_t SimDriver::ReportsSent(std::string_view serial) const {
  SimState& s = *state_;
  const std::lock_guard lock(s.mutex);
  const Device* d = s.Find(serial);
  return d != nullptr ? d->adapter->State(s.bus.Now()).reportsQueued : 0;
}

std::vector<BusTraffic> SimDriver::Traffic() const {
  SimState& s = *state_;
  const std::lock_guard lock(s.mutex);
  s.Sync();
  return s.bus.Traffic();
}

SimTime SimDriver::BusTimeSkipped() const {
  SimState& s = *state_;
  const std::lock_guard lock(s.mutex);
  s.Sync();
  return s.bus.SkippedTime();
}

void SimDriver::ClearTraffic() {
  const std::lock_guard lock(state_->mutex);
  // Does not sync either: frames due by now but not yet simulated enter the log after the
  // clearing.
  state_->bus.ClearTraffic();
}

bool SimDriver::StartControl(std::uint16_t port) {
  if (control_) {
    return false;
  }
  auto server = std::make_unique<ControlServer>(*this);
  if (!server->Start(port)) {
    return false;
  }
  // Kept only once it has started, so after a failed start another port can be tried.
  control_ = std::move(server);
  return true;
}

// False both when the environment names no port and when the server could not be started there.
bool SimDriver::StartControlFromEnvironment() {
  const auto port = ControlPortFromEnvironment();
  return port && StartControl(*port);
}

std::uint16_t SimDriver::ControlPort() const {
  return control_ ? control_->Port() : 0;
}

}  // namespace tarvik::sim
