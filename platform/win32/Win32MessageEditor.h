// The message editor on Win32: the database's messages to add to the
// transmit list, the list with Save and Load, and for the entry picked a
// list view of its signals (value, unit, range) with a field below for the
// value of the signal picked (a choice list where it has a value table), its
// schedule and slot, the frame's bytes as they are typed, and Send Once /
// Start / Stop.
//
// Everything comes from the editor model (ui/MessageEditor.h) on the
// dialog's thread; a window timer looks at what is sending and at the
// database in use. A top-level window owned by the main dialog, like the
// trace window, with a message filter of the thread that gives it the dialog
// keys. Closing it (the close box hides it) stops what it sends.
#pragma once

#include <windows.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvik {
class MessageEditor;
class TraceController;
class TraceHost;
}  // namespace tarvik

namespace tarvik::win32 {

class Win32MessageEditor {
public:
  static constexpr UINT_PTR kRefreshTimer = 1;
  static constexpr UINT kRefreshMs = 250;

  Win32MessageEditor(HINSTANCE instance, TraceController& controller, TraceHost& host);
  ~Win32MessageEditor();
  Win32MessageEditor(const Win32MessageEditor&) = delete;
  Win32MessageEditor& operator=(const Win32MessageEditor&) = delete;

  // Creates the window on first use, then shows and raises it.
  void Show(HWND owner);
  void Destroy();
  [[nodiscard]] HWND Handle() const { return window_; }

  // What Save List... and Load List... do with the file chosen.
  void SaveTo(const std::filesystem::path& file);
  void LoadFrom(const std::filesystem::path& file);
  // The timer's work: messages of a new database, what stopped sending.
  void Refresh();

private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK DialogKeysFilter(int code, WPARAM wParam, LPARAM lParam);
  static bool RegisterClass(HINSTANCE instance);

  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void OnCommand(int id, UINT code);
  void CreateControls();
  void Layout();
  [[nodiscard]] std::optional<std::size_t> Current() const;
  [[nodiscard]] int CurrentSignal() const;
  void FillMessages();
  // The list's lines; with `rebuild` (or another entry picked) the signals.
  void FillList(bool rebuild = false);
  void ShowEntry();
  void SyncEntry();
  void ShowSignalValue();
  void ValueTyped();
  void ShowBytes();
  void UpdateButtons();
  void ApplySchedule();
  void ShowResult(const std::string& error);
  [[nodiscard]] HWND Item(int id) const { return GetDlgItem(window_, id); }
  [[nodiscard]] int Scale(int pixels) const { return MulDiv(pixels, dpi_, 96); }

  HINSTANCE instance_;
  TraceController& controller_;
  MessageEditor& editor_;
  TraceHost& host_;
  HWND window_ = nullptr;
  HHOOK keysFilter_ = nullptr;
  HFONT font_ = nullptr;
  HFONT fixedFont_ = nullptr;
  int dpi_ = 96;
  const void* shownDatabase_ = nullptr;
  int shownRow_ = -1;
  bool filling_ = false;
  bool resultIsError_ = false;
};

}  // namespace tarvik::win32
