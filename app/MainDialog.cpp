#include "app/MainDialog.h"

#include <string_view>
#include <type_traits>

#include "base/Clock.h"
#include "base/Utf8.h"
#include "trace/SplitFiles.h"

namespace tarvik {

std::filesystem::path PathOfSwitch(const std::wstring& text) {
  if constexpr (std::is_same_v<std::filesystem::path::value_type, wchar_t>) {
    return {text};
  } else {
    const std::string utf8 = Utf8FromWide(text);
    return {std::u8string(utf8.begin(), utf8.end())};
  }
}

DlgOptions DialogOptionsOf(const CommandLineSwitches& switches) {
  DlgOptions options;
  options.trace.showWindow = switches.trace;
  options.trace.record = PathOfSwitch(switches.record);
  options.trace.database = PathOfSwitch(switches.database);
  options.trace.split = trace::SplitLimitsOf(switches.splitMegabytes, switches.splitMinutes);
  return options;
}

std::intptr_t RunMainDialog(FtDriver& driver, const DialogHost& host, const DlgOptions& options) {
  CDlgMain dialog(host.moduleInstance,
                  DlgServices{driver, host.window, host.profile, host.strings, SystemClock()},
                  options);
  std::intptr_t result = 0;
  {
    // Made after the dialog and gone before it: its window polls the trace.
    const std::unique_ptr<TraceHost> traceHost = host.makeTraceHost();
    traceHost->SetController(&dialog.Trace());
    dialog.Trace().SetHost(traceHost.get());
    result = host.runModal([&dialog](std::uint32_t message, std::uintptr_t wParam,
                                     std::intptr_t lParam, std::intptr_t& handled) {
      return dialog.ProcessWindowMessage(message, wParam, lParam, handled);
    });
    dialog.Trace().SetHost(nullptr);
  }
  return result;
}

}  // namespace tarvik
