// The end-to-end harness: starts tarvik.exe as a user would, finds its window
// and works it only through window messages, and talks to the simulated
// adapter inside the program through the simulator's control socket.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvik::e2e {

using namespace std::chrono_literals;

// Polls `condition` every 20 ms until it holds or `timeout` has passed.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A Unix path given by the build (/work/...) as Wine's drive Z: sees it.
std::wstring WindowsPath(const std::string& unixPath);

std::wstring ReadFileText(const std::wstring& path);
void WriteFileText(const std::wstring& path, const std::string& text);
bool FileExists(const std::wstring& path);

// A free TCP port on 127.0.0.1 (bound once, then released).
std::uint16_t FreePort();

// One line request, one line answer, over the simulator's control socket.
class SimControl {
public:
  SimControl() = default;
  ~SimControl();
  SimControl(const SimControl&) = delete;
  SimControl& operator=(const SimControl&) = delete;

  // Retries until the simulator inside the program listens (it starts with
  // the program's first driver call).
  bool Connect(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The answer without its line end; nullopt when the connection is gone.
  std::optional<std::string> Ask(const std::string& request);
  // Ask, expecting "ok ..."; returns what follows "ok" (fails the test otherwise).
  std::string Ok(const std::string& request);

private:
  std::uintptr_t socket_ = ~std::uintptr_t{0};
  std::string pending_;
};

// One adapter link frame as the program wrote it.
struct Frame {
  std::uint8_t command = 0;
  std::vector<std::uint8_t> payload;
};
std::vector<std::uint8_t> FromHex(const std::string& hex);
// Cuts a byte stream into frames; a malformed stream fails the test.
std::vector<Frame> SplitFrames(const std::vector<std::uint8_t>& bytes);
std::string ToHex(const std::vector<std::uint8_t>& bytes);

// A run of tarvik.exe.
class Program {
public:
  struct Options {
    std::wstring exe;
    std::wstring workingDirectory;
    std::wstring arguments;
    // Added to the program's environment ("NAME=value").
    std::vector<std::wstring> environment;
    // Put in front of the program's PATH.
    std::wstring pathPrefix;
  };

  explicit Program(const Options& options);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  [[nodiscard]] bool Started() const { return process_ != nullptr; }
  [[nodiscard]] DWORD ProcessId() const { return processId_; }
  // Waits for the process to end; nullopt when it is still running.
  std::optional<DWORD> WaitForExit(std::chrono::milliseconds timeout);
  [[nodiscard]] bool Running() const;

  // The main window: the top-level dialog of the process that no window owns.
  HWND MainWindow(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // An error box owned by the main window, if one is open.
  HWND FindBox(HWND owner) const;
  HWND WaitForBox(HWND owner, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Any top-level window of the process.
  [[nodiscard]] bool HasAnyWindow() const;

private:
  HANDLE process_ = nullptr;
  DWORD processId_ = 0;
};

// Window messages to another process's window.
std::wstring WindowText(HWND window);
std::wstring ItemText(HWND dialog, int id);
void SetItemText(HWND dialog, int id, const std::wstring& text);
bool IsChecked(HWND dialog, int id);
void SetChecked(HWND dialog, int id, bool checked);
// A click as the user makes it: the button changes its own state (check boxes,
// radio buttons) and tells the dialog; posted, so a box it opens cannot block us.
void Click(HWND dialog, int id);
// The command a push button sends, posted to the dialog.
void PostCommand(HWND dialog, int id);
int ListSelection(HWND dialog, int id);
std::vector<std::wstring> ListEntries(HWND dialog, int id);
// The control that has the keyboard focus in the window's thread.
HWND FocusOf(HWND window);
// The text of a message box (its static text control).
std::wstring BoxText(HWND box);
// Presses the box's OK button.
void PressOk(HWND box);

}  // namespace tarvik::e2e
