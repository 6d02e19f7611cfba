/*
 * Starts the program under test as a child process, drives its windows with messages, and talks to
 * the simulator inside it over a loopback TCP connection. A port from FreePort reaches the program
 * through its environment, and SimControl::Connect then retries until the simulator listens there.
 * Bytes written to the adapter come back as hex text, which FromHex and SplitFrames turn into
 * checked frames. The program runs at its own pace, so its state is polled with WaitUntil. Several
 * helpers record GoogleTest failures themselves and return an empty or partial result, so callers
 * still have to check what they get.
 */
#include "Harness.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tarvik::e2e {
namespace {

// Limit for one message in Send, so that a hanging program cannot block the test run.
constexpr UINT kMessageTimeoutMs = 5000;

// WSACleanup may only follow a WSAStartup that succeeded, hence the flag. Copying is forbidden
// because a copy would clean up a second time.
struct Winsock {
  Winsock() {
    WSADATA data{};
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~Winsock() {
    if (started) {
      WSACleanup();
    }
  }
  Winsock(const Winsock&) = delete;
  Winsock& operator=(const Winsock&) = delete;
  bool started = false;
};

bool StartWinsock() {
  // Started on first use and kept until the test process ends, so sockets of later tests find
  // Winsock still running.
  static const Winsock winsock;
  return winsock.started;
}

std::wstring ClassName(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

// The result is preset to 0, so a message that is not answered in time reads as an empty text, an
// unticked box or an empty list.
LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, kMessageTimeoutMs,
                      &result);
  return static_cast<LRESULT>(result);
}

std::wstring Widen(const std::string& text) {
  if (text.empty()) {
    return {};
  }
  // The first call only measures, the second fills the buffer. The length is passed explicitly, so
  // no terminator is counted; a length of 0 would make the call fail, which is why empty text
  // returns early.
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// Filters and result of one EnumWindows run. With ownedOnly set the owner must match exactly, so a
// null owner selects windows that have none.
struct WindowSearch {
  DWORD processId = 0;
  HWND owner = nullptr;
  bool ownedOnly = false;
  bool dialogsOnly = true;
  HWND found = nullptr;
};

// TRUE continues the enumeration and FALSE ends it, so found is the first window that passes all
// filters.
BOOL CALLBACK MatchWindow(HWND window, LPARAM context) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the enumeration's context.
  auto& search = *reinterpret_cast<WindowSearch*>(context);
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  if (processId != search.processId || IsWindowVisible(window) == FALSE) {
    return TRUE;
  }
  // #32770 is the window class of Windows dialogs and message boxes. The main window has to have
  // it too, since MainWindow searches with this filter on.
  if (search.dialogsOnly && ClassName(window) != L"#32770") {
    return TRUE;
  }
  if (search.ownedOnly && GetWindow(window, GW_OWNER) != search.owner) {
    return TRUE;
  }
  search.found = window;
  return FALSE;
}

}  // namespace

// The condition is tried before the clock is read, so it runs at least once and a success after
// the last sleep still counts. A slow condition can stretch the wait beyond the timeout.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::wstring WindowsPath(const std::string& unixPath) {
  std::wstring path = Widen(unixPath);
  for (wchar_t& c : path) {
    if (c == L'/') {
      c = L'\\';
    }
  }
  // An absolute Unix path gets the drive that Wine maps to the Unix root: /work/a becomes
  // Z:\work\a. A path with a drive letter only has its slashes turned.
  return !path.empty() && path[0] == L'\\' ? L"Z:" + path : path;
}

std::wstring ReadFileText(const std::wstring& path) {
  // Binary mode keeps the line ends as they are in the file. A file that cannot be opened reads as
  // empty text.
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return Widen(content.str());
}

void WriteFileText(const std::wstring& path, const std::string& text) {
  std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  out << text;
}

bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::uint16_t FreePort() {
  if (!StartWinsock()) {
    return 0;
  }
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname then reads back. The function
  // returns 0 if any step fails.
  address.sin_port = 0;
  std::uint16_t port = 0;
  if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    int length = sizeof address;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
  }
  closesocket(s);
  return port;
}

// ---- SimControl ----------------------------------------------------------------

SimControl::~SimControl() {
  // All bits set means no connection, the same value as INVALID_SOCKET.
  if (socket_ != ~std::uintptr_t{0}) {
    closesocket(static_cast<SOCKET>(socket_));
  }
}

bool SimControl::Connect(std::uint16_t port, std::chrono::milliseconds timeout) {
  if (!StartWinsock()) {
    return false;
  }
  return WaitUntil(
      [this, port] {
        // Each try takes a new socket and closes it on failure, because the program may need some
        // time before it listens.
        const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
          closesocket(s);
          return false;
        }
        // Bounds each recv in Ask, so a silent simulator yields nullopt after five seconds instead
        // of blocking the test.
        const DWORD receiveTimeoutMs = 5000;
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receiveTimeoutMs),
                   sizeof receiveTimeoutMs);
        socket_ = static_cast<std::uintptr_t>(s);
        return true;
      },
      timeout);
}

std::optional<std::string> SimControl::Ask(const std::string& request) {
  if (socket_ == ~std::uintptr_t{0}) {
    return std::nullopt;
  }
  const auto s = static_cast<SOCKET>(socket_);
  const std::string line = request + "\n";
  if (send(s, line.data(), static_cast<int>(line.size()), 0) != static_cast<int>(line.size())) {
    return std::nullopt;
  }
  // TCP keeps no line borders: one recv may bring part of an answer or more than one. Bytes after
  // the first line end stay in pending_ for the next call. A result of 0 means the other side has
  // closed the connection.
  while (pending_.find('\n') == std::string::npos) {
    char buffer[4096];
    const int n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) {
      return std::nullopt;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
  const std::size_t end = pending_.find('\n');
  std::string answer = pending_.substr(0, end);
  pending_.erase(0, end + 1);
  if (!answer.empty() && answer.back() == '\r') {
    answer.pop_back();
  }
  return answer;
}

// Returns what follows "ok ": "ok 0" gives "0" and a bare "ok" gives an empty string. A missing or
// different answer is recorded as a failure that does not stop the test, and also gives an empty
// string.
std::string SimControl::Ok(const std::string& request) {
  const std::optional<std::string> answer = Ask(request);
  if (!answer) {
    ADD_FAILURE() << "no answer from the simulator to \"" << request << "\"";
    return {};
  }
  if (answer->rfind("ok", 0) != 0) {
    ADD_FAILURE() << "the simulator answered \"" << *answer << "\" to \"" << request << "\"";
    return {};
  }
  return answer->size() > 3 ? answer->substr(3) : std::string();
}

// ---- frames ------------------------------------------------------------------------

std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  // Takes two digits at a time; a single digit left at the end is ignored. stoul throws if a pair
  // does not start with a hex digit.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string ToHex(const std::vector<std::uint8_t>& bytes) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4U];
    out += kDigits[b & 0xFU];
  }
  return out;
}

std::vector<Frame> SplitFrames(const std::vector<std::uint8_t>& bytes) {
  std::vector<Frame> frames;
  std::size_t i = 0;
  while (i < bytes.size()) {
    // A frame is FA F5, command, length, payload, check, AF 5F: seven bytes around the payload.
    // Aborting slot 3 is FA F5 08 01 03 0A AF 5F, with 01 ^ 08 ^ 03 = 0A. After a bad head or a
    // cut frame there is no search for the next one; the frames found so far are returned.
    if (bytes.size() - i < 7 || bytes[i] != 0xFA || bytes[i + 1] != 0xF5) {
      ADD_FAILURE() << "no frame at byte " << i << " of " << ToHex(bytes);
      return frames;
    }
    Frame frame;
    frame.command = bytes[i + 2];
    const std::size_t length = bytes[i + 3];
    // Has to come before the payload is copied, since the length byte is taken from the data and
    // could point past its end.
    if (bytes.size() - i < length + 7) {
      ADD_FAILURE() << "a cut frame at byte " << i << " of " << ToHex(bytes);
      return frames;
    }
    frame.payload.assign(bytes.begin() + static_cast<std::ptrdiff_t>(i + 4),
                         bytes.begin() + static_cast<std::ptrdiff_t>(i + 4 + length));
    std::uint8_t check = static_cast<std::uint8_t>(length) ^ frame.command;
    for (const std::uint8_t b : frame.payload) {
      check ^= b;
    }
    const std::size_t tail = i + 4 + length;
    EXPECT_EQ(bytes[tail], check) << "check byte of the frame at byte " << i;
    EXPECT_EQ(bytes[tail + 1], 0xAF);
    EXPECT_EQ(bytes[tail + 2], 0x5F);
    frames.push_back(frame);
    i = tail + 3;
  }
  return frames;
}

// ---- Program -----------------------------------------------------------------------

Program::Program(const Options& options) {
  // The environment block: ours, with the extra variables and the PATH prefix.
  std::vector<std::wstring> variables;
  // The block is a row of zero-terminated strings ended by an empty one, so each step skips a
  // string and its zero.
  if (wchar_t* block = GetEnvironmentStringsW(); block != nullptr) {
    for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
      variables.emplace_back(p);
    }
    FreeEnvironmentStringsW(block);
  }
  if (!options.pathPrefix.empty()) {
    bool found = false;
    for (std::wstring& v : variables) {
      // Compared without case, because Windows often spells the name "Path". The prefix goes in
      // front so that its folders are searched before the others.
      if (_wcsnicmp(v.c_str(), L"PATH=", 5) == 0) {
        v = L"PATH=" + options.pathPrefix + L";" + v.substr(5);
        found = true;
      }
    }
    if (!found) {
      variables.push_back(L"PATH=" + options.pathPrefix);
    }
  }
  for (const std::wstring& extra : options.environment) {
    variables.push_back(extra);
  }
  std::wstring block;
  for (const std::wstring& v : variables) {
    block += v;
    block += L'\0';
  }
  // The second zero in a row marks the end of the block.
  block += L'\0';

  // The quotes keep a path with spaces in one piece. CreateProcessW may write into the command
  // line, so it needs this modifiable string.
  std::wstring commandLine = L"\"" + options.exe + L"\"";
  if (!options.arguments.empty()) {
    commandLine += L" " + options.arguments;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // CREATE_UNICODE_ENVIRONMENT is needed because the block holds wide characters; without the flag
  // it would be read as ANSI text.
  if (CreateProcessW(options.exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                     CREATE_UNICODE_ENVIRONMENT, block.data(),
                     options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str(),
                     &startup, &info) == FALSE) {
    ADD_FAILURE() << "cannot start the program, error " << GetLastError();
    return;
  }
  CloseHandle(info.hThread);
  // The open handle also keeps the process id from being given to another process, which matters
  // because MatchWindow finds windows by that id.
  process_ = info.hProcess;
  processId_ = info.dwProcessId;
}

Program::~Program() {
  if (process_ == nullptr) {
    return;
  }
  if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
    // A test that failed half-way must not leave the program behind.
    TerminateProcess(process_, 99);
    // TerminateProcess returns before the process is gone; the wait gives it time to let go of its
    // files.
    WaitForSingleObject(process_, 5000);
  }
  CloseHandle(process_);
}

// A timeout or a program that never started gives nullopt, which differs from every exit code, 0
// included.
std::optional<DWORD> Program::WaitForExit(std::chrono::milliseconds timeout) {
  if (process_ == nullptr ||
      WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return code;
}

bool Program::Running() const {
  return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

HWND Program::MainWindow(std::chrono::milliseconds timeout) {
  WindowSearch search;
  search.processId = processId_;
  // The main window is a dialog without an owner, while a box opened over it has the main window
  // as owner. That tells the two apart.
  search.ownedOnly = true;
  search.owner = nullptr;
  WaitUntil(
      [&search] {
        EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
      },
      timeout);
  return search.found;
}

HWND Program::FindBox(HWND owner) const {
  WindowSearch search;
  search.processId = processId_;
  search.ownedOnly = true;
  search.owner = owner;
  EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND Program::WaitForBox(HWND owner, std::chrono::milliseconds timeout) const {
  HWND box = nullptr;
  WaitUntil(
      [&] {
        box = FindBox(owner);
        return box != nullptr;
      },
      timeout);
  return box;
}

bool Program::HasAnyWindow() const {
  WindowSearch search;
  search.processId = processId_;
  // With ownedOnly left off as well, any visible top-level window of the process counts.
  search.dialogsOnly = false;
  EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
  return search.found != nullptr;
}

// ---- window messages ---------------------------------------------------------------

std::wstring WindowText(HWND window) {
  // WM_GETTEXT is sent because GetWindowText does not fetch the text of a control in another
  // process. One character more is reserved for the terminator.
  const auto length = static_cast<std::size_t>(Send(window, WM_GETTEXTLENGTH, 0, 0));
  std::wstring text(length + 1, L'\0');
  const auto copied = static_cast<std::size_t>(
      Send(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data())));
  // The text may change between the two messages, so the smaller length counts, and the terminator
  // is cut off.
  text.resize(copied < length ? copied : length);
  return text;
}

std::wstring ItemText(HWND dialog, int id) {
  return WindowText(GetDlgItem(dialog, id));
}

void SetItemText(HWND dialog, int id, const std::wstring& text) {
  Send(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

bool IsChecked(HWND dialog, int id) {
  return Send(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void SetChecked(HWND dialog, int id, bool checked) {
  Send(GetDlgItem(dialog, id), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void Click(HWND dialog, int id) {
  // Posted, not sent: if the click opens a modal box, a sent message would not return until that
  // box is closed.
  PostMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

void PostCommand(HWND dialog, int id) {
  // The same WM_COMMAND that the button sends to its dialog on a click, queued so that the test
  // can go on while the command runs.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

int ListSelection(HWND dialog, int id) {
  // Gives -1 (CB_ERR) when nothing is selected.
  return static_cast<int>(Send(GetDlgItem(dialog, id), CB_GETCURSEL, 0, 0));
}

std::vector<std::wstring> ListEntries(HWND dialog, int id) {
  HWND list = GetDlgItem(dialog, id);
  const auto count = static_cast<int>(Send(list, CB_GETCOUNT, 0, 0));
  std::vector<std::wstring> entries;
  for (int i = 0; i < count; ++i) {
    const auto length =
        static_cast<std::size_t>(Send(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0));
    std::wstring text(length + 1, L'\0');
    Send(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
    text.resize(length);
    entries.push_back(text);
  }
  return entries;
}

HWND FocusOf(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  // GetFocus only knows the caller's own thread, so the focus is asked of the thread that owns the
  // window.
  if (GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) == FALSE) {
    return nullptr;
  }
  return info.hwndFocus;
}

std::wstring BoxText(HWND box) {
  // The longest text among the box's static controls is its message.
  struct Search {
    std::wstring text;
  } search;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM context) -> BOOL {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the enumeration's context.
        auto& s = *reinterpret_cast<Search*>(context);
        // An icon in a message box is a static control too, so the first one found need not be the
        // message. Class names are compared without case.
        if (_wcsicmp(ClassName(child).c_str(), L"Static") == 0) {
          std::wstring text = WindowText(child);
          if (text.size() > s.text.size()) {
            s.text = text;
          }
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.text;
}

void PressOk(HWND box) {
  HWND ok = GetDlgItem(box, IDOK);
  if (ok != nullptr) {
    PostMessageW(ok, BM_CLICK, 0, 0);
  } else {
    // Used when the box has no control with the id IDOK: the box itself gets the command that such
    // a button would send.
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  }
}

}  // namespace tarvik::e2e
