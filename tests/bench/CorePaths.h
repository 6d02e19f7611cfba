// The receive paths the core benchmarks drive, each fed the same report stream
// in the chunks the receiver reads (500 bytes):
//  - ScannerFloor: finds the header, checks trailer and check byte, counts.
//    Nothing the program needs is done; it is the floor to compare with.
//  - DecodeCountSink: reassembly and report decoding, counters only.
//  - DeferredTextsSink: reassembly, decoding and the display texts made for
//    every report into a model (last texts and exact counters): the dearest
//    form a deferred display could take.
//  - ReportModelSink: what the program's deferred display does on the
//    receiver's thread: decoding, the report and counts kept in the dialog's
//    report model, a refresh posted when one is due after each chunk; the
//    texts are made on the dialog's thread, at most about 30 times a second.
//  - DirectWindowSink: the literal form: every report's texts written into the
//    window and the "Count:" label stepped through the window's text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/ReceiveBuffer.h"
#include "ui/DisplayText.h"
#include "ui/DlgReportModel.h"
#include "ui/Window.h"

namespace tarvik::bench {

inline constexpr std::uint32_t kChunkSize = 500;

// `reports` frame reports (code 11) with `dataBytes` data bytes each and an
// 11-bit identifier, back to back. Payload byte 0 carries a running sequence;
// time, identifier and data change from report to report.
std::vector<std::uint8_t> MakeReportStream(std::uint32_t reports, std::uint8_t dataBytes);

// Bytes of one frame report with `dataBytes` data bytes.
constexpr std::size_t ReportFrameSize(std::uint8_t dataBytes) {
  return std::size_t{11} + dataBytes + 7;
}

// Hands `stream` to `feed` in kChunkSize pieces (the last may be shorter).
template <typename Feed>
void FeedInChunks(const std::vector<std::uint8_t>& stream, Feed&& feed) {
  const std::size_t size = stream.size();
  for (std::size_t at = 0; at < size; at += kChunkSize) {
    const std::size_t n = size - at < kChunkSize ? size - at : kChunkSize;
    feed(stream.data() + at, static_cast<std::uint32_t>(n));
  }
}

class ScannerFloor {
public:
  void Feed(const std::uint8_t* bytes, std::uint32_t n);
  std::uint64_t frames = 0;
  std::uint64_t corrupted = 0;

private:
  // What is left of a frame cut by a chunk end (at most 261 bytes) plus a chunk.
  std::array<std::uint8_t, 1024> carry_{};
  std::uint32_t held_ = 0;
};

struct SinkTally {
  std::uint64_t frames = 0;
  std::uint64_t errors = 0;
  std::uint64_t corrupted = 0;
  std::uint64_t bufferErrors = 0;
};

class DecodeCountSink final : public ReceiveBuffer::Sink {
public:
  void OnFrame(const std::uint8_t* frame, std::uint8_t length) override;
  void OnBufferError(BufferError error) override;
  SinkTally tally;
  // Keeps the decoded identifier alive so the decoding is not optimised away.
  std::uint32_t lastId = 0;
};

class DeferredTextsSink final : public ReceiveBuffer::Sink {
public:
  void OnFrame(const std::uint8_t* frame, std::uint8_t length) override;
  void OnBufferError(BufferError error) override;
  SinkTally tally;
  ReportTexts last;
};

class ReportModelSink final : public ReceiveBuffer::Sink {
public:
  explicit ReportModelSink(Window& window);
  void OnFrame(const std::uint8_t* frame, std::uint8_t length) override;
  void OnBufferError(BufferError error) override;
  // The receiver's step after each turn (one chunk read and appended).
  void AfterTurn();
  SinkTally tally;
  std::shared_ptr<DlgReportModel> model;
};

class DirectWindowSink final : public ReceiveBuffer::Sink {
public:
  explicit DirectWindowSink(Window& window) : window_(window) {}
  void OnFrame(const std::uint8_t* frame, std::uint8_t length) override;
  void OnBufferError(BufferError error) override;
  SinkTally tally;

private:
  Window& window_;
};

}  // namespace tarvik::bench
