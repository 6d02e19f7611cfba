#include "adapter/AdapterSender.h"

#include <algorithm>

#include "adapter/Commands.h"
#include "adapter/Echo.h"
#include "can/CanId.h"
#include "can/Transmission.h"
#include "link/LinkFrame.h"
#include "trace/CandumpFormat.h"

namespace tarvik::adapter {

using trace::FrameBits;
using trace::kExtended;
using trace::kRemote;
using trace::kTx;
using trace::TraceRecord;
using trace::WrittenDataCount;

std::array<std::uint8_t, 17> ReplayPayload(const TraceRecord& record, std::uint8_t slot,
                                           bool reportBack) {
  TransmitRequest request;
  request.period = 0;
  request.periodic = false;
  request.showTransmitted = reportBack;
  request.extended = record.Is(kExtended);
  request.idBytes =
      EncodeCanIdBytes(static_cast<std::int32_t>(record.id), record.Is(kRemote), request.extended);
  // A remote frame carries its length and no bytes; the zeros stand in for them.
  const std::array<std::uint8_t, 8> zeros{};
  request.data = record.Is(kRemote) ? zeros.data() : record.data.data();
  request.dataCount =
      record.Is(kRemote) ? std::min<int>(record.length, 8) : WrittenDataCount(record);
  auto payload = TransmitFramePayload(request);
  payload[0] = slot;
  return payload;
}

AdapterSender::AdapterSender(FtDriver& driver, LinkState& link, AdapterSenderOptions options)
    : driver_(driver), link_(link), options_(options) {
  options_.bitRate = std::max<std::uint32_t>(options_.bitRate, 1);
  options_.slot = static_cast<std::uint8_t>(options_.slot % kSlotCount);
}

bool AdapterSender::Send(const TraceRecord& record) {
  if (!WaitUntil(busFreeAt_)) {
    return false;
  }
  std::uint64_t holds = 0;
  {
    std::unique_lock lock(mutex_);
    // No frame is loaded while the adapter is paused.
    changed_.wait(lock, [&] { return cancelled_ || !held_; });
    if (cancelled_) {
      return false;
    }
    failure_.clear();
    // Armed before the write: the echo may be read before the write returns.
    awaiting_ = options_.reportBack;
    echoed_ = false;
    awaited_ = CanFrame{};
    awaited_.id = record.id;
    awaited_.extended = record.Is(kExtended);
    awaited_.remote = record.Is(kRemote);
    if (!awaited_.remote) {
      awaited_.length = static_cast<std::uint8_t>(WrittenDataCount(record));
      std::copy_n(record.data.begin(), awaited_.length, awaited_.data.begin());
    }
    holds = holds_;
  }
  const auto payload = ReplayPayload(record, options_.slot, options_.reportBack);
  LinkWriter writer(driver_, link_, nullptr);
  const bool written = writer.Write(LinkCommand::TransmitFrame, payload.data(),
                                    static_cast<std::uint8_t>(payload.size()));
  const auto now = std::chrono::steady_clock::now();
  const std::uint64_t bits = FrameBits(record) * 11ULL / 10ULL + 1;
  busFreeAt_ = now + std::chrono::nanoseconds(bits * 1000000000ULL / options_.bitRate);
  if (written && options_.reportBack && !WaitForEcho(now, holds)) {
    return false;
  }
  const std::lock_guard lock(mutex_);
  awaiting_ = false;
  if (written && options_.reportBack && !echoed_) {
    failure_ = kNoEchoText;
    return false;
  }
  return written;
}

void AdapterSender::Hold(bool held) {
  {
    const std::lock_guard lock(mutex_);
    if (held && !held_) {
      ++holds_;
    }
    held_ = held;
  }
  changed_.notify_all();
}

void AdapterSender::Cancel() {
  {
    const std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
}

std::string AdapterSender::Failure() const {
  const std::lock_guard lock(mutex_);
  return failure_;
}

void AdapterSender::Echoed(const TraceRecord& record) {
  if (!record.Is(kTx)) {
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    if (!awaiting_ || echoed_ || !IsEchoOf(record, awaited_)) {
      return;
    }
    echoed_ = true;
  }
  changed_.notify_all();
}

bool AdapterSender::WaitUntil(std::chrono::steady_clock::time_point when) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, when, [&] { return cancelled_; });
  return !cancelled_;
}

bool AdapterSender::WaitForEcho(std::chrono::steady_clock::time_point written,
                                std::uint64_t holds) {
  std::unique_lock lock(mutex_);
  auto deadline = written + options_.echoWait;
  for (;;) {
    if (cancelled_ || echoed_) {
      break;
    }
    if (held_) {
      changed_.wait(lock, [&] { return cancelled_ || echoed_ || !held_; });
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (holds_ != holds) {
      // A hold came since the frame was armed (it may be over already): the
      // frame gets its whole wait again from now.
      holds = holds_;
      deadline = now + options_.echoWait;
    }
    if (now >= deadline) {
      break;
    }
    changed_.wait_until(lock, deadline,
                        [&] { return cancelled_ || echoed_ || held_ || holds_ != holds; });
  }
  return !cancelled_;
}

}  // namespace tarvik::adapter
