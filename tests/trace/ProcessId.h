// The test process's id, for names of temporary files that parallel test
// processes must not share.
#pragma once

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace tarvik::trace::testing {

inline long ProcessId() {
#if defined(_WIN32)
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(getpid());
#endif
}

}  // namespace tarvik::trace::testing
