#include <csignal>

#include "cli/Interrupt.h"

namespace tarvik::cli {
namespace {

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void OnSignal(int /*signal*/) {
  gInterrupted = 1;
}

}  // namespace

void InstallInterruptHandler() {
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closed terminal or a dropped remote session, as the console's close
  // event on Windows: the recording is closed, not cut off. Unless the
  // program was started to outlive its terminal (nohup): that stays.
  struct sigaction hangUp = {};
  if (sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN) {
    sigaction(SIGHUP, &action, nullptr);
  }
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

bool Interrupted() {
  return gInterrupted != 0;
}

}  // namespace tarvik::cli
