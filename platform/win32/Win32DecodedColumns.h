// The trace window's decoded columns: "Message" and "Signals" after the
// chronological list's own columns, "Message" after the by-identifier list's.
// They are there only while a CAN database is loaded, so the window without
// one looks as it always did. Their cells come from the trace controller as
// the virtual lists ask for them: only the rows in sight are ever decoded.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace tarvik {
class TraceController;
}
namespace tarvik::signals {
struct Database;
}

namespace tarvik::win32 {

class DecodedColumns {
public:
  // Adds the columns once the controller has a database and takes them away
  // once it has none (column widths in characters of `charWidth` pixels).
  // True when the database is another than at the last call: the rows are
  // to be drawn anew. (One loaded in place of another may sit where the old
  // one sat: after a load, draw them anew whatever this says.)
  bool Sync(HWND rows, HWND ids, const TraceController& controller, int charWidth);
  [[nodiscard]] bool Shown() const { return shown_; }
  // The text of `column` of a row when it is a decoded column (true), the
  // UTF-8 of the database widened; false for the list's own columns.
  static bool CellText(TraceController& controller, bool byId, std::size_t row, int column,
                       std::wstring& text);

private:
  bool shown_ = false;
  const signals::Database* database_ = nullptr;
};

}  // namespace tarvik::win32
