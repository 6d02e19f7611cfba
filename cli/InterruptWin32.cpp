/*
 * Turns console control events into a polled flag. Windows calls the handler on its own thread,
 * hence the atomic; FALSE passes other events on.
 */
#include <windows.h>

#include <atomic>

#include "cli/Interrupt.h"

namespace tarvik::cli {
namespace {

std::atomic<bool> gInterrupted{false};

BOOL WINAPI OnControl(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT) {
    gInterrupted = true;
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void InstallInterruptHandler() {
  SetConsoleCtrlHandler(OnControl, TRUE);
}

bool Interrupted() {
  return gInterrupted.load();
}

}  // namespace tarvik::cli
