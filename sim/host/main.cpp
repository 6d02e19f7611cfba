// tarvik-simbus: the host of the machine's simulated bus (sim/BusHost.h).
// Started by the first program that joins the bus, with the socket's path:
//   tarvik-simbus /run/user/1000/tarvik-simbus.sock
// It ends 0 once the socket is served (or another host serves it already) and
// goes on in a process of its own session until its last client has left. On
// Windows the argument is the file that says where the host listens, e.g.
//   tarvik-simbus.exe C:\Users\me\AppData\Local\Tarvik\simbus
#include <cstdio>
#include <string>

#include "sim/BusHost.h"

#if defined(_WIN32)
#include <windows.h>
// (after windows.h, which it needs)
#include <shellapi.h>

namespace {

// The path as given, whatever the code page: the user's folder may hold any letter.
std::string PathArgument(const char* narrow) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  std::string out = narrow;
  if (wide != nullptr && n == 2) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide[1], -1, nullptr, 0, nullptr, nullptr);
    if (size > 1) {
      out.assign(static_cast<std::size_t>(size - 1), '\0');
      WideCharToMultiByte(CP_UTF8, 0, wide[1], -1, out.data(), size, nullptr, nullptr);
    }
  }
  LocalFree(wide);
  return out;
}

}  // namespace
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Nothing of the starter's stays open here but what it gave on purpose.
void CloseInherited() {
  rlimit limit{};
  const int most = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                       ? static_cast<int>(limit.rlim_cur)
                       : 65536;
  for (int fd = 3; fd < most; ++fd) {
    ::close(fd);
  }
}

}  // namespace
#endif

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tarvik-simbus SOCKET\n");
    return 2;
  }
#if !defined(_WIN32)
  CloseInherited();
#endif
  tarvik::sim::BusHost host;
  std::string error;
  bool running = false;
#if defined(_WIN32)
  const std::string path = PathArgument(argv[1]);
#else
  const std::string path = argv[1];
#endif
  if (!host.Listen(path, error, running)) {
    if (running) {
      return 0;
    }
    std::fprintf(stderr, "tarvik-simbus: %s\n", error.c_str());
    return 1;
  }
#if !defined(_WIN32)
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("tarvik-simbus: fork");
    return 1;
  }
  if (child > 0) {
    ::_exit(0);  // the socket listens: the starter may connect
  }
  ::setsid();
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
  }
#endif
  // On Windows the starter made this process detached, and waits for the
  // file that says where it listens.
  host.Run();
  return 0;
}
