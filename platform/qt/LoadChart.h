// The trace window's strip chart: bus load in percent over the last minute,
// one bar a second, newest on the right, with its scale and a time axis. It
// paints the layout the trace's chart model gives for what it is given, and
// keeps no history of its own, so it shows exactly what the status line
// counts.
#pragma once

#include <QWidget>

#include <vector>

namespace tarvik::qt {

class LoadChart final : public QWidget {
public:
  explicit LoadChart(QWidget* parent = nullptr);

  // Oldest first, percent (values above 100 are drawn at the top).
  void SetValues(std::vector<double> values);
  [[nodiscard]] const std::vector<double>& Values() const { return values_; }

  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  std::vector<double> values_;
};

}  // namespace tarvik::qt
