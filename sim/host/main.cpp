// tarvik-simbus: the host of the machine's simulated bus (sim/BusHost.h).
// Started by the first program that joins the bus, with the socket's path:
//   tarvik-simbus /run/user/1000/tarvik-simbus.sock
// It ends 0 once the socket is served (or another host serves it already) and
// goes on in a process of its own session until its last client has left.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "sim/BusHost.h"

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

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tarvik-simbus SOCKET\n");
    return 2;
  }
  CloseInherited();
  tarvik::sim::BusHost host;
  std::string error;
  bool running = false;
  if (!host.Listen(argv[1], error, running)) {
    if (running) {
      return 0;
    }
    std::fprintf(stderr, "tarvik-simbus: %s\n", error.c_str());
    return 1;
  }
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
  host.Run();
  return 0;
}
