// The signal plot window on Win32: the database's signals in a list view
// with check boxes (a field above finds them by name), the plot on a canvas
// of its own class, Follow, Reset Zoom and the two exports above it. The
// plot model lays everything out; the canvas paints it through a memory DC
// and hands the mouse over: the wheel zooms at the pointer, a drag pans, a
// drag with the right button (or Ctrl) draws a box to zoom to, a double
// click goes back to the first view, and the pointer is the cursor whose
// time and values the legend reads out.
//
// A top-level window owned by the main dialog, like the trace window; a
// window timer polls the trace controller on the dialog's thread. The close
// box hides it; the host destroys it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "plot/PlotModel.h"

namespace tarvik {
class TraceController;
class TraceHost;
}  // namespace tarvik

namespace tarvik::win32 {

class Win32PlotWindow {
public:
  static constexpr UINT_PTR kPollTimer = 1;
  static constexpr UINT kPollMs = 33;

  Win32PlotWindow(HINSTANCE instance, TraceController& controller, TraceHost& host);
  ~Win32PlotWindow();
  Win32PlotWindow(const Win32PlotWindow&) = delete;
  Win32PlotWindow& operator=(const Win32PlotWindow&) = delete;

  // Creates the window on first use, then shows and raises it.
  void Show(HWND owner);
  void Destroy();
  [[nodiscard]] HWND Handle() const { return window_; }
  [[nodiscard]] HWND Canvas() const { return canvas_; }
  [[nodiscard]] plot::PlotModel& Model() { return model_; }

  // Takes in what the store has now and repaints (the timer calls it).
  void Poll();
  // Ticks `name` in the list and plots it; false when the database has no
  // such signal.
  bool ShowSignal(const plot::SignalName& name);
  // Writes the shown series, or the picture at the canvas's size; the error
  // text, or nothing when written.
  std::optional<std::wstring> ExportCsv(const std::filesystem::path& file) const;
  std::optional<std::wstring> ExportPng(const std::filesystem::path& file);

private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK CanvasProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static bool RegisterClasses(HINSTANCE instance);
  static LRESULT CALLBACK DialogKeysFilter(int code, WPARAM wParam, LPARAM lParam);

  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnCanvas(UINT message, WPARAM wParam, LPARAM lParam);
  void OnCommand(int id, UINT code);
  void CreateControls();
  void Layout();
  void FillList();
  void Ticked(int row);
  void PaintCanvas();
  void AskExport(bool png);
  void SyncFollow();
  [[nodiscard]] HWND Item(int id) const { return GetDlgItem(window_, id); }
  [[nodiscard]] int Scale(int pixels) const { return MulDiv(pixels, dpi_, 96); }

  HINSTANCE instance_;
  TraceController& controller_;
  TraceHost& host_;
  plot::PlotModel model_;
  HWND window_ = nullptr;
  HWND canvas_ = nullptr;
  HFONT font_ = nullptr;
  HHOOK keysFilter_ = nullptr;
  int dpi_ = 96;
  // The database generation and filter text the list was filled from.
  std::optional<std::uint64_t> listed_;
  std::wstring listedFilter_;
  std::vector<plot::SignalName> rows_;
  bool filling_ = false;
  enum class Drag { None, Pan, Box } drag_ = Drag::None;
  POINT pressed_{};
  POINT last_{};
  bool tracking_ = false;
};

}  // namespace tarvik::win32
