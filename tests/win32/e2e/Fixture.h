// The build's paths (TARVIK_E2E_EXE, TARVIK_E2E_SIM_DLL, TARVIK_E2E_DECOY_DLL,
// TARVIK_E2E_WORK) come as compile definitions from the test registration.
//
// One test, one run of tarvik.exe in folders of its own: the program's folder
// (tarvik.exe and, when the test wants an adapter, the simulator's FTD2XX.dll)
// and a working directory (where Tarvik.ini is kept).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Harness.h"
#include "res/TarvikResources.h"

namespace tarvik::e2e {

inline constexpr const wchar_t* kTitle = L"Tarvik";
inline constexpr const wchar_t* kTitlePresent = L"Tarvik - Device Present";
inline constexpr const wchar_t* kNoDeviceText =
    L"Device Not Present! You must Plug-In USB Adaptor.";

class TarvikTest : public ::testing::Test {
protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    root_ = std::filesystem::path(WindowsPath(TARVIK_E2E_WORK)) / name;
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    std::filesystem::create_directories(AppDir());
    std::filesystem::create_directories(WorkDir());
    std::filesystem::copy_file(WindowsPath(TARVIK_E2E_EXE), AppDir() / L"tarvik.exe");
  }

  [[nodiscard]] std::filesystem::path AppDir() const { return root_ / L"app"; }
  [[nodiscard]] std::filesystem::path WorkDir() const { return root_ / L"cwd"; }
  [[nodiscard]] std::wstring SettingsPath() const { return (WorkDir() / L"Tarvik.ini").wstring(); }

  // The simulator's drop-in driver library beside the program.
  void InstallSimulatedDriver() {
    std::filesystem::copy_file(WindowsPath(TARVIK_E2E_SIM_DLL), AppDir() / L"FTD2XX.dll");
  }

  // Starts the program; the simulator inside it (if installed) listens on port_.
  std::unique_ptr<Program> Start(const std::wstring& arguments = L"",
                                 const std::wstring& pathPrefix = L"") {
    port_ = FreePort();
    Program::Options options;
    options.exe = (AppDir() / L"tarvik.exe").wstring();
    options.workingDirectory = WorkDir().wstring();
    options.arguments = arguments;
    options.environment.push_back(L"TARVIK_SIM_CONTROL=" + std::to_wstring(port_));
    options.pathPrefix = pathPrefix;
    return std::make_unique<Program>(options);
  }

  // Starts the program with the simulated adapter and waits until the window
  // says that it found it. Fills program_, window_, sim_ and serial_.
  void StartWithAdapter(const std::wstring& arguments = L"") {
    InstallSimulatedDriver();
    program_ = Start(arguments);
    window_ = program_->MainWindow();
    ASSERT_NE(window_, nullptr) << "the window did not open";
    ASSERT_TRUE(sim_.Connect(port_)) << "the simulator inside the program does not answer";
    serial_ = sim_.Ok("devices");
    ASSERT_FALSE(serial_.empty()) << "the simulator has no adapter";
    ASSERT_TRUE(WaitUntil([this] { return WindowText(window_) == kTitlePresent; }))
        << "title: " << testing::PrintToString(WindowText(window_));
  }

  // Starts the program without any driver library: no adapter is ever found.
  void StartWithoutAdapter(const std::wstring& arguments = L"") {
    program_ = Start(arguments);
    window_ = program_->MainWindow();
    ASSERT_NE(window_, nullptr) << "the window did not open";
  }

  // What the program wrote to the adapter since the last clear, as frames.
  std::vector<Frame> Written() { return SplitFrames(FromHex(sim_.Ok("written " + serial_))); }

  // Waits until at least `count` frames have been written.
  std::vector<Frame> WaitForWritten(std::size_t count) {
    std::vector<Frame> frames;
    WaitUntil([&] {
      frames = Written();
      return frames.size() >= count;
    });
    return frames;
  }

  // Sends the close request as the close box does and waits for the end.
  std::optional<DWORD> CloseAndWait() {
    PostMessageW(window_, WM_CLOSE, 0, 0);
    return program_->WaitForExit(std::chrono::seconds(15));
  }

  std::filesystem::path root_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Program> program_;
  HWND window_ = nullptr;
  SimControl sim_;
  std::string serial_;
};

}  // namespace tarvik::e2e
