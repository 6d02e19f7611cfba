// The line over the by-identifier view's signal panel, the same text in
// both programs (UTF-8):
//   no row selected             -> "Select a row to see its signals."
//   a row of no message         -> "The database has no message for 1FE."
//   EEC1, history still read    -> "EEC1 (0CF00400): reading the trace for the lowest and
//   highest..."
#pragma once

#include <string>

#include "ui/SignalPanel.h"

namespace tarvik {

[[nodiscard]] std::string SignalPanelTitle(const SignalPanel& panel);

}  // namespace tarvik
