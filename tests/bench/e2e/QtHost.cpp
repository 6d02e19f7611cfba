#include "e2e/QtHost.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "platform/qt/QtDialog.h"
#include "ui/Messages.h"

namespace tarvik::bench {
namespace {

// The offscreen platform says on every window that it cannot pass size hints
// on; the figures are easier to read without it.
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QStringLiteral("propagateSizeHints"))) {
    return;
  }
  std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
}

class QtHost final : public Host {
public:
  QtHost(int& argc, char** argv) {
    // No display is needed; a caller may still choose another platform.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    qInstallMessageHandler(QuietHandler);
    application_ = std::make_unique<QApplication>(argc, argv);
  }

  std::string Name() const override {
    return "Qt window (" + QApplication::platformName().toStdString() + ")";
  }

  Window& NewWindow() override {
    window_ = std::make_unique<qt::QtDialog>();
    return *window_;
  }

  void RunDialog(CDlgMain& dialog, const std::function<void()>& body) override {
    window_->SetDispatch([&dialog](std::uint32_t message, std::uintptr_t wParam,
                                   std::intptr_t lParam, std::intptr_t& result) {
      return dialog.ProcessWindowMessage(message, wParam, lParam, result);
    });
    // The body runs as the first task of the dialog's modal run, after the
    // window has been shown.
    QTimer::singleShot(0, window_.get(), [&body] { body(); });
    window_->RunModal();
  }

  void RunUntil(const std::function<bool()>& done, std::chrono::milliseconds poll) override {
    if (done()) {
      return;
    }
    QEventLoop loop;
    QTimer timer;
    timer.setInterval(static_cast<int>(poll.count()));
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
      if (done()) {
        loop.quit();
      }
    });
    timer.start();
    loop.exec();
  }

  void RunFor(std::chrono::nanoseconds duration) override {
    QEventLoop loop;
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(duration), &loop,
                       &QEventLoop::quit);
    loop.exec();
  }

  void Click(CDlgMain& /*dialog*/, int controlId) override {
    if (auto* button = qobject_cast<QAbstractButton*>(window_->Control(controlId))) {
      button->click();
    }
  }

  void CloseBox(CDlgMain& /*dialog*/) override { window_->SendMessageToDispatch(kWmClose, 0, 0); }

  void EndWindow() override { window_.reset(); }

private:
  std::unique_ptr<QApplication> application_;
  std::unique_ptr<qt::QtDialog> window_;
};

}  // namespace

std::unique_ptr<Host> MakeQtHost(int& argc, char** argv) {
  return std::make_unique<QtHost>(argc, argv);
}

}  // namespace tarvik::bench
