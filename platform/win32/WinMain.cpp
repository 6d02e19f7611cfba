// The process's entry point.
#include <windows.h>

#include "platform/win32/CApplicaction.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int showCommand) {
  // Libraries are loaded from the program's folder and the system folder
  // only, before anything can load one.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);

  tarvik::win32::CApplicaction application(instance);
  if (application.InitializationFailed()) {
    return tarvik::kExitInitFailed;
  }
  // The whole line, the program's own path and quotes included, as it was typed.
  return application.Run(GetCommandLineW(), showCommand);
}
