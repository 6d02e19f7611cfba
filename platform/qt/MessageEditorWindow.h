// The message editor on Qt widgets: the database's messages to add to the
// transmit list, the list with Save and Load, and for the entry picked its
// signals (a value field each, a choice list where the signal has a value
// table, unit and range beside it), its schedule and slot, the frame's bytes
// as they are typed, and Send Once / Start / Stop.
//
// Everything comes from the editor model (ui/MessageEditor.h) on the GUI
// thread, which is the dialog's; a timer looks at what is sending and at the
// database in use. Closing the window stops what it sends.
#pragma once

#include <QRect>
#include <QWidget>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;

namespace tarvik {
class MessageEditor;
class TraceController;
}  // namespace tarvik

namespace tarvik::qt {

class MessageEditorWindow final : public QWidget {
public:
  static constexpr int kRefreshMs = 250;

  MessageEditorWindow(TraceController& controller, QWidget* owner);
  ~MessageEditorWindow() override;
  MessageEditorWindow(const MessageEditorWindow&) = delete;
  MessageEditorWindow& operator=(const MessageEditorWindow&) = delete;

  // What the Save and Load buttons do after their file dialog.
  void SaveTo(const std::string& file);
  void LoadFrom(const std::string& file);
  // The timer's work: messages of a new database, what is sending.
  void Refresh();

protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void BuildControls();
  [[nodiscard]] std::optional<std::size_t> Current() const;
  void FillMessages();
  // The list's lines; with `rebuild` (or another entry picked) the value
  // fields too.
  void FillList(bool rebuild = false);
  // The value fields, schedule and bytes of the entry picked.
  void ShowEntry();
  // Its schedule, title and bytes, the fields left as they are.
  void SyncEntry();
  void ShowBytes();
  void ShowResult(const std::string& error);
  void UpdateButtons();
  void ApplySchedule();

  TraceController& controller_;
  MessageEditor& editor_;
  const void* shownDatabase_ = nullptr;

  QComboBox* messages_ = nullptr;
  QPushButton* add_ = nullptr;
  QListWidget* list_ = nullptr;
  QPushButton* remove_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* load_ = nullptr;
  QLabel* title_ = nullptr;
  QTableWidget* signals_ = nullptr;
  QCheckBox* periodic_ = nullptr;
  QSpinBox* period_ = nullptr;
  QSpinBox* slot_ = nullptr;
  QLabel* bytes_ = nullptr;
  QPushButton* sendOnce_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* stop_ = nullptr;
  QLabel* result_ = nullptr;
  QTimer* timer_ = nullptr;
  // The outer rectangle asked from the settings, until the window is framed.
  std::optional<QRect> pendingPlace_;
  bool filling_ = false;
};

}  // namespace tarvik::qt
