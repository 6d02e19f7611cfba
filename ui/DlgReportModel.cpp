/*
 * Collects reports on the receiver's thread and writes them into the window on the dialog's
 * thread. Adding a report stores it under the mutex and raises a changed flag; PostRefreshIfDue
 * turns raised flags into one posted Refresh, which takes a copy under the mutex and writes the
 * labels after releasing it. Several reports between two refreshes thus cost one update, with the
 * counts still exact.
 */
#include "ui/DlgReportModel.h"

#include <algorithm>
#include <string>

#include "res/TarvikResources.h"
#include "ui/DisplayText.h"

namespace tarvik {

void DlgReportModel::AddFrame(const DecodedReport& report) {
  const std::lock_guard lock(mutex_);
  last_ = report;
  // The report's data lives in the receive buffer only while it is decoded.
  const std::uint8_t kept =
      report.data == nullptr ? 0 : std::min<std::uint8_t>(report.dataPresent, 8);
  // With no data `kept` is 0; the source is then lastData_ itself, so copy_n is not handed a null
  // pointer.
  std::copy_n(report.data == nullptr ? lastData_.data() : report.data, kept, lastData_.begin());
  last_.dataPresent = kept;
  last_.data = report.data == nullptr ? nullptr : lastData_.data();
  ++counts_.frames;
  reportChanged_ = true;
  framesChanged_ = true;
}

void DlgReportModel::AddError() {
  const std::lock_guard lock(mutex_);
  ++counts_.errors;
  errorsChanged_ = true;
}

void DlgReportModel::PostRefreshIfDue(bool now) {
  {
    const std::lock_guard lock(mutex_);
    if (closed_ || refreshPending_ || !(reportChanged_ || framesChanged_ || errorsChanged_)) {
      return;
    }
    const auto time = std::chrono::steady_clock::now();
    // `now` skips only this interval check, not the pending one. After a post at 100 ms, a call at
    // 110 returns and one at 116 posts.
    if (!now && time - lastPost_ < kRefreshInterval) {
      return;
    }
    // Set before the lock is released, so a Refresh that runs at once finds it set and clears it.
    refreshPending_ = true;
    lastPost_ = time;
  }
  // The captured pointer keeps the model alive until the refresh has run.
  window_.Post([self = shared_from_this()] { self->Refresh(); });
}

std::chrono::milliseconds DlgReportModel::WaitLimit(std::chrono::milliseconds normal) {
  const std::lock_guard lock(mutex_);
  if (closed_ || refreshPending_ || !(reportChanged_ || framesChanged_ || errorsChanged_)) {
    return normal;
  }
  const auto due = lastPost_ + kRefreshInterval - std::chrono::steady_clock::now();
  // Rounded up: with 5.2 ms left, a wait of 5 would end too early to post. An overdue refresh
  // gives 1 ms; `normal` must not be below that, as std::clamp requires.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(due);
  return std::clamp(left, std::chrono::milliseconds(1), normal);
}

void DlgReportModel::Refresh() {
  ReportTexts texts;
  bool showReport = false;
  bool showFrames = false;
  bool showErrors = false;
  Counts counts;
  {
    const std::lock_guard lock(mutex_);
    refreshPending_ = false;
    if (closed_) {
      return;
    }
    showReport = reportChanged_;
    showFrames = framesChanged_;
    showErrors = errorsChanged_;
    if (showReport) {
      texts = MakeReportTexts(last_);
    }
    counts = counts_;
    // Reset in the same locked section as the copy, so a report that arrives later raises its flag
    // again and is not lost.
    reportChanged_ = framesChanged_ = errorsChanged_ = false;
  }
  // Same order as the receiver's own writes would be: time, identifier,
  // data, then the counter.
  if (showReport) {
    window_.SetItemText(IDC_RX_TIME, texts.time);
    window_.SetItemText(IDC_RX_ID, texts.id);
    window_.SetItemText(IDC_RX_DATA, texts.data);
  }
  if (showFrames) {
    window_.SetItemText(IDC_COUNT, std::to_wstring(counts.frames));
  }
  if (showErrors) {
    window_.SetItemText(IDC_ERRORS, std::to_wstring(counts.errors));
  }
}

void DlgReportModel::Clear() {
  const std::lock_guard lock(mutex_);
  counts_ = Counts{};
  // A refresh already posted then leaves the zeros alone. reportChanged_ stays, so the last
  // frame's texts still appear.
  framesChanged_ = false;
  errorsChanged_ = false;
  window_.SetItemText(IDC_COUNT, L"0");
  window_.SetItemText(IDC_ERRORS, L"0");
}

void DlgReportModel::Close() {
  const std::lock_guard lock(mutex_);
  closed_ = true;
}

DlgReportModel::Counts DlgReportModel::GetCounts() const {
  const std::lock_guard lock(mutex_);
  return counts_;
}

}  // namespace tarvik
