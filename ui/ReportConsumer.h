// Where decoded reports go: the one seam between the receive path and what
// shows or keeps the reports. The dialog decodes each whole frame once and
// hands every frame report and error report to each consumer in turn (the
// main window's display, the trace store, a recorder); none waits for another
// or for the dialog's thread, unless it is the literal display, which is
// kept as the measurements' baseline.
#pragma once

#include <chrono>
#include <cstdint>

#include "can/Report.h"

namespace tarvik {

// One report as the receive path hands it on.
struct ReportEvent {
  const DecodedReport& report;  // Kind::Frame or Kind::Error
  // The whole frame (its FA) and its byte 3; valid during the call only.
  const std::uint8_t* frame;
  std::uint8_t length;
  // Wall-clock microseconds since 1970 UTC, taken when the chunk that
  // completed the frame was read.
  std::int64_t hostTimeUs;
};

class ReportConsumer {
public:
  ReportConsumer() = default;
  ReportConsumer(const ReportConsumer&) = delete;
  ReportConsumer& operator=(const ReportConsumer&) = delete;
  virtual ~ReportConsumer() = default;

  // ---- the receiver's thread ----
  virtual void OnReport(const ReportEvent& event) = 0;
  // The longest wait before the receiver's next turn: `normal` unless the
  // consumer wants the thread back sooner.
  virtual std::chrono::milliseconds WaitLimit(std::chrono::milliseconds normal) { return normal; }
  // After every turn of the receiver.
  virtual void AfterTurn() {}
  // Right before the receiver waits in an error box: what was taken in so far
  // should be shown now.
  virtual void BeforeBox() {}
};

// The main window's display of the reports: the last frame and the two
// counters. One of the two implementations in ui/ReportDisplays.h.
class MainReportDisplay : public ReportConsumer {
public:
  // ---- the dialog's thread ----
  // The Clear button: both counters to 0.
  virtual void Clear() = 0;
  // The window is going: nothing more is written into it.
  virtual void Close() {}
  // Exact counts, where the display keeps them (the deferred one does).
  [[nodiscard]] virtual std::uint64_t FramesCounted() const { return 0; }
  [[nodiscard]] virtual std::uint64_t ErrorsCounted() const { return 0; }
};

}  // namespace tarvik
