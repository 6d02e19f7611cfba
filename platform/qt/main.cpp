// The Linux program: the main dialog in a Qt window, on the adapter reached
// through the kernel's serial driver, or on the simulator with "-Simulate".
#include <QApplication>
#include <QString>

#include <filesystem>
#include <iostream>
#include <memory>
#include <span>

#include "app/CommandLine.h"
#include "app/DriverChoice.h"
#include "base/Clock.h"
#include "platform/qt/QtDialog.h"
#include "platform/qt/QtTraceHost.h"
#include "settings/IniProfile.h"
#include "trace/SplitFiles.h"
#include "ui/CDlgMain.h"
#include "ui/StringTable.h"

int main(int argc, char** argv) {
  using namespace tarvik;
  // The switches are read from the line as given, before Qt takes its own
  // options out of it.
  const CommandLineSwitches switches = FindSwitches(
      JoinArguments(std::span<const char* const>(argv, static_cast<std::size_t>(argc))));
  if (switches.registration != Registration::None) {
    return ReportRegistrationUnavailable(switches.registration, std::cerr);
  }

  const QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tarvik"));
  QGuiApplication::setDesktopFileName(QStringLiteral("tarvik"));

  const ChosenDriver chosen = ChooseDriver(switches.simulate);
  if (!chosen.note.empty()) {
    std::cerr << "tarvik: " << chosen.note << '\n';
  }
  FtDriver* const driver = chosen.driver.get();
  {
    qt::QtDialog window;
    IniProfile profile;
    DlgOptions options;
    options.trace.showWindow = switches.trace;
    options.trace.record = qt::PathFromQString(QString::fromStdWString(switches.record));
    options.trace.database = qt::PathFromQString(QString::fromStdWString(switches.database));
    options.trace.split = trace::SplitLimitsOf(switches.splitMegabytes, switches.splitMinutes);
    CDlgMain dialog(nullptr,
                    DlgServices{*driver, window, profile, CompiledStringResources(), SystemClock()},
                    options);
    // Made after the dialog and gone before it: its window polls the trace.
    qt::QtTraceHost traceHost(window);
    traceHost.SetController(&dialog.Trace());
    dialog.Trace().SetHost(&traceHost);
    window.SetDispatch([&dialog](std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                                 std::intptr_t& result) {
      return dialog.ProcessWindowMessage(message, wParam, lParam, result);
    });
    window.RunModal();
    dialog.Trace().SetHost(nullptr);
  }
  return kExitOk;
}
