// The control protocol (sim/README.md lists every command):
//   "devices"            -> "ok TVK0A417"
//   "frobnicate"         -> "err unknown command frobnicate"
#pragma once

#include <string>
#include <string_view>

#include "sim/SimDriver.h"

namespace tarvik::sim {

// One line of the control protocol in, one line out ("ok ..." or "err ...",
// without the line end). "quit" gives "ok bye"; the caller closes the line.
std::string HandleControlLine(SimDriver& sim, std::string_view line);

}  // namespace tarvik::sim
