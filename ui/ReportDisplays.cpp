/*
 * Provides the two ways of showing reports and the fan-out that passes them on. MakeReportDisplay
 * picks one: the deferred display hands each call to a shared DlgReportModel, the literal one
 * writes to the window within OnReport itself. ReportFanOut calls its consumers in list order on
 * the caller's thread, so a slow consumer holds up those behind it.
 */
#include "ui/ReportDisplays.h"

#include <algorithm>

#include "res/TarvikResources.h"
#include "ui/DisplayText.h"
#include "ui/DlgReportModel.h"

namespace tarvik {
namespace {

class DeferredDisplay final : public MainReportDisplay {
public:
  // Has to be a shared_ptr: the model calls shared_from_this when it posts a refresh.
  explicit DeferredDisplay(Window& window) : model_(std::make_shared<DlgReportModel>(window)) {}

  void OnReport(const ReportEvent& event) override {
    if (event.report.kind == DecodedReport::Kind::Frame) {
      model_->AddFrame(event.report);
    } else {
      model_->AddError();
    }
  }
  std::chrono::milliseconds WaitLimit(std::chrono::milliseconds normal) override {
    return model_->WaitLimit(normal);
  }
  void AfterTurn() override { model_->PostRefreshIfDue(false); }
  void BeforeBox() override { model_->PostRefreshIfDue(true); }
  void Clear() override { model_->Clear(); }
  // Must come before the window goes, since refreshes still queued keep the model alive but not
  // the window.
  void Close() override { model_->Close(); }
  [[nodiscard]] std::uint64_t FramesCounted() const override { return model_->GetCounts().frames; }
  [[nodiscard]] std::uint64_t ErrorsCounted() const override { return model_->GetCounts().errors; }

private:
  // Shared with the refreshes posted to the dialog's thread, which may run
  // after this display is gone.
  std::shared_ptr<DlgReportModel> model_;
};

// Owes nothing after OnReport, so the base class's WaitLimit, AfterTurn and BeforeBox suffice. The
// counters exist only as label text, and FramesCounted and ErrorsCounted stay at the base's 0.
class LiteralDisplay final : public MainReportDisplay {
public:
  explicit LiteralDisplay(Window& window) : window_(window) {}

  void OnReport(const ReportEvent& event) override {
    if (event.report.kind == DecodedReport::Kind::Frame) {
      const ReportTexts texts = MakeReportTexts(event.report);
      window_.SetItemText(IDC_RX_TIME, texts.time);
      window_.SetItemText(IDC_RX_ID, texts.id);
      window_.SetItemText(IDC_RX_DATA, texts.data);
      IncrementCounterLabel(window_, IDC_COUNT);
    } else {
      IncrementCounterLabel(window_, IDC_ERRORS);
    }
  }
  void Clear() override {
    window_.SetItemText(IDC_COUNT, L"0");
    window_.SetItemText(IDC_ERRORS, L"0");
  }

private:
  Window& window_;
};

}  // namespace

std::unique_ptr<MainReportDisplay> MakeReportDisplay(ReportDisplay mode, Window& window) {
  if (mode == ReportDisplay::Direct) {
    return std::make_unique<LiteralDisplay>(window);
  }
  // Any mode other than Direct ends here.
  return std::make_unique<DeferredDisplay>(window);
}

void ReportFanOut::OnReport(const ReportEvent& event) {
  for (ReportConsumer* consumer : consumers_) {
    consumer->OnReport(event);
  }
}

std::chrono::milliseconds ReportFanOut::WaitLimit(std::chrono::milliseconds normal) {
  std::chrono::milliseconds limit = normal;
  for (ReportConsumer* consumer : consumers_) {
    // Each consumer is asked with `normal`, not with the minimum so far. With 100 ms and answers
    // of 100 and 7 the result is 7; without consumers it is `normal`.
    limit = std::min(limit, consumer->WaitLimit(normal));
  }
  return limit;
}

void ReportFanOut::AfterTurn() {
  for (ReportConsumer* consumer : consumers_) {
    consumer->AfterTurn();
  }
}

void ReportFanOut::BeforeBox() {
  for (ReportConsumer* consumer : consumers_) {
    consumer->BeforeBox();
  }
}

}  // namespace tarvik
