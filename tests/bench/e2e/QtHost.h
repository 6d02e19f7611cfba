// The harness's host on the program's own Qt window (offscreen unless told
// otherwise by QT_QPA_PLATFORM).
#pragma once

#include <memory>

#include "e2e/Harness.h"

namespace tarvik::bench {

// Makes the QApplication; argc and argv must outlive the host.
std::unique_ptr<Host> MakeQtHost(int& argc, char** argv);

}  // namespace tarvik::bench
