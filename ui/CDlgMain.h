// The main dialog's logic: all run-time state, every handler, the dispatch.
// Portable: it sees the dialog only through the window layer and the adapter
// only through the driver layer.
#pragma once

#include <cstdint>

#include "link/Clock.h"
#include "link/FtDriver.h"
#include "ui/PrivateProfile.h"
#include "ui/StringTable.h"
#include "ui/Window.h"

namespace tarvik {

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

  // The rest of the class (members, handlers) follows in the implementation.
};

}  // namespace tarvik
