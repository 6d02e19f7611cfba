// Where the program's long-lived threads are started, so that a test can make
// a start fail as a system out of threads or memory does: std::thread's
// constructor then throws std::system_error. Every caller catches it and runs
// on without that thread.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

namespace tarvik {

using ThreadStartFunction = std::thread (*)(std::function<void()> body);

namespace detail {
inline std::thread PlainThreadStart(std::function<void()> body) {
  return std::thread(std::move(body));
}
inline std::atomic<ThreadStartFunction> threadStart{&PlainThreadStart};
}  // namespace detail

// Starts `body` on a new thread. Throws std::system_error when no thread can be
// started.
inline std::thread StartThread(std::function<void()> body) {
  return detail::threadStart.load()(std::move(body));
}

// For tests: while it lives, every StartThread goes to `start`.
class ScopedThreadStart {
public:
  explicit ScopedThreadStart(ThreadStartFunction start)
      : previous_(detail::threadStart.exchange(start)) {}
  ScopedThreadStart(const ScopedThreadStart&) = delete;
  ScopedThreadStart& operator=(const ScopedThreadStart&) = delete;
  ~ScopedThreadStart() { detail::threadStart.store(previous_); }

private:
  ThreadStartFunction previous_;
};

}  // namespace tarvik
