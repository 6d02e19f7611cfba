#include "sim/MachineBus.h"

#include <cstdlib>

#include "sim/Demo.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "sim/BusClient.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)
#endif

namespace tarvik::sim {

#if defined(_WIN32)

std::optional<std::string> MachineBusPath(std::string& error) {
  (void)error;
  return std::nullopt;
}

std::unique_ptr<BusChannel> JoinMachineBus(const std::string& path, std::string& error) {
  (void)path;
  error = "the machine's simulated bus is not available on Windows";
  return nullptr;
}

#else

namespace {

const char* Env(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// A folder only this user may enter: it exists (or is made), is no link, is
// ours and lets nobody else in.
bool PrivateFolder(const std::string& folder, bool make, std::string& error) {
  if (make && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot make " + folder + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    error = folder + " is not a folder of this user's that only this user may enter";
    return false;
  }
  return true;
}

// The folders the host program may be in: beside the program or library that
// holds this code, in the build tree's sim/ folder beside it, or installed
// beside the programs.
std::vector<std::filesystem::path> HostCandidates() {
  std::vector<std::filesystem::path> out;
  if (const char* given = Env("TARVIK_SIM_HOST")) {
    out.emplace_back(given);
    return out;
  }
  std::vector<std::filesystem::path> folders;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&MachineBusPath), &info) != 0 &&
      info.dli_fname != nullptr) {
    std::error_code ignored;
    folders.push_back(std::filesystem::canonical(info.dli_fname, ignored).parent_path());
  }
  std::error_code ignored;
  folders.push_back(std::filesystem::canonical("/proc/self/exe", ignored).parent_path());
  for (const auto& folder : folders) {
    if (folder.empty()) {
      continue;
    }
    out.push_back(folder / "tarvik-simbus");
    out.push_back(folder.parent_path() / "sim" / "tarvik-simbus");
    out.push_back(folder.parent_path().parent_path() / "sim" / "tarvik-simbus");
    out.push_back(folder.parent_path() / "bin" / "tarvik-simbus");
  }
  return out;
}

// Starts the host and waits for it to listen: the program forks, and its
// first process ends once the socket is there.
bool StartHost(const std::string& path, std::string& error) {
  std::string program;
  for (const auto& candidate : HostCandidates()) {
    if (::access(candidate.c_str(), X_OK) == 0) {
      program = candidate.string();
      break;
    }
  }
  if (program.empty()) {
    error = "the bus host program tarvik-simbus was not found (set TARVIK_SIM_HOST to it)";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // It must not hold our standard streams: whoever reads them waits for their end.
  for (const int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  std::string arg0 = program;
  std::string arg1 = path;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    error = "cannot start " + program + ": " + std::strerror(spawned);
    return false;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = program + " could not serve the bus at " + path;
    return false;
  }
  return true;
}

// Holds the lock beside the socket, so that two processes starting together
// start one host.
class StartLock {
public:
  explicit StartLock(const std::string& path)
      : fd_(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~StartLock() {
    if (fd_ >= 0) {
      ::close(fd_);  // releases the lock
    }
  }
  StartLock(const StartLock&) = delete;
  StartLock& operator=(const StartLock&) = delete;

private:
  int fd_;
};

}  // namespace

std::optional<std::string> MachineBusPath(std::string& error) {
  const char* choice = Env("TARVIK_SIM_BUS");
  if (Env("TARVIK_SIM_CONTROL") != nullptr ||
      (choice != nullptr && std::string(choice) == "private")) {
    return std::nullopt;
  }
  if (choice != nullptr) {
    if (choice[0] != '/') {
      error = std::string("TARVIK_SIM_BUS is \"private\" or an absolute path, not ") + choice;
      return std::nullopt;
    }
    return std::string(choice);
  }
  if (const char* runtime = Env("XDG_RUNTIME_DIR")) {
    std::string ignored;
    if (PrivateFolder(runtime, false, ignored)) {
      return std::string(runtime) + "/tarvik-simbus.sock";
    }
  }
  const std::string folder = "/tmp/tarvik-" + std::to_string(::geteuid());
  if (!PrivateFolder(folder, true, error)) {
    return std::nullopt;
  }
  return folder + "/simbus.sock";
}

namespace {

std::unique_ptr<BusClient> JoinHost(const std::string& path, std::string& error) {
  // A host that is just ending closes the connection before it greets: then
  // the socket is gone, and the next try starts a host of its own.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (auto client = BusClient::Connect(path, error)) {
      return client;
    }
    const StartLock lock(path);
    if (auto client = BusClient::Connect(path, error)) {
      return client;
    }
    if (!StartHost(path, error)) {
      return nullptr;
    }
    if (auto client = BusClient::Connect(path, error)) {
      return client;
    }
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<BusChannel> JoinMachineBus(const std::string& path, std::string& error) {
  return JoinHost(path, error);
}

#endif

std::unique_ptr<FtDriver> StartSimulation(std::string& note) {
  std::string error;
#if !defined(_WIN32)
  if (const auto path = MachineBusPath(error)) {
    if (auto client = JoinHost(*path, error)) {
      return client;
    }
  }
#endif
  if (!error.empty()) {
    note = "the shared simulated bus cannot be had (" + error +
           "): simulating on a bus of this "
           "program's own";
  }
  return StartDemoSimulation();
}

}  // namespace tarvik::sim
