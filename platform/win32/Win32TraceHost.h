// The trace's host side on Win32: the trace window (made on first use, owned
// by the main dialog), the common file dialogs of "Record to File..." and
// "Replay File...", and message boxes.
//
// Destroy it before the trace controller: the window polls the controller
// while it exists. All calls come on the dialog's thread.
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/TraceHost.h"

namespace tarvik {
class TraceController;
}

namespace tarvik::win32 {

class Win32MessageEditor;
class Win32PlotWindow;
class Win32TraceWindow;
class Win32Window;

class Win32TraceHost final : public TraceHost {
public:
  Win32TraceHost(HINSTANCE instance, Win32Window& mainWindow);
  ~Win32TraceHost() override;
  Win32TraceHost(const Win32TraceHost&) = delete;
  Win32TraceHost& operator=(const Win32TraceHost&) = delete;

  // Until this is called, ShowTraceWindow does nothing. From then on a timer
  // of the thread looks at the recording while the trace window is closed
  // (its poll does while it is open): a write error is told in a box.
  void SetController(TraceController* controller) override;

  void ShowTraceWindow() override;
  void ShowMessageEditor() override;
  // The message editor, once it has been opened.
  [[nodiscard]] Win32MessageEditor* Editor() const { return editor_.get(); }
  void ShowPlotWindow() override;
  // The signal plot window, once it has been opened.
  [[nodiscard]] Win32PlotWindow* Plot() const { return plot_.get(); }
  std::optional<std::filesystem::path> AskSaveFile(const std::wstring& title,
                                                   const std::vector<TraceFileType>& types,
                                                   const std::filesystem::path& folder,
                                                   const std::wstring& name) override;
  // The common save dialog with the "Split at" fields of dialog
  // IDD_RECORD_SPLIT as its child template, filled and checked by a hook.
  std::optional<std::filesystem::path> AskRecordFile(const std::wstring& title,
                                                     const std::vector<TraceFileType>& types,
                                                     const std::filesystem::path& folder,
                                                     const std::wstring& name,
                                                     RecordSplit& split) override;
  std::optional<std::filesystem::path> AskOpenFile(const std::wstring& title,
                                                   const std::vector<TraceFileType>& types,
                                                   const std::filesystem::path& folder) override;
  void ShowMessage(const std::wstring& text, const std::wstring& caption, bool error) override;

private:
  static void CALLBACK CheckRecording(HWND window, UINT message, UINT_PTR id, DWORD time);
  [[nodiscard]] HWND BoxOwner() const;
  std::optional<std::filesystem::path> AskFile(bool save, const std::wstring& title,
                                               const std::vector<TraceFileType>& types,
                                               const std::filesystem::path& folder,
                                               const std::wstring& name, RecordSplit* split);

  HINSTANCE instance_;
  Win32Window& main_;
  TraceController* controller_ = nullptr;
  std::unique_ptr<Win32TraceWindow> window_;
  std::unique_ptr<Win32MessageEditor> editor_;
  std::unique_ptr<Win32PlotWindow> plot_;
  UINT_PTR recordingCheck_ = 0;
};

}  // namespace tarvik::win32
