// The main dialog's run, the same for both hosts: the dialog over the host's
// window, settings file and texts, on the driver chosen for the run; the
// host's trace side made after the dialog, joined to its trace and gone
// before it; the host's modal run in between.
//
//   tarvik -Trace -Record "/tmp/my logs/bus.log"
//     -> DialogOptionsOf: the trace window at start, recording to that file
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/CommandLine.h"
#include "link/FtDriver.h"
#include "ui/CDlgMain.h"
#include "ui/TraceHost.h"

namespace tarvik {

// A window message for the dialog: true when handled, with its result.
using DialogDispatch = std::function<bool(std::uint32_t message, std::uintptr_t wParam,
                                          std::intptr_t lParam, std::intptr_t& result)>;

struct DialogHost {
  // The program's module, handed to the dialog (null where there is none).
  void* moduleInstance = nullptr;
  Window& window;
  PrivateProfile& profile;
  const StringResources& strings;
  // The host's trace side over `window`; called once, after the dialog is made.
  std::function<std::unique_ptr<TraceHost>()> makeTraceHost;
  // Runs `window` modally, every message going to the dispatch, until the
  // dialog ends; what it returns, RunMainDialog returns.
  std::function<std::intptr_t(const DialogDispatch& dispatch)> runModal;
};

// A switch's file name as a path: the line's text as it is where paths are
// wide (Windows), else its UTF-8 whatever the locale.
std::filesystem::path PathOfSwitch(const std::wstring& text);

// The trace's start: "Trace", "Record FILE", "Database FILE", "SplitSize MB"
// and "SplitTime MINUTES".
DlgOptions DialogOptionsOf(const CommandLineSwitches& switches);

// Runs the main dialog to its end; the host's objects must outlive it.
std::intptr_t RunMainDialog(FtDriver& driver, const DialogHost& host, const DlgOptions& options);

}  // namespace tarvik
