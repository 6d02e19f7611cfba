/*
 * Keeps the decoded columns of two list views in step with the trace controller's database, and
 * supplies their cells. Sync compares the database with the one seen at its last call: whether
 * there is one decides if columns are inserted or deleted, and a changed pointer gives the return
 * value. CellText takes column numbers from each list's own count upward as decoded ones, so it
 * relies on Sync having inserted them at exactly those positions.
 */
#include "platform/win32/Win32DecodedColumns.h"

#include <commctrl.h>

#include <array>

#include "platform/win32/WideText.h"
#include "trace/IdView.h"
#include "trace/TraceView.h"
#include "ui/TraceController.h"

namespace tarvik::win32 {
namespace {

using Column = TraceController::DecodedColumn;

// Widths in characters: a message name, and the signals, which say the most.
constexpr std::array<int, TraceController::kDecodedColumnCount> kWidths{14, 80};

void Insert(HWND list, int at, Column column, int charWidth) {
  std::array<wchar_t, 16> title{};
  const char* text = TraceController::DecodedColumnTitle(column);
  // Each byte is widened on its own, which suits ASCII titles only. The bound keeps the last of
  // the 16 elements zero, so a longer title is cut at 15 characters.
  for (std::size_t i = 0; text[i] != '\0' && i + 1 < title.size(); ++i) {
    title[i] = static_cast<wchar_t>(text[i]);
  }
  LVCOLUMNW entry{};
  entry.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
  entry.pszText = title.data();
  entry.cx = (kWidths[static_cast<std::size_t>(column)] + 1) * charWidth;
  entry.iSubItem = at;
  ListView_InsertColumn(list, at, &entry);
}

}  // namespace

bool DecodedColumns::Sync(HWND rows, HWND ids, const TraceController& controller, int charWidth) {
  const signals::Database* database = controller.Database();
  const bool show = database != nullptr;
  if (show != shown_) {
    shown_ = show;
    constexpr int kRowsOwn = trace::kTraceColumnCount;
    constexpr int kIdsOwn = trace::kIdColumnCount;
    if (show) {
      Insert(rows, kRowsOwn, Column::Message, charWidth);
      Insert(rows, kRowsOwn + 1, Column::Signals, charWidth);
      Insert(ids, kIdsOwn, Column::Message, charWidth);
    } else {
      // The right-hand column goes first; deleting kRowsOwn first would shift the other one down
      // to its index.
      ListView_DeleteColumn(rows, kRowsOwn + 1);
      ListView_DeleteColumn(rows, kRowsOwn);
      ListView_DeleteColumn(ids, kIdsOwn);
    }
  }
  const bool changed = database != database_;
  database_ = database;
  return changed;
}

bool DecodedColumns::CellText(TraceController& controller, bool byId, std::size_t row, int column,
                              std::wstring& text) {
  if (byId) {
    if (column < trace::kIdColumnCount) {
      return false;
    }
    // A column beyond the decoded one gives empty text but still counts as answered.
    WidenUtf8(column == trace::kIdColumnCount ? controller.IdMessageName(row) : std::string(),
              text);
    return true;
  }
  if (column < trace::kTraceColumnCount) {
    return false;
  }
  const int decoded = column - trace::kTraceColumnCount;
  WidenUtf8(decoded < TraceController::kDecodedColumnCount
                ? controller.DecodedText(row, static_cast<Column>(decoded))
                : std::string(),
            text);
  return true;
}

}  // namespace tarvik::win32
