// The trace window's own "Trace" menu, on its menu bar: what the trace
// decodes with, and the windows that work on the database's messages. Each
// entry is a command of the trace controller; an entry more is a line more
// in the table of Win32TraceMenu.cpp.
#pragma once

#include <windows.h>

namespace tarvik {
class TraceController;
}

namespace tarvik::win32 {

// A menu bar with the "&Trace" popup; the window it is given to destroys it.
[[nodiscard]] HMENU MakeTraceMenuBar();
// Whether `id` is one of the popup's commands.
[[nodiscard]] bool IsTraceMenuCommand(int id);
// Before the popup opens (WM_INITMENUPOPUP): greys what cannot be done now,
// such as "Unload Database" while none is loaded.
void UpdateTraceMenu(HMENU popup, const TraceController& controller);

}  // namespace tarvik::win32
