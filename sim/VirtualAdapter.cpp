#include "sim/VirtualAdapter.h"

#include <algorithm>
#include <cmath>

namespace tarvik::sim {
namespace {

// Command codes, carried in byte 2 of a link frame. A code not listed here, such as 5 or 9, ends
// in the default branch of Execute and is counted as ignored.
constexpr std::uint8_t kStartSetup = 0;
constexpr std::uint8_t kConfigureBus = 1;
constexpr std::uint8_t kSetAcceptanceFilter = 2;
constexpr std::uint8_t kTransmitFrame = 3;
constexpr std::uint8_t kSetClock = 4;
constexpr std::uint8_t kEndRun = 6;
constexpr std::uint8_t kStopRun = 7;
constexpr std::uint8_t kAbortSlot = 8;
constexpr std::uint8_t kSetPause = 10;

constexpr std::uint32_t kMsPerDay = 24U * 60U * 60U * 1000U;
// QueuedAt remembers this many sequence numbers. As a power of two it divides the 32-bit sequence
// range evenly, so the ring index runs on without a jump when the sequence wraps.
constexpr std::size_t kQueuedAtRing = 65536;
// How far a report load on real time may fall behind the present.
constexpr SimTime kMostLoadLag = std::chrono::milliseconds(100);
// A frame is at most 262 bytes; more than this held without a frame is noise.
constexpr std::size_t kInputLimit = 4096;

constexpr std::uint8_t Byte(std::uint32_t v) {
  return static_cast<std::uint8_t>(v & 0xFFU);
}

SimTime Ms(std::uint32_t ms) {
  return std::chrono::milliseconds(ms);
}

}  // namespace

// The count travels in one byte, so a payload beyond 255 bytes is cut off there. Code 11 with an
// empty payload gives FA F5 0B 00 0B AF 5F, the seven bytes of overhead that other sizes here
// build on.
std::vector<std::uint8_t> FrameLink(std::uint8_t code, const std::uint8_t* payload,
                                    std::size_t length) {
  const std::size_t n = std::min<std::size_t>(length, 255);
  std::vector<std::uint8_t> out;
  out.reserve(n + 7);
  out.push_back(0xFA);
  out.push_back(0xF5);
  out.push_back(code);
  out.push_back(Byte(static_cast<std::uint32_t>(n)));
  std::uint8_t check = Byte(static_cast<std::uint32_t>(n) ^ code);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(payload[i]);
    check = Byte(static_cast<std::uint32_t>(check ^ payload[i]));
  }
  out.push_back(check);
  out.push_back(0xAF);
  out.push_back(0x5F);
  return out;
}

// Standard identifier 0x123 becomes 24 60 00 00: 0x123 >> 3 is 0x24, and the low three bits, 3,
// move up to 0x60. Extended 0x18DA0000 becomes C6 D0 00 00.
std::array<std::uint8_t, 4> CanIdBytesOf(std::uint32_t id, bool extended, bool remote) {
  const std::uint32_t r = remote ? 0x04U : 0U;
  if (extended) {
    return {Byte(id >> 21), Byte(id >> 13), Byte(id >> 5), Byte(((id & 0x1FU) << 3) | r)};
  }
  return {Byte(id >> 3), Byte((id & 0x07U) << 5), 0, Byte(r)};
}

// The shifts drop the bits below the identifier, so the remote flag in byte 3 does not disturb the
// result. Bytes 24 60 read as standard give 0x120 | 3 = 0x123.
std::uint32_t IdFromCanIdBytes(const std::uint8_t* b, bool extended) {
  if (extended) {
    return (std::uint32_t{b[0]} << 21) | (std::uint32_t{b[1]} << 13) | (std::uint32_t{b[2]} << 5) |
           (std::uint32_t{b[3]} >> 3);
  }
  return (std::uint32_t{b[0]} << 3) | (std::uint32_t{b[1]} >> 5);
}

// An all-zero mask lets both identifier types through, so it is tested before the type. Otherwise
// the type must match, and a set mask bit means that this bit must equal the tag. Tag 24 60 00 00
// with mask FF E0 00 00 passes standard 0x123 alone. The remote flag is part of the compared
// bytes, so mask bit 0x04 of byte 3 tells remote frames from data frames.
bool AcceptanceFilter::Passes(const CanFrame& frame) const {
  const bool allZero = std::all_of(mask.begin(), mask.end(), [](std::uint8_t b) { return b == 0; });
  if (allZero) {
    return true;
  }
  if (frame.extended != extended) {
    return false;
  }
  const auto bytes = CanIdBytesOf(frame.id, frame.extended, frame.remote);
  for (std::size_t i = 0; i < 4; ++i) {
    if (((bytes[i] ^ tag[i]) & mask[i]) != 0) {
      return false;
    }
  }
  return true;
}

// The clock is held by reference and must outlive the adapter.
VirtualAdapter::VirtualAdapter(std::string serial, const SimClock& clock)
    : serial_(std::move(serial)), clock_(clock) {}

// Resets what a device would lose without power. The sink, the running totals, the load sequence
// number and the ring of queue times are kept, so figures and sequence numbers continue across a
// replug.
void VirtualAdapter::PowerUp(SimTime now) {
  input_.clear();
  mode_ = AdapterMode::Off;
  listenOnly_ = false;
  bitTime_ = SimTime(0);
  transceiverMode_ = 0;
  busConfiguration_ = {};
  filter_ = {};
  paused_ = false;
  ClearSlots();
  ownBusyUntil_ = SimTime(0);
  clockBaseMs_ = 0;
  clockSetAt_ = now;
  errorsPending_ = 0;
  errorKinds_ = 0;
  lastErrorReport_.reset();
  load_.reset();
}

// Time of day in milliseconds, wrapping at midnight: a base of 86,399,500 plus 1,000 elapsed gives
// 500. A moment before the clock was set counts as no time elapsed, which keeps the unsigned sum
// from underflowing.
std::uint32_t VirtualAdapter::ClockMs(SimTime now) const {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - clockSetAt_);
  const auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
  return static_cast<std::uint32_t>((clockBaseMs_ + ms) % kMsPerDay);
}

// Bytes may arrive in arbitrary pieces, so an unfinished frame stays in the buffer for the next
// call, and one call may carry out several commands. A lone FA at the end is kept too, as its F5
// may still come.
void VirtualAdapter::Input(const std::uint8_t* data, std::size_t n, SimTime now) {
  input_.insert(input_.end(), data, data + n);
  std::size_t pos = 0;
  for (;;) {
    // Find a header; what lies before it is noise.
    while (pos < input_.size() &&
           !(input_[pos] == 0xFA && (pos + 1 == input_.size() || input_[pos + 1] == 0xF5))) {
      ++pos;
    }
    // The payload length is the fourth byte; until it is here the size of the frame is unknown.
    if (input_.size() - pos < 4) {
      break;
    }
    const std::uint8_t length = input_[pos + 3];
    if (input_.size() - pos < std::size_t{length} + 7U) {
      break;
    }
    // Points into the buffer, so nothing may add to or erase from it until Execute has returned.
    // Consumed bytes are therefore removed after the loop.
    const std::uint8_t* frame = input_.data() + pos;
    if (frame[length + 5] != 0xAF || frame[length + 6] != 0x5F) {
      ++commandsIgnored_;
      ++pos;  // not a frame after all: look for the next header
      continue;
    }
    // The check covers the code, the length and the payload, which are bytes 2 to length + 3. With
    // the trailer in place the frame boundary is believed, so a wrong check skips the whole frame
    // and not just one byte.
    std::uint8_t check = 0;
    for (std::size_t i = 2; i < std::size_t{length} + 4U; ++i) {
      check = Byte(static_cast<std::uint32_t>(check ^ frame[i]));
    }
    if (check == frame[length + 4]) {
      Execute(frame[2], frame + 4, length, now);
    } else {
      ++commandsIgnored_;
    }
    pos += std::size_t{length} + 7U;
  }
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(pos));
  if (input_.size() > kInputLimit) {
    input_.erase(input_.begin(), input_.end() - 262);
  }
}

// A case that accepts its command returns; one that finds the payload too short breaks out to the
// counter at the end. Surplus payload bytes are tolerated.
void VirtualAdapter::Execute(std::uint8_t code, const std::uint8_t* p, std::uint8_t n,
                             SimTime now) {
  switch (code) {
    case kStartSetup:
      mode_ = AdapterMode::Setup;
      ClearSlots();
      paused_ = false;
      return;
    case kSetClock:
      if (n >= 5) {
        // Hours, minutes, seconds, then milliseconds with the high byte first: 0C 1E 0F 00 FA is
        // 12:30:15.250, or 45,015,250 ms. Values beyond a day are possible in these bytes and are
        // wrapped.
        const std::uint32_t ms = ((std::uint32_t{p[0]} * 60U + p[1]) * 60U + p[2]) * 1000U +
                                 ((std::uint32_t{p[3]} << 8) | p[4]);
        clockBaseMs_ = ms % kMsPerDay;
        clockSetAt_ = now;
        return;
      }
      break;
    case kConfigureBus:
      if (n >= 6) {
        // 2p, 2s1, 16*s3 + 2*s2 on the 8 MHz quantum clock (125 ns a quantum);
        // a bit is one sync quantum plus the three segments.
        const std::uint32_t prescaler = (p[0] >> 1) + 1U;
        const std::uint32_t s1 = p[1] >> 1;
        const std::uint32_t s2 = (p[2] & 0x0FU) >> 1;
        const std::uint32_t s3 = p[2] >> 4;
        // The 4 is the sync quantum plus one for each segment, since segments are stored one less
        // than their length. Bytes 06 0A 46 give prescaler 4, s1 = 5, s2 = 3 and s3 = 4, so 4 *
        // 125 * 16 = 8,000 ns, which is 125 kbit/s.
        bitTime_ = SimTime(static_cast<SimTime::rep>(prescaler * 125U * (4U + s1 + s2 + s3)));
        listenOnly_ = (p[3] & 0x08U) != 0;
        transceiverMode_ = p[5];
        std::copy(p, p + 6, busConfiguration_.begin());
        mode_ = AdapterMode::Running;
        // A listen-only adapter may not transmit, so frames loaded earlier are dropped.
        // Reconfiguring a running adapter without that flag keeps its slots.
        if (listenOnly_) {
          ClearSlots();
        }
        return;
      }
      break;
    case kSetAcceptanceFilter:
      if (n >= 10) {
        std::copy(p + 1, p + 5, filter_.tag.begin());
        std::copy(p + 5, p + 9, filter_.mask.begin());
        filter_.extended = (p[9] & 0x10U) != 0;
        return;
      }
      break;
    case kTransmitFrame:
      if (n >= 17) {
        LoadSlot(p, now);
        return;
      }
      break;
    case kAbortSlot:
      if (n >= 1 && p[0] < slots_.size()) {
        slots_[p[0]] = SlotState{};
        return;
      }
      break;
    case kSetPause:
      if (n >= 1) {
        SetPaused(p[0] != 0, now);
        return;
      }
      break;
    // Both codes take the adapter off the bus and discard errors not yet reported. The clock,
    // filter and bus configuration survive.
    case kStopRun:
    case kEndRun:
      mode_ = AdapterMode::Off;
      ClearSlots();
      paused_ = false;
      errorsPending_ = 0;
      errorKinds_ = 0;
      return;
    default:
      break;
  }
  ++commandsIgnored_;  // unknown code, or a payload too short for its command
}

// Payload: slot, period or delay in ms (two bytes, high first), flags, four identifier bytes,
// length with 0x10 for extended, eight data bytes. An accepted command replaces whatever the slot
// held, even when its enable bit is clear.
void VirtualAdapter::LoadSlot(const std::uint8_t* p, SimTime now) {
  const std::uint8_t slot = p[0];
  const std::uint8_t flags = p[3];
  if (slot >= slots_.size() || mode_ != AdapterMode::Running || listenOnly_) {
    ++commandsIgnored_;
    return;
  }
  SlotState& s = slots_[slot];
  s = SlotState{};
  if ((flags & 0x01U) == 0) {
    return;  // not enabled: the slot is left empty
  }
  s.loaded = true;
  s.periodic = (flags & 0x02U) != 0;
  s.reportBack = (flags & 0x08U) != 0;
  s.periodMs = static_cast<std::uint16_t>((p[1] << 8) | p[2]);
  s.frame.extended = (p[8] & 0x10U) != 0;
  s.frame.remote = (p[7] & 0x04U) != 0;
  // The type bit is masked off before the limit is applied: 0x18 gives 8, and 0x1F leaves 15,
  // which is cut to 8.
  s.frame.length = static_cast<std::uint8_t>(std::min(p[8] & ~0x10U & 0xFFU, 8U));
  s.frame.id = IdFromCanIdBytes(p + 4, s.frame.extended);
  std::copy(p + 9, p + 17, s.frame.data.begin());
  if (s.frame.remote) {
    s.frame.data = {};
  } else {
    // CanFrame's equality compares all eight bytes, so those past the length are zeroed to keep
    // leftovers from making equal frames differ.
    std::fill(s.frame.data.begin() + s.frame.length, s.frame.data.end(), std::uint8_t{0});
  }
  // A periodic frame goes at once and then every period; a single one after
  // the delay.
  const SimTime wait = s.periodic ? SimTime(0) : Ms(s.periodMs);
  // A loaded slot holds either a due time or, while paused, the time remaining. DueSlot looks at
  // due times alone, which is what keeps paused slots off the bus.
  if (paused_) {
    s.remaining = wait;
  } else {
    s.due = now + wait;
  }
}

// Forgetting the chosen slot makes OnSent pass over a frame that was on the wire when the slots
// were cleared.
void VirtualAdapter::ClearSlots() {
  slots_.fill(SlotState{});
  chosenSlot_.reset();
}

// Pausing freezes the wait instead of letting it run out. A slot due at 500 ms and paused at 480
// keeps 20 ms, and when resumed at 900 it is due at 920. An overdue slot keeps zero and goes at
// once on resuming.
void VirtualAdapter::SetPaused(bool paused, SimTime now) {
  if (paused == paused_) {
    return;
  }
  paused_ = paused;
  for (SlotState& s : slots_) {
    if (!s.loaded) {
      continue;
    }
    if (paused && s.due) {
      s.remaining = std::max(*s.due - now, SimTime(0));
      s.due.reset();
    } else if (!paused && s.remaining) {
      s.due = now + *s.remaining;
      s.remaining.reset();
    }
  }
}

std::optional<SimTime> VirtualAdapter::BitTime() const {
  if (bitTime_.count() == 0) {
    return std::nullopt;
  }
  return bitTime_;
}

// Slots are ordered by due time, not by identifier; on a tie the strict comparison keeps the lower
// slot number.
std::optional<int> VirtualAdapter::DueSlot() const {
  std::optional<int> best;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const SlotState& s = slots_[i];
    if (s.loaded && s.due && (!best || *s.due < *slots_[static_cast<std::size_t>(*best)].due)) {
      best = static_cast<int>(i);
    }
  }
  return best;
}

std::optional<SimTime> VirtualAdapter::NextFrameTime() const {
  if (mode_ != AdapterMode::Running || listenOnly_) {
    return std::nullopt;
  }
  const auto slot = DueSlot();
  if (!slot) {
    return std::nullopt;
  }
  // An overdue slot still waits until this adapter's previous frame has ended.
  return std::max(*slots_[static_cast<std::size_t>(*slot)].due, ownBusyUntil_);
}

// Records the slot whose frame is handed out, because due times may change before OnSent and a
// fresh search could then pick another one.
CanFrame VirtualAdapter::PendingFrame() const {
  chosenSlot_ = DueSlot();
  return chosenSlot_ ? slots_[static_cast<std::size_t>(*chosenSlot_)].frame : CanFrame{};
}

// A single frame leaves its slot whether or not it was acknowledged, so it is not retried. A
// periodic one stays loaded and counts the attempt either way.
void VirtualAdapter::OnSent(SimTime start, SimTime end, bool acknowledged) {
  ownBusyUntil_ = std::max(ownBusyUntil_, end);
  const auto index = chosenSlot_;
  chosenSlot_.reset();
  if (!index) {
    return;
  }
  SlotState& s = slots_[static_cast<std::size_t>(*index)];
  if (!s.loaded) {
    return;  // aborted while on the bus
  }
  // Copied first, because a single frame's slot is wiped before the report is built.
  const CanFrame frame = s.frame;
  const bool reportBack = s.reportBack;
  if (s.periodic) {
    ++s.sent;
    if (s.due) {
      // Keep the cadence, but never ask for the bus before this frame ended.
      s.due = std::max(*s.due + Ms(s.periodMs), end);
    } else if (s.remaining) {
      // Paused while its frame was on the wire: a full period is left to wait after resuming.
      s.remaining = Ms(s.periodMs);
    }
    (void)start;
  } else {
    s = SlotState{};
  }
  if (!acknowledged) {
    NoteError(kErrorNoAcknowledge, end);
    return;
  }
  ++framesSent_;
  if (reportBack) {
    SendFrameReport(kFrameReportB, frame, end);
  }
}

void VirtualAdapter::OnReceived(const CanFrame& frame, SimTime end) {
  if (!filter_.Passes(frame)) {
    return;
  }
  ++framesReceived_;
  SendFrameReport(kFrameReportA, frame, end);
}

void VirtualAdapter::OnBusError(SimTime at) {
  NoteError(kErrorUndecodable, at);
}

// Payload: a zero byte, the time of day in five bytes, four identifier bytes, length with the type
// bit, then data. That is 11 bytes plus the data, at most 19, so the length is limited to 8 before
// copying.
void VirtualAdapter::SendFrameReport(std::uint8_t code, const CanFrame& frame, SimTime at) {
  const std::uint32_t ms = ClockMs(at);
  const std::uint32_t secondsOfDay = ms / 1000U;
  const std::uint32_t millis = ms % 1000U;
  std::array<std::uint8_t, 19> payload{};
  payload[0] = 0;
  payload[1] = Byte(secondsOfDay / 3600U);
  payload[2] = Byte(secondsOfDay / 60U % 60U);
  payload[3] = Byte(secondsOfDay % 60U);
  payload[4] = Byte(millis >> 8);
  payload[5] = Byte(millis);
  const auto id = CanIdBytesOf(frame.id, frame.extended, frame.remote);
  std::copy(id.begin(), id.end(), payload.begin() + 6);
  const std::uint8_t length = std::min<std::uint8_t>(frame.length, 8);
  payload[10] = static_cast<std::uint8_t>(length + (frame.extended ? 0x10U : 0U));
  // A remote frame carries no data; its requested length is still reported, so
  // as many zero bytes follow.
  if (!frame.remote) {
    std::copy(frame.data.begin(), frame.data.begin() + length, payload.begin() + 11);
  }
  SendReport(code, payload.data(), 11U + length);
}

// The total counts errors for good, while the pending count and kinds cover the time since the
// last report.
void VirtualAdapter::NoteError(std::uint8_t kind, SimTime at) {
  ++errors_;
  ++errorsPending_;
  errorKinds_ = static_cast<std::uint8_t>(errorKinds_ | kind);
  FlushErrors(at);
}

// The first error is reported at once and later ones are gathered. Errors at 0, 30 and 60 ms give
// a report of 1 at 0 ms and, through NextTimer and OnTimer, a report of 2 at 100 ms. The count
// field has two bytes, so it stops at 65,535.
void VirtualAdapter::FlushErrors(SimTime now) {
  if (errorsPending_ == 0 || (lastErrorReport_ && now < *lastErrorReport_ + kErrorReportInterval)) {
    return;
  }
  const std::uint32_t ms = ClockMs(now);
  const std::uint32_t secondsOfDay = ms / 1000U;
  const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(errorsPending_, 0xFFFF));
  const std::array<std::uint8_t, 8> payload{errorKinds_,
                                            Byte(secondsOfDay / 3600U),
                                            Byte(secondsOfDay / 60U % 60U),
                                            Byte(secondsOfDay % 60U),
                                            Byte((ms % 1000U) >> 8),
                                            Byte(ms % 1000U),
                                            Byte(count >> 8),
                                            Byte(count)};
  SendReport(kErrorReport, payload.data(), payload.size());
  errorsPending_ = 0;
  errorKinds_ = 0;
  lastErrorReport_ = now;
}

// A load with a rate of zero or less is in feed mode and sets no timer; its reports come from
// Feed.
std::optional<SimTime> VirtualAdapter::NextTimer() const {
  std::optional<SimTime> next;
  if (errorsPending_ > 0 && lastErrorReport_) {
    next = *lastErrorReport_ + kErrorReportInterval;
  }
  if (load_ && load_->perSecond > 0.0) {
    const SimTime due = LoadDue();
    if (!next || due < *next) {
      next = due;
    }
  }
  return next;
}

// Reckoned from the start of the load and not from the previous report, so rounding does not add
// up. At 3 per second the first is due after 333,333,334 ns, rounded up so that it is not early.
SimTime VirtualAdapter::LoadDue() const {
  const double seconds = static_cast<double>(load_->emitted + 1) / load_->perSecond;
  return load_->start + SimTime(static_cast<SimTime::rep>(std::ceil(seconds * 1e9)));
}

void VirtualAdapter::OnTimer(SimTime now) {
  FlushErrors(now);
  if (load_ && load_->perSecond > 0.0 && now >= LoadDue()) {
    const double elapsed = std::chrono::duration<double>(now - load_->start).count();
    const auto target = static_cast<std::uint64_t>(std::floor(elapsed * load_->perSecond));
    // After a long stall, catch up at most one second's worth at a time.
    const auto cap = static_cast<std::uint64_t>(std::max(load_->perSecond, 1.0));
    std::uint64_t todo = target > load_->emitted ? target - load_->emitted : 0;
    if (todo == 0) {
      // Rounding in the floating-point product can leave the target one short at the due moment.
      // Without this the due time would not move on and the timer would stay due.
      todo = 1;  // the timer is due: at least one
    }
    todo = std::min(todo, cap);
    for (std::uint64_t i = 0; i < todo; ++i) {
      EmitLoadReport(now);
    }
    load_->emitted += todo;
    if (clock_.IsRealTime()) {
      // The simulator's thread was held up (a loaded machine): what fell due
      // longer ago than kMostLoadLag is never sent, and the load goes on from
      // there. Making all of it would hold the simulation's lock for as long
      // as that takes, and where reports are made slower than they fall due
      // the load would never catch up, every driver call waiting behind it.
      // Decided after a report, so the next moment stays put while the bus
      // runs up to it.
      const SimTime oldest = clock_.Now() - kMostLoadLag;
      if (const SimTime due = LoadDue(); due < oldest) {
        // Moving the start shifts the later due times with it. If the next report is 250 ms late,
        // the start moves by 150 ms and 100 ms of backlog remain.
        load_->start += oldest - due;
      }
    }
  }
}

void VirtualAdapter::OnSkipped(SimTime to) {
  // The load's own rule for a hold-up (OnTimer), applied to the skipped time:
  // without it the first report after the skip would make a second's worth.
  // Slots need nothing: one due in the skipped time goes at `to`, and a
  // periodic one takes its cadence from the end of that frame.
  if (load_ && load_->perSecond > 0.0) {
    if (const SimTime due = LoadDue(); due < to) {
      load_->start += to - due;
    }
  }
}

// Reports carry either no data or eight bytes, so a nonzero length means 8. Without data the
// identifier itself carries the sequence number, so a requested spread of identifiers is dropped.
// The sequence goes on from the previous load.
void VirtualAdapter::StartReportLoad(double perSecond, std::uint8_t length,
                                     std::uint32_t identifiers, SimTime now) {
  const std::uint8_t bytes = length == 0 ? std::uint8_t{0} : std::uint8_t{8};
  load_ = ReportLoad{perSecond, bytes, bytes == 0 ? 0U : identifiers, now, 0};
  if (queuedAt_.size() != kQueuedAtRing) {
    queuedAt_.assign(kQueuedAtRing, std::nullopt);
  }
}

void VirtualAdapter::StopReportLoad() {
  load_.reset();
}

void VirtualAdapter::Feed(std::size_t bytes, SimTime now) {
  if (!Feeding()) {
    return;
  }
  // Seven bytes of framing plus 11 of payload, and 8 more with data. The loop rounds up to whole
  // reports: a request for 100 bytes at 26 each sends four, 104 bytes.
  const std::size_t perReport = load_->length == 0 ? 18U : 26U;
  for (std::size_t sent = 0; sent < bytes; sent += perReport) {
    EmitLoadReport(now);
  }
}

// The sequence number lets a reader match a report with QueuedAt. It is in the low 29 bits of the
// identifier when there is no data, otherwise in the first four data bytes, high byte first.
void VirtualAdapter::EmitLoadReport(SimTime now) {
  const std::uint32_t seq = loadSeq_++;
  CanFrame frame;
  if (load_->length == 0) {
    frame.extended = true;
    frame.id = seq & 0x1FFFFFFFU;
  } else {
    frame.id = 0x7E0;
    if (load_->identifiers != 0) {
      // Up to 1,792 standard identifiers from 0x100 (three quarters of them),
      // then 29-bit ones.
      const std::uint32_t which = seq % load_->identifiers;
      // The cap of 0x700 ends the standard range at 0x7FF, the highest 11-bit identifier. With
      // 2,000 identifiers, 0 to 1,499 are standard and 1,500 to 1,999 extended.
      const std::uint32_t standard = std::min(load_->identifiers - load_->identifiers / 4, 0x700U);
      frame.extended = which >= standard;
      frame.id = frame.extended ? 0x18DA0000U + which : 0x100U + which;
    }
    frame.length = 8;
    frame.data = {
        Byte(seq >> 24), Byte(seq >> 16), Byte(seq >> 8), Byte(seq), 0x55, 0xAA, 0x55, 0xAA};
  }
  // SendFrameReport returns nothing, so a change in this counter is how a report taken by the sink
  // is told from a refused one.
  const std::uint64_t before = reportsQueued_;
  SendFrameReport(kFrameReportA, frame, now);
  if (reportsQueued_ != before) {
    // On virtual time the moment is the event's; on real time, when the bytes
    // actually became readable.
    queuedAt_[seq % kQueuedAtRing] = clock_.IsRealTime() ? clock_.Now() : now;
  }
}

// Entries are shared by sequence numbers 65,536 apart, so 70,000 overwrites that of 4,464; ask
// before the ring has come round. Empty until a load has been started for the first time.
std::optional<SimTime> VirtualAdapter::QueuedAt(std::uint32_t seq) const {
  if (queuedAt_.empty()) {
    return std::nullopt;
  }
  return queuedAt_[seq % kQueuedAtRing];
}

bool VirtualAdapter::SendReport(std::uint8_t code, const std::uint8_t* payload, std::size_t n) {
  const auto frame = FrameLink(code, payload, n);
  if (sink_ && sink_(frame.data(), frame.size())) {
    ++reportsQueued_;
    return true;
  }
  return false;
}

// Bypasses framing, so the bytes need not form a valid frame, and they do not count as a queued
// report.
bool VirtualAdapter::SendRaw(const std::uint8_t* data, std::size_t n) {
  return sink_ && sink_(data, n);
}

// A snapshot by value: later commands do not change it, and the clock reading is the one for the
// given moment.
AdapterState VirtualAdapter::State(SimTime now) const {
  AdapterState s;
  s.serial = serial_;
  s.mode = mode_;
  s.listenOnly = listenOnly_;
  s.bitTime = bitTime_;
  s.transceiverMode = transceiverMode_;
  s.busConfiguration = busConfiguration_;
  s.filter = filter_;
  s.paused = paused_;
  s.slots = slots_;
  s.clockMs = ClockMs(now);
  s.framesSent = framesSent_;
  s.framesReceived = framesReceived_;
  s.errors = errors_;
  s.reportsQueued = reportsQueued_;
  s.commandsIgnored = commandsIgnored_;
  return s;
}

}  // namespace tarvik::sim
