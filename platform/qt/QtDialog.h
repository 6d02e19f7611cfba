// The window layer on Qt widgets: dialog template 101 built from
// res/TarvikResources.h, and its events handed to the dialog's dispatch as the
// four messages the core knows (init, show, close, command).
//
// The controls and the menu are made by TemplateBuilder.h (which names them
// for tests), the Windows-look widgets are in DialogWidgets.h, and calls from
// other threads and the error boxes go through GuiThreadCalls.h.
//
// Behaviour kept from the Windows dialog manager:
//  - no default push button: Enter on a focused push button clicks it, Enter
//    elsewhere is the IDOK command and Escape the IDCANCEL command, neither of
//    which closes the window;
//  - automatic radio buttons: a click checks the button and unchecks the others
//    of its template group before the command arrives, also when the button was
//    checked already; the program's own SetCheck touches only that button;
//  - the close box is WM_CLOSE; the window closes only through EndDialog;
//  - a drop-down list starts without a selection, also after entries are added.
//
// Threads: a Window call from another thread waits for the GUI thread to
// carry it out; once the modal run has returned (the window is gone), such
// calls do nothing and boxes no longer open. WaitDispatching serves those calls and posted tasks
// but no user input to the window (input to open error boxes still works): no handler runs inside
// another, and a close request that comes meanwhile is carried out afterwards.
#pragma once

#include <QDialog>
#include <QPoint>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/qt/GuiThreadCalls.h"
#include "ui/Window.h"

class QCloseEvent;
class QKeyEvent;
class QShowEvent;
class QTimer;
class QHideEvent;
class QWidget;

namespace tarvik::qt {

class QtDialog final : public QDialog, public Window {
public:
  // The dialog's message handler: true when handled, with the result.
  using Dispatch = std::function<bool(std::uint32_t message, std::uintptr_t wParam,
                                      std::intptr_t lParam, std::intptr_t& result)>;

  explicit QtDialog(QWidget* owner = nullptr);
  ~QtDialog() override;
  QtDialog(const QtDialog&) = delete;
  QtDialog& operator=(const QtDialog&) = delete;

  void SetDispatch(Dispatch dispatch);
  // WM_INITDIALOG, then the modal run (the first show brings WM_SHOWWINDOW)
  // until EndDialog; returns EndDialog's result.
  int RunModal();
  [[nodiscard]] bool Ended() const { return ended_; }

  // The control with this id (nullptr if the template has none).
  [[nodiscard]] QWidget* Control(int id) const;
  // The area below the menu bar that holds the controls.
  [[nodiscard]] QWidget* Client() const { return client_; }

  // ---- Window ----
  void SetTitle(const std::wstring& text) override;
  std::wstring GetItemText(int id, int limit) override;
  void SetItemText(int id, const std::wstring& text) override;
  bool IsChecked(int id) override;
  void SetCheck(int id, bool checked) override;
  void AddListEntry(int id, const std::wstring& text) override;
  int GetListSelection(int id) override;
  void SetListSelection(int id, int index) override;
  void SetFocus(int id) override;
  void SetIcons() override;
  WindowRect GetWindowRect() override;
  void MoveWindow(std::int32_t left, std::int32_t top) override;
  void Minimize() override;
  bool IsMinimized() override;
  void ShowErrorBox(const std::wstring& text, const std::wstring& caption) override;
  void DismissBoxes() override;
  void PostClose() override;
  void EndDialog(int result) override;
  void Post(std::function<void()> task) override;
  void WaitDispatching(const std::function<bool()>& done) override;

  // Sends a message to the dispatch as the window does (tests use it for
  // messages no widget event makes).
  bool SendMessageToDispatch(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

public:
  // Escape and the close box do not end this dialog.
  void reject() override;

private:
  void Command(int id, std::uint32_t notification);
  [[nodiscard]] QWidget* Require(int id) const;
  void CallOnGui(const std::function<void()>& call) { gui_.Call(call); }
  void FinishIfEnded();
  void ApplyPendingPlacement();

  Dispatch dispatch_;
  QWidget* client_ = nullptr;
  std::map<int, QWidget*> controls_;

  // GUI thread only.
  int dispatchDepth_ = 0;
  int waitDepth_ = 0;
  bool endRequested_ = false;
  int endResult_ = 0;
  bool closeDeferred_ = false;
  std::optional<QPoint> pendingFramePosition_;
  bool pendingMinimize_ = false;
  int placementTries_ = 0;
  QTimer* placementTimer_ = nullptr;
  std::atomic<bool> ended_{false};

  GuiThreadCalls gui_{this};
};

}  // namespace tarvik::qt
