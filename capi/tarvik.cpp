// The C interface over the adapter session. Each tarvik_session owns its
// driver (the simulator's or the platform's), one adapter::Session on it, and
// a count of the calls running on it, so that tarvik_close can wake them and
// wait for them to leave.
//
// The handle a caller holds is a number, not the session's address: it is
// looked up in a table for every call, so a call that races a close, or comes
// after it, finds nothing and answers TARVIK_E_CLOSED instead of touching
// freed memory.
#include "capi/tarvik.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "adapter/AdapterSession.h"
#include "app/DriverChoice.h"
#include "capi/RemoteChannel.h"
#include "capi/SimChannel.h"
#include "link/DeviceList.h"

using tarvik::adapter::Status;

struct tarvik_session {
  std::unique_ptr<tarvik::capi::SimChannel> sim;
  std::unique_ptr<tarvik::FtDriver> driver;
  std::unique_ptr<tarvik::capi::RemoteChannel> remote;
  std::unique_ptr<tarvik::adapter::Session> session;

  std::mutex filterMutex;
  // The last filter the adapter accepted; tarvik_setup sends it along again.
  tarvik::adapter::AcceptanceFilter filter{};

  std::mutex trafficMutex;
  std::vector<tarvik::sim::BusTraffic> traffic;
  // Index of the first record in `traffic` that has not been handed out yet.
  std::size_t trafficTaken = 0;

  std::mutex usersMutex;
  std::condition_variable usersLeft;
  int users = 0;
  // Set once by tarvik_close and never cleared.
  bool closing = false;
};

namespace {

using tarvik::adapter::AcceptanceFilter;
using tarvik::adapter::BusSettings;
using tarvik::adapter::Session;
using tarvik::adapter::SlotSchedule;
using tarvik::adapter::Transceiver;
using tarvik::adapter::TxFrame;
using tarvik::trace::TraceRecord;

// The open sessions by handle. Handles are never reused.
struct Registry {
  // Guards both the table and the next handle number.
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::shared_ptr<tarvik_session>> sessions;
  // Starts at 1 so that the first handle is not a null pointer, which the calls refuse as an
  // invalid argument.
  std::uintptr_t next = 1;
};

Registry& Sessions() {
  static auto* registry = new Registry;  // never destroyed: threads may call during exit
  return *registry;
}

// The first session gets the number 1, the next one 2. The result only looks like a pointer and
// must not be dereferenced; Find turns it back into the number.
tarvik_session* Register(std::shared_ptr<tarvik_session> session) {
  Registry& r = Sessions();
  const std::lock_guard lock(r.mutex);
  const std::uintptr_t handle = r.next++;
  r.sessions.emplace(handle, std::move(session));
  return reinterpret_cast<tarvik_session*>(handle);  // NOLINT(performance-no-int-to-ptr)
}

// Returns a shared owner copied under the lock, so the session stays alive even if another thread
// removes it from the table right after. With `remove`, only one of two racing callers gets the
// session and the other gets null.
std::shared_ptr<tarvik_session> Find(tarvik_session* handle, bool remove) {
  Registry& r = Sessions();
  const std::lock_guard lock(r.mutex);
  const auto it = r.sessions.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == r.sessions.end()) {
    return nullptr;
  }
  auto found = it->second;
  if (remove) {
    r.sessions.erase(it);
  }
  return found;
}

// Receive copies records with memcpy, which needs equal layouts. Equal size does not prove equal
// field order, so a field moved in one struct must be moved in the other.
static_assert(sizeof(tarvik_frame) == sizeof(TraceRecord), "one layout on both sides");
// The flags byte is copied as it is, without translation, so the bit values have to agree.
static_assert(TARVIK_FRAME_TX == tarvik::trace::kTx &&
                  TARVIK_FRAME_EXTENDED == tarvik::trace::kExtended &&
                  TARVIK_FRAME_REMOTE == tarvik::trace::kRemote &&
                  TARVIK_FRAME_ERROR == tarvik::trace::kError &&
                  TARVIK_FRAME_NO_ID == tarvik::trace::kNoIdentifier &&
                  TARVIK_FRAME_NO_ADAPTER_TIME == tarvik::trace::kNoAdapterTime,
              "the record's flags are the frame's flags");

constexpr std::size_t kMaxChannel = TARVIK_CHANNEL_MAX;
// tarvik_send's wait for the previous frame, as the replay's: at 10 kbit/s a
// frame waits for the bus at worst a few hundred frame times.
constexpr int kSendWaitMs = 2000;
constexpr unsigned kFrameFlags = TARVIK_SEND_EXTENDED | TARVIK_SEND_REMOTE;
// What tarvik_send_slot accepts. tarvik_send leaves out the periodic flag, and tarvik_sim_inject
// takes kFrameFlags alone.
constexpr unsigned kSendFlags = kFrameFlags | TARVIK_SEND_ECHO | TARVIK_SEND_PERIODIC;

int Code(Status status) {
  // There is no default label, so a compiler can warn when a new Status has no case; the return
  // below the switch covers values outside the enumeration.
  switch (status) {
    case Status::Ok:
      return TARVIK_OK;
    case Status::NotFound:
      return TARVIK_E_NOT_FOUND;
    case Status::InUse:
      return TARVIK_E_IN_USE;
    case Status::OpenFailed:
      return TARVIK_E_OPEN_FAILED;
    case Status::NotPresent:
      return TARVIK_E_NOT_PRESENT;
    case Status::WriteFailed:
      return TARVIK_E_WRITE_FAILED;
    case Status::InvalidArgument:
      return TARVIK_E_INVALID_ARGUMENT;
    case Status::Closed:
      return TARVIK_E_CLOSED;
    case Status::TimedOut:
      return TARVIK_E_TIMEOUT;
  }
  return TARVIK_E_INVALID_ARGUMENT;
}

// A call on a session: counted while it runs, refused once closing began.
class Use {
public:
  // Finding the session and counting the call are two steps under two locks. A close may come
  // between them, which is why `closing` is tested again under the lock that guards the count.
  explicit Use(tarvik_session* handle) {
    if (handle == nullptr) {
      refusal_ = TARVIK_E_INVALID_ARGUMENT;
      return;
    }
    t_ = Find(handle, false);
    if (!t_) {
      refusal_ = TARVIK_E_CLOSED;
      return;
    }
    const std::lock_guard lock(t_->usersMutex);
    if (t_->closing) {
      t_.reset();
      refusal_ = TARVIK_E_CLOSED;
      return;
    }
    // From here until the destructor runs, tarvik_close waits for this call.
    ++t_->users;
  }
  ~Use() {
    // A refused call holds no session and was not counted, so there is nothing to take back.
    if (!t_) {
      return;
    }
    bool last = false;
    {
      const std::lock_guard lock(t_->usersMutex);
      // The decision is made under the lock and the wake-up sent after it is released. The
      // condition variable still exists then, because t_ holds the session until this destructor
      // has finished.
      last = --t_->users == 0 && t_->closing;
    }
    if (last) {
      t_->usersLeft.notify_all();
    }
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

  // TARVIK_OK when the call may go on.
  [[nodiscard]] int Refusal() const { return refusal_; }
  // This and t() may be used only after Refusal() returned TARVIK_OK; otherwise t_ is null.
  Session& session() const { return *t_->session; }
  tarvik_session& t() const { return *t_; }

private:
  std::shared_ptr<tarvik_session> t_;
  int refusal_ = TARVIK_OK;
};

bool MakeTxFrame(std::uint32_t id, unsigned flags, const std::uint8_t* data, unsigned length,
                 TxFrame& frame) {
  // Null data is accepted for a length of 0 and for a remote frame, which keeps its length but
  // carries no bytes. The identifier's range is not tested here; tarvik_sim_inject does that
  // itself.
  if (length > 8 || (data == nullptr && length > 0 && (flags & TARVIK_SEND_REMOTE) == 0)) {
    return false;
  }
  frame.id = id;
  frame.extended = (flags & TARVIK_SEND_EXTENDED) != 0;
  frame.remote = (flags & TARVIK_SEND_REMOTE) != 0;
  frame.reportBack = (flags & TARVIK_SEND_ECHO) != 0;
  frame.length = static_cast<std::uint8_t>(length);
  if (data != nullptr && !frame.remote) {
    std::copy_n(data, length, frame.data.begin());
  }
  return true;
}

// Gives nothing for a number that is not in the list, which tarvik_setup answers as an invalid
// argument.
std::optional<Transceiver> TransceiverOf(int value) {
  switch (value) {
    case TARVIK_HIGH_SPEED:
      return Transceiver::HighSpeed;
    case TARVIK_LOW_SPEED:
      return Transceiver::LowSpeed;
    case TARVIK_ONE_WIRE_NORMAL:
      return Transceiver::OneWireNormal;
    case TARVIK_ONE_WIRE_HIGH:
      return Transceiver::OneWireHigh;
    case TARVIK_ONE_WIRE_WAKE:
      return Transceiver::OneWireWake;
    default:
      return std::nullopt;
  }
}

// Serves both receive calls. The one int returned is either the number of records copied or an
// error code.
int Receive(tarvik_session* t, tarvik_frame* out, int max, int timeoutMs) {
  const Use use(t);
  if (const int refused = use.Refusal(); refused != TARVIK_OK) {
    return refused;
  }
  if (out == nullptr || max < 1) {
    return TARVIK_E_INVALID_ARGUMENT;
  }
  std::array<TraceRecord, 256> records{};
  // One call hands out at most 256 records, so a `max` of 1000 still gives 256 or fewer. The test
  // above keeps a negative `max` from turning into a huge size in the cast.
  const std::size_t want = std::min(records.size(), static_cast<std::size_t>(max));
  std::size_t got = 0;
  // The call may wait here while `use` stays counted, so tarvik_close has to wake it before
  // waiting for the count to drop.
  const Status s = use.session().Receive(std::span(records.data(), want), got,
                                         std::chrono::milliseconds(timeoutMs));
  if (s != Status::Ok) {
    return Code(s);
  }
  // One layout on both sides (checked above).
  std::memcpy(out, records.data(), got * sizeof(TraceRecord));
  return static_cast<int>(got);
}

// A simulator-only call: refused on a closed session or a real adapter.
template <typename F>
int WithSim(tarvik_session* t, F&& f) {
  // `use` lives until `f` has returned, so the simulator cannot be destroyed by a close while `f`
  // works on it.
  const Use use(t);
  if (const int refused = use.Refusal(); refused != TARVIK_OK) {
    return refused;
  }
  if (!use.t().sim) {
    return TARVIK_E_NOT_SIMULATED;
  }
  return std::forward<F>(f)(use.t(), *use.t().sim);
}

}  // namespace

extern "C" {

uint32_t tarvik_version(void) {
  return TARVIK_VERSION;
}

const char* tarvik_strerror(int code) {
  switch (code) {
    case TARVIK_OK:
      return "ok";
    case TARVIK_E_INVALID_ARGUMENT:
      return "invalid argument";
    case TARVIK_E_NOT_FOUND:
      return "no adapter with that serial number";
    case TARVIK_E_IN_USE:
      return "the adapter is in use";
    case TARVIK_E_OPEN_FAILED:
      return "the adapter could not be opened";
    case TARVIK_E_NOT_PRESENT:
      return "the adapter is not present (unplugged?); this session stays so even when it is "
             "plugged in again: close it and open it again";
    case TARVIK_E_WRITE_FAILED:
      return "the adapter did not take the command";
    case TARVIK_E_CLOSED:
      return "the session is closed";
    case TARVIK_E_TIMEOUT:
      return "timed out";
    case TARVIK_E_BIT_RATE:
      return "not one of the adapter's bit rates";
    case TARVIK_E_NO_DRIVER:
      return "the adapter's driver could not be loaded";
    case TARVIK_E_NOT_SIMULATED:
      return "only a simulated adapter can do that";
    case TARVIK_E_NO_MEMORY:
      return "out of memory";
    default:
      return "unknown error";
  }
}

int tarvik_list(char* buffer, size_t size) {
  if (buffer == nullptr && size > 0) {
    return TARVIK_E_INVALID_ARGUMENT;
  }
  const tarvik::ChosenDriver chosen = tarvik::MakeAdapterDriver();
  if (!chosen.Usable()) {
    return TARVIK_E_NO_DRIVER;
  }
  std::string text;
  int listed = 0;
  for (const std::string& serial : tarvik::ListDeviceSerials(*chosen.driver)) {
    text += serial;
    text += '\n';
    ++listed;
  }
  if (size > 0) {
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return listed;
}

int tarvik_open(const char* channel, tarvik_session** out) {
  if (out != nullptr) {
    *out = nullptr;
  }
  if (channel == nullptr || out == nullptr) {
    return TARVIK_E_INVALID_ARGUMENT;
  }
  // Looks no further than one byte past the longest name.
  const void* end = std::memchr(channel, '\0', kMaxChannel + 1);
  if (end == nullptr) {
    return TARVIK_E_INVALID_ARGUMENT;
  }
  const std::string name(channel, static_cast<const char*>(end));
  if (name.empty() || name.size() > kMaxChannel) {
    return TARVIK_E_INVALID_ARGUMENT;
  }
  try {
    auto t = std::make_shared<tarvik_session>();
    tarvik::FtDriver* driver = nullptr;
    std::string serial = name;
    using Failure = tarvik::capi::RemoteChannel::Failure;
    Failure failure = Failure::None;
    t->remote = tarvik::capi::RemoteChannel::Make(name, failure);
    if (failure == Failure::BadChannel) {
      return TARVIK_E_INVALID_ARGUMENT;
    }
    if (failure == Failure::Unreachable || failure == Failure::Refused) {
      return failure == Failure::Unreachable ? TARVIK_E_NOT_FOUND : TARVIK_E_OPEN_FAILED;
    }
    if (!t->remote) {
      t->sim = tarvik::capi::SimChannel::Make(name);
    }
    if (t->remote) {
      driver = &t->remote->Driver();
      serial = tarvik::capi::RemoteChannel::Serial();
    } else if (t->sim) {
      driver = &t->sim->Driver();
      serial = t->sim->Serial();
    } else {
      tarvik::ChosenDriver chosen = tarvik::MakeAdapterDriver();
      if (!chosen.Usable()) {
        return TARVIK_E_NO_DRIVER;
      }
      t->driver = std::move(chosen.driver);
      driver = t->driver.get();
    }
    const Status s = Session::Open(*driver, serial, {}, t->session);
    if (s != Status::Ok) {
      return Code(s);
    }
    *out = Register(std::move(t));
    return TARVIK_OK;
  } catch (const std::bad_alloc&) {
    return TARVIK_E_NO_MEMORY;
  } catch (const std::exception&) {
    // No thread could be started for receiving.
    return TARVIK_E_OPEN_FAILED;
  }
}

// The order matters: remove the handle, refuse late arrivals, wake the waiting calls, then wait
// until they have left.
int tarvik_close(tarvik_session* handle) {
  if (handle == nullptr) {
    return TARVIK_E_INVALID_ARGUMENT;
  }
  // From here on no call finds it; calls already running are counted.
  const std::shared_ptr<tarvik_session> t = Find(handle, true);
  // A second close of the same handle ends here, as does a number that was never handed out.
  if (!t) {
    return TARVIK_E_CLOSED;
  }
  {
    const std::lock_guard lock(t->usersMutex);
    // Stops a call that found the session before its removal but has not been counted yet.
    t->closing = true;
  }
  // Wakes every reader (they return "closed") and joins the receive thread.
  t->session->Close();
  std::unique_lock lock(t->usersMutex);
  // Must come after Close(), since a reader still blocked in Receive would keep the count above
  // zero. The memory is freed when the last shared owner lets go, which may be a call just leaving
  // on another thread.
  t->usersLeft.wait(lock, [&t] { return t->users == 0; });
  return TARVIK_OK;
}

int tarvik_setup(tarvik_session* t, uint32_t bitrate, int transceiver, int listen_only) {
  const Use use(t);
  if (const int refused = use.Refusal(); refused != TARVIK_OK) {
    return refused;
  }
  const auto mode = TransceiverOf(transceiver);
  if (!mode) {
    return TARVIK_E_INVALID_ARGUMENT;
  }
  const auto row = tarvik::adapter::BitRateRow(bitrate);
  if (!row) {
    return TARVIK_E_BIT_RATE;
  }
  if (use.t().sim) {
    use.t().sim->FollowSetup(*row);
  }
  if (use.t().remote) {
    use.t().remote->FollowSetup(*row);
  }
  AcceptanceFilter filter;
  {
    const std::lock_guard lock(use.t().filterMutex);
    filter = use.t().filter;
  }
  return Code(use.session().Setup(BusSettings{*row, *mode, listen_only != 0}, filter));
}

int tarvik_set_filter(tarvik_session* t, uint32_t tag, uint32_t mask, unsigned flags) {
  const Use use(t);
  if (const int refused = use.Refusal(); refused != TARVIK_OK) {
    return refused;
  }
  // Unknown flag bits are refused, not ignored.
  if ((flags & ~static_cast<unsigned>(TARVIK_FILTER_EXTENDED | TARVIK_FILTER_REMOTE)) != 0) {
    return TARVIK_E_INVALID_ARGUMENT;
  }
  const AcceptanceFilter filter{tag, mask, (flags & TARVIK_FILTER_EXTENDED) != 0,
                                (flags & TARVIK_FILTER_REMOTE) != 0};
  const int result = Code(use.session().SetFilter(filter));
  // Stored only once the adapter took it, so after a failure the next set-up still sends the
  // previous filter.
  if (result == TARVIK_OK) {
    const std::lock_guard lock(use.t().filterMutex);
    use.t().filter = filter;
  }
  return result;
}

int tarvik_send(tarvik_session* t, uint32_t id, unsigned flags, const uint8_t* data,
                unsigned length) {
  return tarvik_send_wait(t, id, flags, data, length, kSendWaitMs);
}

int tarvik_send_wait(tarvik_session* t, uint32_t id, unsigned flags, const uint8_t* data,
                     unsigned length, int timeout_ms) {
  if ((flags & ~static_cast<unsigned>(kFrameFlags | TARVIK_SEND_ECHO)) != 0) {
    return TARVIK_E_INVALID_ARGUMENT;
  }
  const Use use(t);
  if (const int refused = use.Refusal(); refused != TARVIK_OK) {
    return refused;
  }
  TxFrame frame;
  if (!MakeTxFrame(id, flags, data, length, frame)) {
    return TARVIK_E_INVALID_ARGUMENT;
  }
  return Code(use.session().SendOnce(frame, std::chrono::milliseconds(timeout_ms)));
}

int tarvik_send_slot(tarvik_session* t, unsigned slot, uint32_t period_ms, uint32_t id,
                     unsigned flags, const uint8_t* data, unsigned length) {
  const Use use(t);
  if (const int refused = use.Refusal(); refused != TARVIK_OK) {
    return refused;
  }
  TxFrame frame;
  // Every test comes before the slot is narrowed to a byte and before `frame` is used, which
  // MakeTxFrame fills only when it returns true.
  if ((flags & ~kSendFlags) != 0 || slot >= TARVIK_SLOT_COUNT ||
      !MakeTxFrame(id, flags, data, length, frame)) {
    return TARVIK_E_INVALID_ARGUMENT;
  }
  const SlotSchedule schedule{static_cast<std::uint8_t>(slot), period_ms,
                              (flags & TARVIK_SEND_PERIODIC) != 0};
  return Code(use.session().Transmit(frame, schedule));
}

int tarvik_abort(tarvik_session* t, unsigned slot) {
  const Use use(t);
  if (const int refused = use.Refusal(); refused != TARVIK_OK) {
    return refused;
  }
  // Tested before the cast, which would turn 256 into slot 0.
  if (slot >= TARVIK_SLOT_COUNT) {
    return TARVIK_E_INVALID_ARGUMENT;
  }
  return Code(use.session().Abort(static_cast<std::uint8_t>(slot)));
}

int tarvik_pause(tarvik_session* t, int paused) {
  const Use use(t);
  if (const int refused = use.Refusal(); refused != TARVIK_OK) {
    return refused;
  }
  return Code(use.session().Pause(paused != 0));
}

int tarvik_stop(tarvik_session* t) {
  const Use use(t);
  if (const int refused = use.Refusal(); refused != TARVIK_OK) {
    return refused;
  }
  return Code(use.session().Stop());
}

int tarvik_receive(tarvik_session* t, tarvik_frame* out, int timeout_ms) {
  const int got = Receive(t, out, 1, timeout_ms);
  // The count becomes TARVIK_OK, and a value below zero is passed on as the error code it is.
  return got < 0 ? got : TARVIK_OK;
}

int tarvik_receive_many(tarvik_session* t, tarvik_frame* out, int max, int timeout_ms) {
  return Receive(t, out, max, timeout_ms);
}

int tarvik_counter(tarvik_session* t, int which, uint64_t* value) {
  const Use use(t);
  if (const int refused = use.Refusal(); refused != TARVIK_OK) {
    return refused;
  }
  if (value == nullptr) {
    return TARVIK_E_INVALID_ARGUMENT;
  }
  // The counters are read in one call, but the queue length is asked for separately below, so the
  // two need not belong to the same moment.
  const auto c = use.session().Counts();
  switch (which) {
    case TARVIK_COUNT_FRAMES:
      *value = c.frames;
      break;
    case TARVIK_COUNT_ERRORS:
      *value = c.errorReports;
      break;
    case TARVIK_COUNT_DROPPED:
      *value = c.dropped;
      break;
    case TARVIK_COUNT_CORRUPTED:
      *value = c.corrupted;
      break;
    case TARVIK_COUNT_BUFFER_ERRORS:
      *value = c.bufferErrors;
      break;
    case TARVIK_COUNT_QUEUED:
      *value = use.session().Queued();
      break;
    default:
      // An unknown counter leaves `value` as it was.
      return TARVIK_E_INVALID_ARGUMENT;
  }
  return TARVIK_OK;
}

// ---- Simulator only ----

int tarvik_sim_inject(tarvik_session* t, uint32_t id, unsigned flags, const uint8_t* data,
                      unsigned length) {
  return WithSim(t, [&](tarvik_session&, tarvik::capi::SimChannel& sim) {
    TxFrame frame;
    if ((flags & ~kFrameFlags) != 0 || !MakeTxFrame(id, flags, data, length, frame) ||
        id > tarvik::MaxId(frame.extended)) {
      return TARVIK_E_INVALID_ARGUMENT;
    }
    tarvik::sim::CanFrame f;
    f.id = frame.id;
    f.extended = frame.extended;
    f.remote = frame.remote;
    f.length = frame.length;
    f.data = frame.data;
    sim.Inject(f);
    return TARVIK_OK;
  });
}

int tarvik_sim_traffic(tarvik_session* t, tarvik_frame* out, int max) {
  return WithSim(t, [&](tarvik_session& s, tarvik::capi::SimChannel& sim) {
    if (out == nullptr || max < 0) {
      return TARVIK_E_INVALID_ARGUMENT;
    }
    const std::lock_guard lock(s.trafficMutex);
    if (s.trafficTaken == s.traffic.size()) {
      s.traffic.clear();
      s.trafficTaken = 0;
      sim.TakeTraffic(s.traffic);
    }
    int n = 0;
    for (; n < max && s.trafficTaken < s.traffic.size(); ++n, ++s.trafficTaken) {
      const tarvik::sim::BusTraffic& b = s.traffic[s.trafficTaken];
      tarvik_frame f{};
      f.host_time_us = std::chrono::duration_cast<std::chrono::microseconds>(b.end).count();
      f.id = b.frame.id;
      f.flags = static_cast<std::uint8_t>((b.sender == sim.Serial() ? TARVIK_FRAME_TX : 0) |
                                          (b.frame.extended ? TARVIK_FRAME_EXTENDED : 0) |
                                          (b.frame.remote ? TARVIK_FRAME_REMOTE : 0) |
                                          (b.acknowledged ? 0 : TARVIK_FRAME_UNACKED) |
                                          TARVIK_FRAME_NO_ADAPTER_TIME);
      f.length = b.frame.length;
      f.present = b.frame.remote ? 0 : std::min<std::uint8_t>(b.frame.length, 8);
      std::copy_n(b.frame.data.begin(), f.present, f.data);
      out[n] = f;
    }
    return n;
  });
}

int tarvik_sim_set_bus_bitrate(tarvik_session* t, uint32_t bitrate) {
  return WithSim(t, [&](tarvik_session&, tarvik::capi::SimChannel& sim) {
    sim.FixBitRate(bitrate);
    return TARVIK_OK;
  });
}

int tarvik_sim_bus_load(tarvik_session* t, int length) {
  return WithSim(t, [&](tarvik_session&, tarvik::capi::SimChannel& sim) {
    if (length >= 0 && length != 0 && length != 8) {
      return TARVIK_E_INVALID_ARGUMENT;
    }
    sim.BusLoad(length);
    return TARVIK_OK;
  });
}

int tarvik_sim_plug(tarvik_session* t, int plugged) {
  return WithSim(t, [&](tarvik_session&, tarvik::capi::SimChannel& sim) {
    sim.Plug(plugged != 0);
    return TARVIK_OK;
  });
}

int tarvik_sim_closed_handle_calls(tarvik_session* t, uint64_t* value) {
  return WithSim(t, [&](tarvik_session&, tarvik::capi::SimChannel& sim) {
    if (value == nullptr) {
      return TARVIK_E_INVALID_ARGUMENT;
    }
    *value = sim.ClosedHandleCalls();
    return TARVIK_OK;
  });
}

}  // extern "C"
