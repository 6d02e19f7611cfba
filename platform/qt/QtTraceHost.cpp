#include "platform/qt/QtTraceHost.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

#include "platform/qt/QtDialog.h"
#include "platform/qt/TraceWindow.h"
#include "ui/TraceController.h"

namespace tarvik::qt {
namespace {

// "Candump log (*.log);;All supported files (*.log *.asc);;All files (*)"
QString NameFilters(const std::vector<TraceFileType>& types) {
  QStringList filters;
  for (const TraceFileType& type : types) {
    QStringList patterns;
    for (const std::wstring& extension : type.extensions) {
      patterns << QStringLiteral("*.") + QString::fromStdWString(extension);
    }
    if (patterns.isEmpty()) {
      patterns << QStringLiteral("*");
    }
    filters << QStringLiteral("%1 (%2)").arg(QString::fromStdWString(type.description),
                                             patterns.join(QLatin1Char(' ')));
  }
  return filters.join(QStringLiteral(";;"));
}

// The extension a name typed without one gets: the type's first, if any.
QString DefaultSuffix(const TraceFileType& type) {
  return type.extensions.empty() ? QString() : QString::fromStdWString(type.extensions.front());
}

}  // namespace

// Through UTF-8: the library's own conversion to a wide string goes by the
// C++ locale ("C") and throws on a name outside ASCII.
QString PathToQString(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return QString::fromUtf8(reinterpret_cast<const char*>(utf8.data()),
                           static_cast<qsizetype>(utf8.size()));
}

std::filesystem::path PathFromQString(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return {std::u8string(utf8.begin(), utf8.end())};
}

QtTraceHost::QtTraceHost(QtDialog& mainWindow) : main_(mainWindow) {
  // The main window's end takes the trace window with it.
  ended_ = QObject::connect(&main_, &QDialog::finished, &main_, [this] {
    if (window_) {
      window_->close();
    }
    if (editor_) {
      editor_->close();
    }
  });
  recordingCheck_.setInterval(500);
  QObject::connect(&recordingCheck_, &QTimer::timeout, [this] {
    if (controller_ != nullptr && !main_.Ended() && (!window_ || !window_->isVisible())) {
      controller_->CheckRecording();
    }
  });
  recordingCheck_.start();
}

QtTraceHost::~QtTraceHost() {
  QObject::disconnect(ended_);
  delete editor_.data();
  delete window_.data();
}

void QtTraceHost::ShowMessageEditor() {
  if (controller_ == nullptr || main_.Ended()) {
    return;
  }
  if (!editor_) {
    editor_ = new MessageEditorWindow(*controller_, &main_);
  }
  editor_->setWindowState(editor_->windowState() & ~Qt::WindowMinimized);
  editor_->show();
  editor_->raise();
  editor_->activateWindow();
}

void QtTraceHost::ShowTraceWindow() {
  if (controller_ == nullptr || main_.Ended()) {
    return;
  }
  if (!window_) {
    window_ = new TraceWindow(*controller_, &main_);
  }
  // Minimized, show() alone leaves it in the task bar: the menu entry brings
  // it back as it was before (maximized stays maximized).
  window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

QWidget* QtTraceHost::BoxOwner() const {
  if (window_ && window_->isVisible()) {
    return window_.data();
  }
  return &main_;
}

std::optional<std::filesystem::path> QtTraceHost::AskFile(bool save, const std::wstring& title,
                                                          const std::vector<TraceFileType>& types,
                                                          const std::filesystem::path& folder,
                                                          const std::wstring& name) {
  QFileDialog dialog(BoxOwner(), QString::fromStdWString(title), PathToQString(folder),
                     NameFilters(types));
  dialog.setObjectName(save ? QStringLiteral("recordDialog") : QStringLiteral("replayDialog"));
  // Qt's own dialog: the same everywhere, and reachable by the tests.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (save && !types.empty()) {
    // A name typed without an extension gets the one of the type chosen.
    dialog.setDefaultSuffix(DefaultSuffix(types.front()));
    const QStringList filters = NameFilters(types).split(QStringLiteral(";;"));
    QObject::connect(
        &dialog, &QFileDialog::filterSelected, &dialog,
        [&dialog, &types, filters](const QString& filter) {
          const auto at = filters.indexOf(filter);
          if (at >= 0 && static_cast<std::size_t>(at) < types.size()) {
            dialog.setDefaultSuffix(DefaultSuffix(types[static_cast<std::size_t>(at)]));
          }
        });
  }
  if (!name.empty()) {
    dialog.selectFile(QString::fromStdWString(name));
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return std::nullopt;
  }
  return PathFromQString(dialog.selectedFiles().front());
}

std::optional<std::filesystem::path> QtTraceHost::AskSaveFile(
    const std::wstring& title, const std::vector<TraceFileType>& types,
    const std::filesystem::path& folder, const std::wstring& name) {
  return AskFile(true, title, types, folder, name);
}

std::optional<std::filesystem::path> QtTraceHost::AskOpenFile(
    const std::wstring& title, const std::vector<TraceFileType>& types,
    const std::filesystem::path& folder) {
  return AskFile(false, title, types, folder, {});
}

void QtTraceHost::ShowMessage(const std::wstring& text, const std::wstring& caption, bool error) {
  QMessageBox box(error ? QMessageBox::Critical : QMessageBox::Information,
                  QString::fromStdWString(caption), QString::fromStdWString(text), QMessageBox::Ok,
                  BoxOwner());
  box.setObjectName(QStringLiteral("traceBox"));
  box.exec();
}

}  // namespace tarvik::qt
