// Ctrl+C for the console program: the first one asks the running command to
// stop (so the adapter is stopped and files are closed as on a normal end);
// the command looks at the flag at least every 100 ms.
#pragma once

namespace tarvik::cli {

// Installs the handler (SIGINT, SIGTERM and SIGHUP, or the console's control
// handler on Windows); a broken pipe then is a failed write, not the end of
// the process.
void InstallInterruptHandler();
[[nodiscard]] bool Interrupted();

}  // namespace tarvik::cli
