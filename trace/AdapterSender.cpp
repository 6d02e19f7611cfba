/*
 * Turns a trace record into a transmit payload and writes it to the link, blocking the calling
 * thread for pacing. Send sleeps until the deadline in busFreeAt_, builds the bytes with
 * ReplayPayload, and sets the next deadline after a successful write.
 */
#include "trace/AdapterSender.h"

#include <algorithm>
#include <thread>

#include "can/CanId.h"
#include "can/Transmission.h"
#include "link/LinkFrame.h"
#include "trace/CandumpFormat.h"

namespace tarvik::trace {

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
  // A remote length above 8 is cut to 8, so the count stays within the zeros.
  request.dataCount =
      record.Is(kRemote) ? std::min<int>(record.length, 8) : WrittenDataCount(record);
  auto payload = TransmitFramePayload(request);
  payload[0] = slot;
  return payload;
}

AdapterSender::AdapterSender(FtDriver& driver, LinkState& link, AdapterSenderOptions options)
    : driver_(driver), link_(link), options_(options) {
  // Send divides by the bit rate, so 0 becomes 1.
  options_.bitRate = std::max<std::uint32_t>(options_.bitRate, 1);
  options_.slot = static_cast<std::uint8_t>(options_.slot % kSlotCount);
}

bool AdapterSender::Send(const TraceRecord& record) {
  std::this_thread::sleep_until(busFreeAt_);
  const auto payload = ReplayPayload(record, options_.slot, options_.reportBack);
  if (!SendLinkFrame(driver_, link_, static_cast<std::uint8_t>(LinkCommand::TransmitFrame),
                     payload.data(), static_cast<std::uint8_t>(payload.size()))) {
    // The deadline stays as it was, so a retry adds no wait.
    return false;
  }
  // The 1 covers the division's rounding down: 111 bits give 122 + 1 = 123, or 1.23 ms at 100000
  // bit/s.
  const std::uint64_t bits = FrameBits(record) * 11ULL / 10ULL + 1;
  busFreeAt_ = std::chrono::steady_clock::now() +
               std::chrono::nanoseconds(bits * 1000000000ULL / options_.bitRate);
  return true;
}

}  // namespace tarvik::trace
