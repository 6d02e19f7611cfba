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
#include "app/MainDialog.h"
#include "platform/qt/QtDialog.h"
#include "platform/qt/QtTraceHost.h"
#include "settings/IniProfile.h"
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
  {
    qt::QtDialog window;
    IniProfile profile;
    const DialogHost host{nullptr,
                          window,
                          profile,
                          CompiledStringResources(),
                          [&window] { return std::make_unique<qt::QtTraceHost>(window); },
                          [&window](const DialogDispatch& dispatch) {
                            window.SetDispatch(dispatch);
                            return static_cast<std::intptr_t>(window.RunModal());
                          }};
    RunMainDialog(*chosen.driver, host, DialogOptionsOf(switches));
  }
  return kExitOk;
}
