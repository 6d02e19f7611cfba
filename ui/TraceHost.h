// What the trace controller asks of the host: the trace window, file names and
// messages. Implemented by each host beside its main window (Win32, Qt) and by
// tests in memory. Every call comes on the dialog's thread and may be modal
// (a file dialog, a message box) while the host keeps serving the window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvik {

class TraceController;

// One entry of a file dialog's type list: "Candump log", {L"log"}. The host
// shows the patterns after the description in its own way: "Candump log
// (*.log)".
struct TraceFileType {
  std::wstring description;
  // Without the dot; several for an entry that gathers the others, none for
  // every file.
  std::vector<std::wstring> extensions;
};

// The record dialog's "Split at" fields as typed: megabytes and minutes
// (ui/RecordSplit.h reads them); empty: no limit.
struct RecordSplit {
  std::wstring megabytes;
  std::wstring minutes;
  friend bool operator==(const RecordSplit&, const RecordSplit&) = default;
};

class TraceHost {
public:
  TraceHost() = default;
  TraceHost(const TraceHost&) = delete;
  TraceHost& operator=(const TraceHost&) = delete;
  virtual ~TraceHost() = default;

  // The controller the trace window shows; until it is given, or after null,
  // the host opens no trace window. Hosts that keep none ignore it.
  virtual void SetController(TraceController* /*controller*/) {}

  // Opens the trace window, or raises it when it is open. The window then
  // polls the controller on a timer of its own (about 30 a second).
  virtual void ShowTraceWindow() = 0;
  // Opens the message editor window, or raises it; a host without one
  // ignores it.
  virtual void ShowMessageEditor() {}
  // Opens the signal plot window, or raises it; a host without one ignores
  // it.
  virtual void ShowPlotWindow() {}
  // A file name to write (with an overwrite question where the platform has
  // one) or to read, starting in `folder`; the extension typed or chosen from
  // `types` is the caller's business. Nothing when the user cancels. The save
  // dialog comes up with `name` in its name field.
  virtual std::optional<std::filesystem::path> AskSaveFile(const std::wstring& title,
                                                           const std::vector<TraceFileType>& types,
                                                           const std::filesystem::path& folder,
                                                           const std::wstring& name) = 0;
  // The record dialog: AskSaveFile with the "Split at" fields, filled from
  // `split` when it opens and left in it when a file is chosen. A host
  // without the fields asks as AskSaveFile does and leaves `split` alone.
  virtual std::optional<std::filesystem::path> AskRecordFile(
      const std::wstring& title, const std::vector<TraceFileType>& types,
      const std::filesystem::path& folder, const std::wstring& name, RecordSplit& /*split*/) {
    return AskSaveFile(title, types, folder, name);
  }
  virtual std::optional<std::filesystem::path> AskOpenFile(const std::wstring& title,
                                                           const std::vector<TraceFileType>& types,
                                                           const std::filesystem::path& folder) = 0;
  // A modal message box owned by the trace window if it is open, else by the
  // main window; `error` chooses the error icon over the information icon.
  virtual void ShowMessage(const std::wstring& text, const std::wstring& caption, bool error) = 0;
};

}  // namespace tarvik
