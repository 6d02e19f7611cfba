// The main dialog's logic: all run-time state, every handler, the dispatch.
// Portable: it sees the dialog only through the window layer and the adapter
// only through the driver layer.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "adapter/Commands.h"
#include "base/Clock.h"
#include "link/DeviceWatcher.h"
#include "link/FtDriver.h"
#include "link/LinkFrame.h"
#include "link/ReceiveBuffer.h"
#include "link/Receiver.h"
#include "ui/PrivateProfile.h"
#include "ui/ReportConsumer.h"
#include "ui/StringTable.h"
#include "ui/TraceController.h"
#include "ui/Window.h"

namespace tarvik {

class ReportFanOut;

// How received reports reach the window.
enum class ReportDisplay {
  // The receiver decodes and counts without waiting for the dialog thread; the
  // dialog thread shows the last report and the exact counters, refreshed at
  // least 30 times a second.
  Deferred,
  // Every report is written into the window from the receiver thread, waiting
  // for the dialog thread each time. Kept as the baseline for measurements.
  Direct,
};

struct DlgServices {
  FtDriver& driver;
  Window& window;
  PrivateProfile& profile;
  const StringResources& strings;
  Clock& clock;
};

struct DlgOptions {
  ReportDisplay display = ReportDisplay::Deferred;
  // -Trace and -Record FILE.
  TraceStartOptions trace{};
};

class CDlgMain {
public:
  CDlgMain(void* moduleInstance, DlgServices services, DlgOptions options = {});
  CDlgMain(const CDlgMain&) = delete;
  CDlgMain& operator=(const CDlgMain&) = delete;
  // Stops and joins both worker threads if a close path has not done so yet.
  ~CDlgMain();

  // The dispatch: true when the message was handled, with the handler's result
  // in `result`; false sends it to the platform's default processing.
  bool ProcessWindowMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                            std::intptr_t& result);

  // ---- For tests and benchmarks: read-only views of the state ----
  [[nodiscard]] const LinkState& Link() const { return link_; }
  [[nodiscard]] std::uint32_t PauseFlag() const { return pauseFlag_; }
  [[nodiscard]] std::int32_t OneWireSubMode() const { return oneWireSubMode_; }
  [[nodiscard]] std::uint32_t ReceiveCount() const { return receiveBuffer_.receiveCount(); }
  // Both workers have ended (or were never started).
  [[nodiscard]] bool WorkersEnded() const { return watcher_.Ended() && receiver_.Ended(); }
  // The exact counts of the deferred display (0 in Direct mode).
  [[nodiscard]] std::uint64_t FramesCounted() const;
  [[nodiscard]] std::uint64_t ErrorsCounted() const;

  // The trace: the host gives it its TraceHost, its trace window draws it.
  [[nodiscard]] TraceController& Trace() { return trace_; }

private:
  // The watcher's news, the receiver's questions and the buffer's frames all
  // come on worker threads.
  class WorkerLink final : public DeviceWatcher::Observer,
                           public Receiver::Client,
                           public ReceiveBuffer::Sink {
  public:
    explicit WorkerLink(CDlgMain& dialog) : dialog_(dialog) {}
    void OnPresenceChanged(bool present) override;
    void OnNotificationFailed() override;
    std::chrono::milliseconds WaitLimit(std::chrono::milliseconds normal) override;
    void AfterTurn() override;
    void OnChunkRead(std::int64_t hostTimeUs) override;
    void OnFrame(const std::uint8_t* frame, std::uint8_t length) override;
    void OnBufferError(BufferError error) override;

  private:
    CDlgMain& dialog_;
    // When the chunk being taken apart was read; the receiver's thread only.
    std::int64_t chunkTimeUs_ = 0;
  };

  // Window messages.
  std::intptr_t OnInitDialog();
  std::intptr_t OnShowWindow();
  std::intptr_t OnClose();

  // Buttons.
  std::intptr_t OnInit();
  std::intptr_t OnTransmit();
  std::intptr_t OnAbort();
  std::intptr_t OnPause();
  std::intptr_t OnStop();
  std::intptr_t OnClear();
  std::intptr_t OnHighSpeed();
  std::intptr_t OnLowSpeed();
  std::intptr_t OnOneWire();

  // The short edit fields (tag, mask, period, identifier) are read, and their
  // settings loaded, into buffers of this many characters with the final zero.
  static constexpr int kTextLimit = 20;

  void SetOneWireSubMode(std::int32_t mode);
  std::uint8_t GetTransceiverModeByte();
  // The identifier bytes in the layout that control 216 selects now.
  std::array<std::uint8_t, 4> EncodeCanId(std::int32_t value, bool remote);
  // The adapter's handle for the command sequences, with the dialog's clock
  // for the waits between their steps.
  adapter::LinkWriter Writer();
  void Pause(std::chrono::milliseconds duration);

  // On the receiver's thread.
  void DecodeReport(const std::uint8_t* frame, std::uint8_t length, std::int64_t hostTimeUs);
  void ShowReceiverBox(std::uint32_t textId);

  std::wstring Text(std::uint32_t id) const;
  void ShowErrorBox(std::uint32_t textId);
  std::wstring SettingsFile() const;

  // Asks both workers to stop and waits for them while serving the window,
  // dismissing any box a worker waits in. Dialog thread.
  void StopWorkers();
  // Closes a handle the watcher left open (workers already joined).
  void CloseDeviceHandle();

  // Where icon 101 comes from; the window layer loads it (SetIcons).
  [[maybe_unused]] void* moduleInstance_;
  DlgServices services_;
  DlgOptions options_;

  LinkState link_;
  ReceiveBuffer receiveBuffer_;
  std::uint32_t pauseFlag_ = 0;
  std::int32_t oneWireSubMode_ = 0;

  // Where decoded reports go: the main window's display, then the trace.
  std::unique_ptr<MainReportDisplay> display_;
  TraceController trace_;
  std::unique_ptr<ReportFanOut> reports_;
  bool traceStarted_ = false;
  WorkerLink workerLink_;
  DeviceWatcher watcher_;
  Receiver receiver_;
  bool receiverStarted_ = false;
  // Set when the close path begins; later close requests and commands find
  // nothing to do.
  bool closing_ = false;
  // Worker threads skip their error boxes once the window is closing.
  std::atomic<bool> stopping_{false};
};

}  // namespace tarvik
