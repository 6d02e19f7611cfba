// The main window's two displays of the reports, behind the report seam:
//  - deferred (what the programs use): the receiver counts and keeps the last
//    frame without waiting; the dialog's thread shows them (DlgReportModel);
//  - literal: every report written into the window from the receiver's
//    thread, waiting for the dialog's thread each time, as the window first
//    did. Kept as the baseline of the measurements.
// And the fan-out that hands each report to every consumer in turn.
#pragma once

#include <initializer_list>
#include <memory>
#include <vector>

#include "ui/CDlgMain.h"
#include "ui/ReportConsumer.h"
#include "ui/Window.h"

namespace tarvik {

std::unique_ptr<MainReportDisplay> MakeReportDisplay(ReportDisplay mode, Window& window);

// Its consumers are fixed when it is made, before the receiver starts, so the
// receiver walks them without a lock.
class ReportFanOut final : public ReportConsumer {
public:
  ReportFanOut(std::initializer_list<ReportConsumer*> consumers) : consumers_(consumers) {}

  void OnReport(const ReportEvent& event) override;
  std::chrono::milliseconds WaitLimit(std::chrono::milliseconds normal) override;
  void AfterTurn() override;
  void BeforeBox() override;

private:
  std::vector<ReportConsumer*> consumers_;
};

}  // namespace tarvik
