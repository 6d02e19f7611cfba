/*
 * Builds a synthetic stream of frame reports and takes such streams apart again along several
 * receive paths. Stream maker and scanner share one layout: two header bytes, command, length,
 * payload, check byte and two trailer bytes, so seven bytes around the payload. ScannerFloor works
 * on raw chunks and carries cut frames over itself, while the sinks get frames from the receive
 * buffer, decode each one and count its kind before any display work. Counts add up over the life
 * of an object; nothing here resets them.
 */
#include <cstring>

#include "CorePaths.h"
#include "link/LinkFrame.h"
#include "res/TarvikResources.h"

namespace tarvik::bench {

// `dataBytes` must be at most 8: the payload array holds 11 fixed bytes plus 8, and the longest
// frame is then 26 bytes.
std::vector<std::uint8_t> MakeReportStream(std::uint32_t reports, std::uint8_t dataBytes) {
  std::vector<std::uint8_t> stream;
  stream.reserve(reports * ReportFrameSize(dataBytes));
  for (std::uint32_t i = 0; i < reports; ++i) {
    const std::uint32_t ms = i % 1000U;
    // Steps by 7 and wraps within 11 bits: report 293 gives 2051, which becomes 3.
    const std::uint32_t id = (i * 7U) & 0x7FFU;
    std::array<std::uint8_t, 19> payload{};
    payload[0] = static_cast<std::uint8_t>(i);
    // The report number serves as a millisecond clock starting at hour 10: report 61,001 reads
    // 10:01:01 and 1 ms. The hour stays within 10 to 23.
    payload[1] = static_cast<std::uint8_t>(10U + (i / 3600000U) % 14U);
    payload[2] = static_cast<std::uint8_t>((i / 60000U) % 60U);
    payload[3] = static_cast<std::uint8_t>((i / 1000U) % 60U);
    payload[4] = static_cast<std::uint8_t>(ms >> 8U);
    payload[5] = static_cast<std::uint8_t>(ms & 0xFFU);
    // 11-bit layout: identifier bits 10..3 in the first byte, 2..0 at the top
    // of the second.
    payload[6] = static_cast<std::uint8_t>(id >> 3U);
    // Identifier 700 (0x2BC) is stored as 0x57, then 0x80.
    payload[7] = static_cast<std::uint8_t>((id & 7U) << 5U);
    payload[8] = 0;
    payload[9] = 0;
    payload[10] = dataBytes;
    for (std::uint8_t b = 0; b < dataBytes; ++b) {
      payload[11U + b] = static_cast<std::uint8_t>(i + b * 37U);
    }
    const auto length = static_cast<std::uint8_t>(11U + dataBytes);
    std::array<std::uint8_t, 40> frame{};
    frame[0] = kFrameHead0;
    frame[1] = kFrameHead1;
    frame[2] = static_cast<std::uint8_t>(LinkCommand::FrameReportA);
    frame[3] = length;
    std::memcpy(frame.data() + 4, payload.data(), length);
    frame[4U + length] = LinkChecksum(frame.data(), length);
    frame[5U + length] = kFrameTrail0;
    frame[6U + length] = kFrameTrail1;
    stream.insert(stream.end(), frame.begin(), frame.begin() + length + 7);
  }
  return stream;
}

void ScannerFloor::Feed(const std::uint8_t* bytes, std::uint32_t n) {
  // Nothing checks the room here: at most 261 bytes are held over, so a 500-byte chunk needs 761
  // of the 1024.
  std::memcpy(carry_.data() + held_, bytes, n);
  held_ += n;
  const std::uint8_t* held = carry_.data();
  std::uint32_t j = 0;
  while (j + 1 < held_) {
    // The last held byte is left out of the search because its successor has not arrived. It is
    // kept below, as it may be the first half of a header.
    const void* found = std::memchr(held + j, kFrameHead0, held_ - 1 - j);
    if (found == nullptr) {
      j = held_ - 1;
      break;
    }
    j = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(found) - held);
    if (held[j + 1] != kFrameHead1) {
      ++j;
      continue;
    }
    if (j + 3 >= held_) {
      break;
    }
    const std::uint32_t length = held[j + 3];
    // Waits for the rest of the frame: 27 frames of 18 bytes fill 486 of 500 bytes, and the 14
    // left over stay for the next chunk.
    if (j + length + 7 > held_) {
      break;
    }
    // Without its trailer this was no frame, so move on one byte only; a real header may lie
    // inside the supposed payload.
    if (held[j + length + 5] != kFrameTrail0 || held[j + length + 6] != kFrameTrail1) {
      ++j;
      continue;
    }
    // The check byte is the XOR of command, length and payload. A mismatch still skips the whole
    // frame, since its trailer was in place.
    std::uint8_t check = 0;
    for (std::uint32_t k = j + 2; k < j + 4 + length; ++k) {
      check ^= held[k];
    }
    if (check == held[j + 4 + length]) {
      ++frames;
    } else {
      ++corrupted;
    }
    j += length + 7;
  }
  std::memmove(carry_.data(), carry_.data() + j, held_ - j);
  held_ -= j;
}

namespace {

void Tally(SinkTally& tally, DecodedReport::Kind kind) {
  switch (kind) {
    case DecodedReport::Kind::Frame:
      ++tally.frames;
      break;
    case DecodedReport::Kind::Error:
      ++tally.errors;
      break;
    case DecodedReport::Kind::Corrupted:
      ++tally.corrupted;
      break;
    // Counted nowhere, so an ignored report shows only as a frame count lower than the number fed.
    case DecodedReport::Kind::Ignored:
      break;
  }
}

}  // namespace

void DecodeCountSink::OnFrame(const std::uint8_t* frame, std::uint8_t length) {
  const DecodedReport report = DecodeReportFrame(frame, length);
  Tally(tally, report.kind);
  lastId ^= report.id.value + report.dataPresent + report.milliseconds;
}

void DecodeCountSink::OnBufferError(BufferError /*error*/) {
  ++tally.bufferErrors;
}

void DeferredTextsSink::OnFrame(const std::uint8_t* frame, std::uint8_t length) {
  const DecodedReport report = DecodeReportFrame(frame, length);
  Tally(tally, report.kind);
  if (report.kind == DecodedReport::Kind::Frame) {
    // Into the same strings each time: no allocation once they have grown.
    MakeReportTexts(report, last);
  }
}

void DeferredTextsSink::OnBufferError(BufferError /*error*/) {
  ++tally.bufferErrors;
}

ReportModelSink::ReportModelSink(Window& window)
    : model(std::make_shared<DlgReportModel>(window)) {}

void ReportModelSink::OnFrame(const std::uint8_t* frame, std::uint8_t length) {
  const DecodedReport report = DecodeReportFrame(frame, length);
  Tally(tally, report.kind);
  // Corrupted and ignored reports reach the tally but not the model.
  if (report.kind == DecodedReport::Kind::Frame) {
    model->AddFrame(report);
  } else if (report.kind == DecodedReport::Kind::Error) {
    model->AddError();
  }
}

void ReportModelSink::OnBufferError(BufferError /*error*/) {
  ++tally.bufferErrors;
}

void ReportModelSink::AfterTurn() {
  // Asked once per chunk, not per report; false leaves a refresh that is not yet due unposted.
  model->PostRefreshIfDue(false);
}

void DirectWindowSink::OnFrame(const std::uint8_t* frame, std::uint8_t length) {
  const DecodedReport report = DecodeReportFrame(frame, length);
  Tally(tally, report.kind);
  if (report.kind == DecodedReport::Kind::Frame) {
    const ReportTexts texts = MakeReportTexts(report);
    window_.SetItemText(IDC_RX_TIME, texts.time);
    window_.SetItemText(IDC_RX_ID, texts.id);
    window_.SetItemText(IDC_RX_DATA, texts.data);
    // The label's text is itself the counter, so this has to run for every frame. An error steps
    // its own label and leaves the last texts standing.
    IncrementCounterLabel(window_, IDC_COUNT);
  } else if (report.kind == DecodedReport::Kind::Error) {
    IncrementCounterLabel(window_, IDC_ERRORS);
  }
}

void DirectWindowSink::OnBufferError(BufferError /*error*/) {
  ++tally.bufferErrors;
}

}  // namespace tarvik::bench
