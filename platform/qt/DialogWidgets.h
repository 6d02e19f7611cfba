// Widgets that look and behave as the Windows dialog manager's controls, so
// the Qt window answers the keyboard and the mouse as the Win32 one does.
#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

namespace tarvik::qt {

// A push button of a dialog without a default button: Enter clicks the one
// that has the focus.
class DialogPushButton final : public QPushButton {
public:
  using QPushButton::QPushButton;

protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// A group box whose frame's top line runs through the middle of the title,
// which sits on it near the left.
class DialogGroupBox final : public QGroupBox {
public:
  using QGroupBox::QGroupBox;

protected:
  void paintEvent(QPaintEvent* event) override;
};

// A check box that takes clicks on the whole of its rectangle, not only on
// its mark and text.
class DialogCheckBox final : public QCheckBox {
public:
  using QCheckBox::QCheckBox;

protected:
  [[nodiscard]] bool hitButton(const QPoint& pos) const override;
};

// An automatic radio button: a click anywhere on it checks it and unchecks the
// others of its group; a click on the checked one leaves it checked (and
// still clicks).
class AutoRadioButton final : public QRadioButton {
public:
  using QRadioButton::QRadioButton;

protected:
  [[nodiscard]] bool hitButton(const QPoint& pos) const override;
  void nextCheckState() override;
};

}  // namespace tarvik::qt
