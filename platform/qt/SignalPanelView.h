// The by-identifier view's signal panel: the signals of the selected row's
// message in a small table, a changed value on the same highlight as a changed
// byte. The texts are the controller's panel model's (the Windows window
// shows the same); this only moves them into the cells, changing a cell only
// when its text or mark changed.
#pragma once

#include <QWidget>

#include <cstddef>
#include <optional>

class QLabel;
class QTableWidget;

namespace tarvik {
class TraceController;
}

namespace tarvik::qt {

class SignalPanelView final : public QWidget {
public:
  SignalPanelView(TraceController& controller, QWidget* parent);

  // The by-identifier view's current row now (nothing: none): selects it
  // and shows what the panel has.
  void Sync(std::optional<std::size_t> idRow);

  [[nodiscard]] QTableWidget* Table() const { return table_; }
  [[nodiscard]] QLabel* Title() const { return title_; }

private:
  TraceController& controller_;
  QLabel* title_ = nullptr;
  QTableWidget* table_ = nullptr;
};

}  // namespace tarvik::qt
