/*
 * Builds the trace window's menu, recognises its commands and greys its entries, all from one
 * constant table, so the three functions cannot disagree about which commands exist.
 */
#include "platform/win32/Win32TraceMenu.h"

#include <algorithm>
#include <array>

#include "res/TarvikResources.h"
#include "ui/TraceController.h"

namespace tarvik::win32 {
namespace {

struct Entry {
  const wchar_t* text;
  int id;
  // Whether it can be done now; null: always.
  bool (*enabled)(const TraceController&);
};

bool HasDatabase(const TraceController& controller) {
  return controller.Database() != nullptr;
}

// In menu order.
constexpr std::array kEntries{
    Entry{L"&Load Database...", IDM_TRACE_LOAD_DATABASE, nullptr},
    Entry{L"&Unload Database", IDM_TRACE_UNLOAD_DATABASE, HasDatabase},
    Entry{L"Signal &Plot...", IDM_TRACE_SIGNAL_PLOT, nullptr},
    Entry{L"&Message Editor...", IDM_TRACE_MESSAGE_EDITOR, nullptr},
};

}  // namespace

HMENU MakeTraceMenuBar() {
  HMENU popup = CreatePopupMenu();
  for (const Entry& entry : kEntries) {
    AppendMenuW(popup, MF_STRING, static_cast<UINT_PTR>(entry.id), entry.text);
  }
  HMENU bar = CreateMenu();
  // With MF_POPUP the id argument carries the popup's handle; from here the bar owns the popup,
  // and destroying the bar destroys both.
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), L"&Trace");
  return bar;
}

bool IsTraceMenuCommand(int id) {
  return std::any_of(kEntries.begin(), kEntries.end(),
                     [id](const Entry& entry) { return entry.id == id; });
}

void UpdateTraceMenu(HMENU popup, const TraceController& controller) {
  for (const Entry& entry : kEntries) {
    // The null test must come first, as most entries have no condition to call. With no database
    // loaded, HasDatabase gives false and "Unload Database" is greyed.
    const bool enabled = entry.enabled == nullptr || entry.enabled(controller);
    const UINT state = enabled ? static_cast<UINT>(MF_ENABLED) : static_cast<UINT>(MF_GRAYED);
    // Looked up by command id, not position: a popup without these ids, such as the window's
    // system menu, stays unchanged.
    EnableMenuItem(popup, static_cast<UINT>(entry.id), static_cast<UINT>(MF_BYCOMMAND) | state);
  }
}

}  // namespace tarvik::win32
