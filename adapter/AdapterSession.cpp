#include "adapter/AdapterSession.h"

#include "adapter/Commands.h"
#include "adapter/Echo.h"

#include <algorithm>
#include <array>
#include <shared_mutex>

#include "can/CanId.h"
#include "can/Transmission.h"

namespace tarvik::adapter {
namespace {

// How often the receive thread asks whether the adapter still answers, as
// the window's watcher does.
constexpr std::chrono::milliseconds kPresenceCheck{100};
constexpr std::uint32_t kTimeoutMs = 10;
// Records gathered on the receive thread before they go to the queue at once.
constexpr std::size_t kStageLimit = 512;
// The longest single wait of a reader that waits without limit.
constexpr std::chrono::milliseconds kLongWait{1000};
// How often a waiting sender looks at the adapter's presence by itself, in
// case it went without the receive thread noticing.
constexpr std::chrono::milliseconds kPaceCheck{100};
// How long Close lets the last once-only frame take to go out before the Stop
// sequence empties its slot: as long as the next send would wait for it.
constexpr std::chrono::milliseconds kCloseWait{2000};

bool IdFits(std::uint32_t id, bool extended) {
  return id <= MaxId(extended);
}

// The mask is held to the same range as the tag, so tag 0x100 with mask 0x800 is refused for a
// standard filter.
bool FilterFits(const AcceptanceFilter& filter) {
  return IdFits(filter.tag, filter.extended) && IdFits(filter.mask, filter.extended);
}

// Tag and mask take 29 bits each: both fit one word with the two flags.
constexpr unsigned kMaskShift = 29;
constexpr std::uint64_t kIdBits = (1U << kMaskShift) - 1U;
constexpr std::uint64_t kFilterExtended = 1ULL << 58U;
constexpr std::uint64_t kFilterRemote = 1ULL << 59U;

std::uint64_t PackFilter(const AcceptanceFilter& f) {
  return (f.tag & kIdBits) | ((f.mask & kIdBits) << kMaskShift) |
         (f.extended ? kFilterExtended : 0U) | (f.remote ? kFilterRemote : 0U);
}

AcceptanceFilter UnpackFilter(std::uint64_t word) {
  return {static_cast<std::uint32_t>(word & kIdBits),
          static_cast<std::uint32_t>((word >> kMaskShift) & kIdBits), (word & kFilterExtended) != 0,
          (word & kFilterRemote) != 0};
}

std::array<std::uint8_t, 10> FilterPayload(const AcceptanceFilter& filter) {
  const auto tag =
      EncodeCanIdBytes(static_cast<std::int32_t>(filter.tag), filter.remote, filter.extended);
  const auto mask =
      EncodeCanIdBytes(static_cast<std::int32_t>(filter.mask), filter.remote, filter.extended);
  return AcceptanceFilterPayload(tag, mask, !filter.extended);
}

}  // namespace

// Returns string literals, which stay valid for the whole program and must not be freed. Without a
// default label, a compiler can warn when a new Status has no text here.
const char* StatusText(Status status) {
  switch (status) {
    case Status::Ok:
      return "ok";
    case Status::NotFound:
      return "no adapter with that serial number";
    case Status::InUse:
      return "the adapter is in use";
    case Status::OpenFailed:
      return "the adapter could not be opened";
    case Status::NotPresent:
      return "the adapter is not present";
    case Status::WriteFailed:
      return "the adapter did not take the command";
    case Status::InvalidArgument:
      return "invalid argument";
    case Status::Closed:
      return "the session is closed";
    case Status::TimedOut:
      return "timed out";
  }
  return "unknown status";
}

Status Session::Open(FtDriver& driver, const std::string& serial, const SessionOptions& options,
                     std::unique_ptr<Session>& out) {
  // A session still held by `out` is closed here, before the driver is asked to open anything, so
  // a caller can reopen the same adapter through the same pointer. It is gone even if this call
  // then fails.
  out.reset();
  // The size must stay below the buffer's to leave room for the terminating zero. A zero inside
  // the serial would end the name early and could pick another adapter.
  if (serial.empty() || serial.size() >= kSerialNumberBufferSize ||
      serial.find('\0') != std::string::npos) {
    return Status::InvalidArgument;
  }
  std::array<char, kSerialNumberBufferSize> name{};
  std::copy(serial.begin(), serial.end(), name.begin());
  FT_HANDLE handle = nullptr;
  const FT_STATUS opened = driver.OpenEx(name.data(), FT_OPEN_BY_SERIAL_NUMBER, &handle);
  if (opened == FT_DEVICE_NOT_FOUND) {
    return Status::NotFound;
  }
  if (opened == FT_DEVICE_NOT_OPENED) {
    return Status::InUse;
  }
  if (opened != FT_OK || handle == nullptr) {
    return Status::OpenFailed;
  }
  // Until a Session owns the handle, each failure has to close it by hand.
  if (driver.ResetDevice(handle) != FT_OK ||
      driver.SetTimeouts(handle, kTimeoutMs, kTimeoutMs) != FT_OK) {
    driver.Close(handle);
    return Status::OpenFailed;
  }
  // The constructor is private, so std::make_unique cannot be used. From here on the session
  // closes the handle.
  std::unique_ptr<Session> session(new Session(driver, serial, handle, options));
  if (!session->receiver_.Start()) {
    // A session that would never hear the adapter is refused. Nothing was sent
    // to it yet, so there is nothing to stop before its handle is closed.
    session->Shut(false);
    // The destructor's Close now finds closed_ set and returns, so stopOnClose sends no Stop
    // sequence here either.
    return Status::OpenFailed;
  }
  out = std::move(session);
  return Status::Ok;
}

// receiver_ is declared last because it is given references to the members before it: it is built
// after them and destroyed first. The clock is kept by reference, so one passed in the options
// must outlive the session.
Session::Session(FtDriver& driver, std::string serial, FT_HANDLE handle,
                 const SessionOptions& options)
    : driver_(driver),
      serial_(std::move(serial)),
      options_(options),
      clock_(options.clock != nullptr ? *options.clock : SystemClock()),
      queue_(options.queueCapacity),
      worker_(*this),
      receiver_(driver, link_, generation_, buffer_, worker_, worker_, clock_) {
  link_.deviceHandle.store(handle);
  link_.devicePresent.store(1);
}

Session::~Session() {
  Close();
}

// Needs commandMutex_, which guards the plain bool closing_. Closed is tested first because Shut
// also sets devicePresent to 0; the other order would report a closed session as NotPresent.
Status Session::Usable() const {
  if (closing_) {
    return Status::Closed;
  }
  if (link_.devicePresent.load() == 0) {
    return Status::NotPresent;
  }
  return Status::Ok;
}

LinkWriter Session::Writer(bool paced) {
  return {driver_, link_, paced ? &clock_ : nullptr};
}

Status Session::Setup(const BusSettings& bus, const AcceptanceFilter& filter) {
  if (bus.bitRateRow < 0 || bus.bitRateRow >= static_cast<int>(kBitRateCount) ||
      !FilterFits(filter)) {
    return Status::InvalidArgument;
  }
  const std::lock_guard lock(commandMutex_);
  if (const Status s = Usable(); s != Status::Ok) {
    return s;
  }
  // Before the bus is configured: the adapter's own filter comes last.
  UseFilter(filter);
  buffer_.EmptyReceiveBuffer();
  // Init empties every slot, slot 0 with the frame SendOnce waits for.
  ForgetAwaited();
  const auto configure =
      ConfigureBusPayload(bus.bitRateRow, bus.listenOnly, TransceiverByte(bus.transceiver));
  const auto payload = FilterPayload(filter);
  LinkWriter writer = Writer(true);
  const InitSteps steps =
      SendInit(writer, clock_, {[&] { return configure; }, [&] { return payload; }});
  filter_ = filter;
  if (link_.devicePresent.load() == 0) {
    return Status::NotPresent;
  }
  return steps.Ok() ? Status::Ok : Status::WriteFailed;
}

Status Session::SetFilter(const AcceptanceFilter& filter) {
  if (!FilterFits(filter)) {
    return Status::InvalidArgument;
  }
  const std::lock_guard lock(commandMutex_);
  if (const Status s = Usable(); s != Status::Ok) {
    return s;
  }
  filter_ = filter;
  UseFilter(filter);
  LinkWriter writer = Writer(false);
  return SendFilter(writer, FilterPayload(filter)) ? Status::Ok : Status::WriteFailed;
}

void Session::UseFilter(const AcceptanceFilter& filter) {
  receiveFilter_.store(PackFilter(filter));
}

bool Session::FilterPasses(const trace::TraceRecord& record) const {
  const std::uint64_t word = receiveFilter_.load(std::memory_order_relaxed);
  if (word == 0) {
    return true;
  }
  // Our own frames reported back and error reports are not the filter's; a
  // report too short to carry its identifier cannot be judged.
  if (record.Is(trace::kTx) || record.Is(trace::kError) || record.Is(trace::kNoIdentifier)) {
    return true;
  }
  return UnpackFilter(word).Passes(record.id, record.Is(trace::kExtended),
                                   record.Is(trace::kRemote));
}

Status Session::Transmit(const TxFrame& frame, const SlotSchedule& schedule) {
  return Load(frame, schedule, schedule.slot == 0);
}

Status Session::Load(const TxFrame& frame, const SlotSchedule& schedule, bool emptiesPaced) {
  if (schedule.slot >= kSlotCount || frame.length > kMaxDataBytes ||
      schedule.periodMs > kMaxPeriodMs || !IdFits(frame.id, frame.extended)) {
    return Status::InvalidArgument;
  }
  TransmitRequest request;
  request.period = static_cast<std::int32_t>(schedule.periodMs);
  request.periodic = schedule.periodic;
  request.showTransmitted = frame.reportBack;
  request.idBytes =
      EncodeCanIdBytes(static_cast<std::int32_t>(frame.id), frame.remote, frame.extended);
  request.extended = frame.extended;
  request.data = frame.data.data();
  request.dataCount = frame.length;

  const std::lock_guard lock(commandMutex_);
  if (const Status s = Usable(); s != Status::Ok) {
    return s;
  }
  if (emptiesPaced) {
    ForgetAwaited();
  }
  // The window only ever uses slot 0; the layout has room for all eight.
  LinkWriter writer = Writer(false);
  return SendTransmit(writer, schedule.slot, request) ? Status::Ok : Status::WriteFailed;
}

Status Session::SendOnce(const TxFrame& frame, std::chrono::milliseconds timeout) {
  if (frame.length > kMaxDataBytes || !IdFits(frame.id, frame.extended)) {
    return Status::InvalidArgument;
  }
  const bool forever = timeout.count() < 0;
  const auto deadline = std::chrono::steady_clock::now() + (forever ? kPaceCheck : timeout);
  {
    std::unique_lock lock(paceMutex_);
    for (;;) {
      if (paceClosed_) {
        return Status::Closed;
      }
      if (link_.devicePresent.load() == 0) {
        return Status::NotPresent;
      }
      if (!sending_ && !awaited_.active) {
        break;
      }
      const auto now = std::chrono::steady_clock::now();
      if (!forever && now >= deadline) {
        return Status::TimedOut;
      }
      paceChanged_.wait_until(lock,
                              forever ? now + kPaceCheck : std::min(deadline, now + kPaceCheck));
    }
    // Armed before the write: the echo may be read before the write returns.
    sending_ = true;
    awaited_.active = true;
    awaited_.consume = !frame.reportBack;
    awaited_.frame = static_cast<const CanFrame&>(frame);  // the echo carries no flag
  }
  TxFrame echoed = frame;
  echoed.reportBack = true;
  const Status s = Load(echoed, {0, 0, false}, false);
  {
    const std::lock_guard lock(paceMutex_);
    sending_ = false;
    if (s != Status::Ok) {
      // Not loaded (or not all of it): nothing of it will be echoed.
      awaited_.active = false;
    }
  }
  paceChanged_.notify_all();
  return s;
}

void Session::ForgetAwaited() {
  {
    const std::lock_guard lock(paceMutex_);
    awaited_.active = false;
  }
  paceChanged_.notify_all();
}

void Session::WaitForAwaited(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(paceMutex_);
  while (awaited_.active && link_.devicePresent.load() == 1) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return;
    }
    paceChanged_.wait_until(lock, std::min(deadline, now + kPaceCheck));
  }
}

void Session::WakeSenders(bool closing) {
  {
    const std::lock_guard lock(paceMutex_);
    paceClosed_ = paceClosed_ || closing;
  }
  paceChanged_.notify_all();
}

bool Session::TakeEcho(const trace::TraceRecord& record) {
  bool consume = false;
  {
    const std::lock_guard lock(paceMutex_);
    const AwaitedEcho& a = awaited_;
    if (!a.active || !IsEchoOf(record, a.frame)) {
      return false;
    }
    awaited_.active = false;
    consume = a.consume;
  }
  paceChanged_.notify_all();
  return consume;
}

Status Session::Abort(std::uint8_t slot) {
  if (slot >= kSlotCount) {
    return Status::InvalidArgument;
  }
  const std::lock_guard lock(commandMutex_);
  if (const Status s = Usable(); s != Status::Ok) {
    return s;
  }
  if (slot == 0) {
    ForgetAwaited();
  }
  LinkWriter writer = Writer(false);
  return SendAbort(writer, slot) ? Status::Ok : Status::WriteFailed;
}

Status Session::Pause(bool paused) {
  const std::lock_guard lock(commandMutex_);
  if (const Status s = Usable(); s != Status::Ok) {
    return s;
  }
  LinkWriter writer = Writer(false);
  return SendPause(writer, paused) ? Status::Ok : Status::WriteFailed;
}

bool Session::StopSequence(bool paced) {
  // Stop empties every slot, slot 0 with the frame SendOnce waits for.
  ForgetAwaited();
  LinkWriter writer = Writer(paced);
  const StopSteps steps = SendStop(writer);
  buffer_.EmptyReceiveBuffer();
  return steps.Ok();
}

Status Session::Stop() {
  const std::lock_guard lock(commandMutex_);
  if (const Status s = Usable(); s != Status::Ok) {
    return s;
  }
  const bool ok = StopSequence(true);
  if (link_.devicePresent.load() == 0) {
    return Status::NotPresent;
  }
  return ok ? Status::Ok : Status::WriteFailed;
}

Status Session::Receive(std::span<trace::TraceRecord> out, std::size_t& got,
                        std::chrono::milliseconds timeout) {
  // Set first, so that every return other than Ok leaves 0 records reported.
  got = 0;
  if (out.empty()) {
    return Status::InvalidArgument;
  }
  const bool forever = timeout.count() < 0;
  const auto deadline = std::chrono::steady_clock::now() + (forever ? kLongWait : timeout);
  for (;;) {
    // lost_ must be read before the size. The worker queues its last records before it sets lost_,
    // so a set flag followed by an empty queue means nothing more will come. Asked the other way
    // round, records pushed between the two reads could be missed. A lost adapter is reported as
    // NotPresent even after Close.
    if (lost_.load() && queue_.Size() == 0) {
      return Status::NotPresent;
    }
    // Worked out anew on each pass, so being woken does not extend the wait: with a 30 ms
    // time-out, a reader woken after 10 ms waits 20 ms more.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (forever) {
      left = kLongWait;
    }
    // A deadline that has passed gives 0 instead of a negative wait, and Pop still hands over
    // records that are already there.
    switch (queue_.Pop(out, got, std::max(left, std::chrono::milliseconds(0)))) {
      case RecordQueue::Wait::Got:
        return Status::Ok;
      case RecordQueue::Wait::Closed:
        return Status::Closed;
      case RecordQueue::Wait::Woken:
        // Back to the top, where lost_ is tested again.
        continue;
      case RecordQueue::Wait::TimedOut:
        if (forever) {
          // Even without a limit the reader comes round once a second, so it notices a loss whose
          // wake fell between the test above and the wait in Pop.
          continue;
        }
        return Status::TimedOut;
    }
  }
}

void Session::Close() {
  Shut(options_.stopOnClose);
}

void Session::Shut(bool stopFirst) {
  const std::lock_guard closing(closeMutex_);
  if (closed_) {
    return;
  }
  // A sender waiting for an echo returns at once; one loading a frame finds
  // the session closing once it has the command lock.
  WakeSenders(true);
  if (stopFirst) {
    // A caller that sends and closes at once must not lose its last frame.
    WaitForAwaited(kCloseWait);
  }
  {
    const std::lock_guard lock(commandMutex_);
    if (stopFirst && link_.devicePresent.load() == 1) {
      StopSequence(false);
    }
    closing_ = true;
  }
  receiver_.RequestStop();
  receiver_.Join();
  {
    // Exclusively: no call is running on the handle and none starts, as
    // devicePresent is 0 from here on.
    const std::unique_lock guard(link_.handleGuard);
    link_.devicePresent.store(0);
    FT_HANDLE handle = link_.deviceHandle.exchange(nullptr);
    if (handle != nullptr) {
      driver_.Close(handle);
    }
  }
  closed_ = true;
  queue_.Close();
}

bool Session::Present() const {
  return link_.devicePresent.load() == 1;
}

SessionCounts Session::Counts() const {
  SessionCounts c;
  c.frames = frames_.load();
  c.filtered = filtered_.load();
  c.errorReports = errorReports_.load();
  c.dropped = queue_.Dropped();
  c.corrupted = corrupted_.load();
  c.bufferErrors = bufferErrors_.load();
  c.notificationFailed = notificationFailed_.load();
  return c;
}

// ---- The receive thread ----

void Session::Worker::OnNotificationFailed() {
  // The receiver still reads when the status shows bytes, once a turn.
  session_.notificationFailed_.store(true);
}

std::chrono::milliseconds Session::Worker::WaitLimit(std::chrono::milliseconds normal) {
  return normal;
}

// The order matters: CheckPresent may set lost_, and Receive takes a set lost_ with an empty queue
// as the end, so staged records must be queued first. Flushing each turn also keeps a batch below
// kStageLimit from waiting for more frames.
void Session::Worker::AfterTurn() {
  Flush();
  CheckPresent();
}

// Frames completed by the same chunk share this time, so it has to be set before their OnFrame
// calls.
void Session::Worker::OnChunkRead(std::int64_t hostTimeUs) {
  chunkTime_ = hostTimeUs;
}

void Session::Worker::OnFrame(const std::uint8_t* frame, std::uint8_t length) {
  if (!CheckLinkFrame(frame, length)) {
    session_.corrupted_.fetch_add(1);
    return;
  }
  const auto record = trace::MakeTraceRecord(frame, length, chunkTime_);
  if (!record) {
    return;
  }
  if (record->Is(trace::kTx) && session_.TakeEcho(*record)) {
    return;
  }
  if (!session_.FilterPasses(*record)) {
    session_.filtered_.fetch_add(1);
    return;
  }
  if (record->Is(trace::kError)) {
    session_.errorReports_.fetch_add(1);
  } else {
    session_.frames_.fetch_add(1);
  }
  staged_.push_back(*record);
  if (staged_.size() >= kStageLimit) {
    Flush();
  }
}

void Session::Worker::OnBufferError(BufferError /*error*/) {
  session_.bufferErrors_.fetch_add(1);
}

void Session::Worker::Flush() {
  if (!staged_.empty()) {
    // The number dropped is ignored here because the queue keeps its own total.
    session_.queue_.Push(staged_);
    staged_.clear();
  }
}

void Session::Worker::CheckPresent() {
  LinkState& link = session_.link_;
  if (link.devicePresent.load() == 0) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now - lastCheck_ < kPresenceCheck) {
    return;
  }
  lastCheck_ = now;
  FT_STATUS status = FT_OK;
  {
    const std::shared_lock guard(link.handleGuard);
    FT_HANDLE handle = link.deviceHandle.load();
    if (link.devicePresent.load() != 1 || handle == nullptr) {
      return;
    }
    std::uint32_t queued = 0;
    status = session_.driver_.GetQueueStatus(handle, &queued);
  }
  if (status != FT_OK) {
    // The handle stays open until Close; nothing is sent or read on it.
    link.devicePresent.store(0);
    session_.lost_.store(true);
    session_.queue_.Wake();
    session_.WakeSenders(false);
  }
}

}  // namespace tarvik::adapter
