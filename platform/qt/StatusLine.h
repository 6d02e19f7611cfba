// The trace window's status line: one line of text that changes at every
// poll (the frame count, the rate, the load). A QLabel lays its text out
// anew at every change and asks the window's layout to run again; this line
// keeps one height whatever it shows, so a new text is only a repaint of
// itself, drawn as a run of glyphs.
#pragma once

#include <QString>
#include <QWidget>

#include <string>

#include "platform/qt/GlyphText.h"

namespace tarvik::qt {

class StatusLine final : public QWidget {
public:
  explicit StatusLine(QWidget* parent = nullptr);

  void setText(const QString& text);
  [[nodiscard]] QString text() const { return text_; }

  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  QString text_;
  std::string ascii_;
  GlyphText glyphs_;
};

}  // namespace tarvik::qt
