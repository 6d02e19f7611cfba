#include "sim/MachineBus.h"

#include <cstdlib>

#include "sim/BusClient.h"
#include "sim/Demo.h"

#if defined(_WIN32)
#include "sim/LocalSocket.h"  // before windows.h: it brings Winsock 2
#else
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

extern char** environ;  // NOLINT(readability-redundant-declaration)
#endif

namespace tarvik::sim {
namespace {

const char* Env(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  return value != nullptr && *value != '\0' ? value : nullptr;
}

#if defined(_WIN32)
// The folder of the module that holds this code (the program, or tarvik.dll).
std::wstring ModuleFolder() {
  HMODULE module = nullptr;
  if (GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&MachineBusPath), &module) == FALSE) {
    return {};
  }
  std::wstring name(MAX_PATH, L'\0');
  const DWORD n = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
  if (n == 0 || n >= name.size()) {
    return {};
  }
  name.resize(n);
  const auto slash = name.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : name.substr(0, slash);
}

// %LOCALAPPDATA%\Tarvik\simbus: the user's own folder, which others cannot read.
std::optional<std::string> DefaultPath(std::string& error) {
  const char* local = Env("LOCALAPPDATA");
  if (local == nullptr) {
    error = "LOCALAPPDATA is not set";
    return std::nullopt;
  }
  const std::string folder = std::string(local) + "\\Tarvik";
  if (CreateDirectoryW(net::Wide(folder).c_str(), nullptr) == FALSE &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    error = "cannot make " + folder;
    return std::nullopt;
  }
  return folder + "\\simbus";
}

bool Absolute(const char* path) {
  const std::string p(path);
  return (p.size() > 2 && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) || p.rfind("\\\\", 0) == 0;
}

// Starts the host beside this module, detached, and waits until it answers.
bool StartHost(const std::string& path, std::string& error) {
  std::wstring program;
  if (const char* given = Env("TARVIK_SIM_HOST")) {
    program = net::Wide(given);
  } else {
    const std::wstring folder = ModuleFolder();
    for (const std::wstring& candidate :
         {folder + L"\\tarvik-simbus.exe", folder + L"\\..\\sim\\tarvik-simbus.exe",
          folder + L"\\..\\..\\sim\\tarvik-simbus.exe"}) {
      if (GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) {
        program = candidate;
        break;
      }
    }
  }
  if (program.empty()) {
    error =
        "the bus host program tarvik-simbus.exe was not found beside the program; TARVIK_SIM_HOST "
        "may name it";
    return false;
  }
  // Nobody answered on it, and the lock is ours: what is there is stale.
  DeleteFileW(net::Wide(path).c_str());
  std::wstring line = L"\"" + program + L"\" \"" + net::Wide(path) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                     DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                     &process) == FALSE) {
    error = "cannot start the bus host (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  CloseHandle(process.hThread);
  // It answers once it has written where it listens; one that ends first failed.
  bool up = false;
  for (int i = 0; i < 500 && !up; ++i) {
    std::uint16_t port = 0;
    std::string key;
    up = net::ReadRendezvous(path, port, key);
    if (!up && WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0) {
      break;
    }
  }
  CloseHandle(process.hProcess);
  if (!up) {
    error = "the bus host could not serve the bus at " + path;
  }
  return up;
}

// Holds the lock beside the host's file, so that two processes starting
// together start one host.
class StartLock {
public:
  explicit StartLock(const std::string& path)
      : file_(CreateFileW(net::Wide(path + ".lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr)) {
    if (file_ != INVALID_HANDLE_VALUE) {
      OVERLAPPED at{};
      locked_ = LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != FALSE;
    }
  }
  ~StartLock() {
    if (file_ != INVALID_HANDLE_VALUE) {
      if (locked_) {
        OVERLAPPED at{};
        UnlockFileEx(file_, 0, 1, 0, &at);
      }
      CloseHandle(file_);
    }
  }
  StartLock(const StartLock&) = delete;
  StartLock& operator=(const StartLock&) = delete;

private:
  HANDLE file_;
  bool locked_ = false;
};

#else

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

// $XDG_RUNTIME_DIR/tarvik-simbus.sock, or /tmp/tarvik-UID/simbus.sock.
std::optional<std::string> DefaultPath(std::string& error) {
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

bool Absolute(const char* path) {
  return path[0] == '/';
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
    const char* given = Env("TARVIK_SIM_HOST");
    error = given != nullptr ? std::string("TARVIK_SIM_HOST names no program: ") + given
                             : "the bus host program tarvik-simbus was not found beside the "
                               "program; TARVIK_SIM_HOST may name it";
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

#endif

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

std::optional<std::string> MachineBusPath(std::string& error) {
  const char* choice = Env("TARVIK_SIM_BUS");
  if (Env("TARVIK_SIM_CONTROL") != nullptr ||
      (choice != nullptr && std::string(choice) == "private")) {
    return std::nullopt;
  }
  if (choice != nullptr) {
    if (!Absolute(choice)) {
      error = std::string("TARVIK_SIM_BUS is \"private\" or an absolute path, not ") + choice;
      return std::nullopt;
    }
    return std::string(choice);
  }
  return DefaultPath(error);
}

std::unique_ptr<BusChannel> JoinMachineBus(const std::string& path, std::string& error) {
  return JoinHost(path, error);
}

std::unique_ptr<FtDriver> StartSimulation(std::string& note) {
  std::string error;
  if (const auto path = MachineBusPath(error)) {
    if (auto client = JoinHost(*path, error)) {
      return client;
    }
  }
  if (!error.empty()) {
    note = "the shared simulated bus cannot be had: " + error +
           ". Simulating on a bus of this program's own";
  }
  return StartDemoSimulation();
}

}  // namespace tarvik::sim
