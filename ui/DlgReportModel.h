// What the dialog shows of the received reports when the receiver must not
// wait for the dialog's thread: the last frame report and exact counts, kept
// under one mutex by the receiver and put into the window by the dialog's
// thread.
//
// The receiver posts one refresh when something changed and no refresh is
// pending, at most once every kRefreshInterval (about 30 a second, as often
// as the trace window's: the eye sees no difference, and each refresh is
// the dialog thread's work); a change that came too soon after the last
// refresh is owed, and WaitLimit shortens the receiver's next wait so that
// it is posted in time. A refresh shows the state at the moment it runs, so
// the last change always reaches the window.
//
// Clear sets the counts and their labels to 0 under the same mutex, so every
// report is counted entirely before or entirely after a Clear.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "can/Report.h"
#include "ui/Window.h"

namespace tarvik {

class DlgReportModel : public std::enable_shared_from_this<DlgReportModel> {
public:
  static constexpr std::chrono::milliseconds kRefreshInterval{33};

  explicit DlgReportModel(Window& window) : window_(window) {}

  // ---- the receiver's thread ----
  void AddFrame(const DecodedReport& report);
  void AddError();
  // Posts a refresh if one is owed: right away with `now`, else once the
  // interval since the last one has passed.
  void PostRefreshIfDue(bool now);
  // `normal`, or less when a refresh is owed and due sooner.
  std::chrono::milliseconds WaitLimit(std::chrono::milliseconds normal);

  // ---- the dialog's thread ----
  void Clear();
  // From now on posted refreshes do nothing (the window may be gone).
  void Close();

  // ---- any thread ----
  struct Counts {
    std::uint64_t frames = 0;
    std::uint64_t errors = 0;
  };
  Counts GetCounts() const;

private:
  void Refresh();

  Window& window_;
  mutable std::mutex mutex_;
  DecodedReport last_;
  std::array<std::uint8_t, 8> lastData_{};
  Counts counts_;
  bool reportChanged_ = false;
  bool framesChanged_ = false;
  bool errorsChanged_ = false;
  bool refreshPending_ = false;
  bool closed_ = false;
  std::chrono::steady_clock::time_point lastPost_{};
};

}  // namespace tarvik
