// The trace's host side on Qt: the trace window (made on first use, owned by
// the main window so that the main window's modal run serves it), the file
// dialogs of "Record to File..." and "Replay File...", and message boxes.
//
// Destroy it before the trace controller: the window polls the controller
// while it is open. The main window's end closes the trace window.
#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/qt/MessageEditorWindow.h"
#include "platform/qt/PlotWindow.h"
#include "platform/qt/TraceWindow.h"
#include "ui/TraceHost.h"

class QString;
class QWidget;

namespace tarvik {
class TraceController;
}

namespace tarvik::qt {

class QtDialog;

// A path as Qt's text and back, by UTF-8 whatever the locale.
QString PathToQString(const std::filesystem::path& path);
std::filesystem::path PathFromQString(const QString& text);

class QtTraceHost final : public TraceHost {
public:
  explicit QtTraceHost(QtDialog& mainWindow);
  ~QtTraceHost() override;

  // Until this is called, ShowTraceWindow does nothing.
  void SetController(TraceController* controller) override { controller_ = controller; }
  // The window, once it has been opened.
  [[nodiscard]] TraceWindow* Window() const { return window_.data(); }

  void ShowTraceWindow() override;
  void ShowMessageEditor() override;
  // The message editor, once it has been opened.
  [[nodiscard]] MessageEditorWindow* Editor() const { return editor_.data(); }
  void ShowPlotWindow() override;
  // The plot window, once it has been opened.
  [[nodiscard]] PlotWindow* Plot() const { return plot_.data(); }
  std::optional<std::filesystem::path> AskSaveFile(const std::wstring& title,
                                                   const std::vector<TraceFileType>& types,
                                                   const std::filesystem::path& folder,
                                                   const std::wstring& name) override;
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
  [[nodiscard]] QWidget* BoxOwner() const;
  std::optional<std::filesystem::path> AskFile(bool save, const std::wstring& title,
                                               const std::vector<TraceFileType>& types,
                                               const std::filesystem::path& folder,
                                               const std::wstring& name, RecordSplit* split);

  QtDialog& main_;
  TraceController* controller_ = nullptr;
  QPointer<TraceWindow> window_;
  QPointer<MessageEditorWindow> editor_;
  QPointer<PlotWindow> plot_;
  QMetaObject::Connection ended_;
  // Looks at the recording while the trace window is closed (its own poll
  // does while it is open).
  QTimer recordingCheck_;
};

}  // namespace tarvik::qt
