/*
 * Opens tool windows, file dialogs and message boxes over the Qt main window. The trace, editor
 * and plot windows are made on the first request as children of the main window and kept in
 * QPointers, which turn null when Qt deletes a window, so a later request makes a new one. The Ask
 * methods share AskFile, where an empty result means that no file was chosen. Until SetController
 * has run, the Show methods return at once and the recording timer's ticks do nothing.
 */
#include "platform/qt/QtTraceHost.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStringList>

#include <memory>

#include "platform/qt/QtDialog.h"
#include "platform/qt/TraceWindow.h"
#include "res/TarvikResources.h"
#include "ui/RecordSplit.h"
#include "ui/TraceController.h"

namespace tarvik::qt {
namespace {

// "Candump log (*.log);;All supported files (*.log *.asc);;All files (*)"
QString NameFilters(const std::vector<TraceFileType>& types) {
  // Entries keep the order of types: AskFile uses a filter's index to find its type again.
  // Extensions come without the dot, so "log" and "asc" give "*.log *.asc".
  QStringList filters;
  for (const TraceFileType& type : types) {
    QStringList patterns;
    for (const std::wstring& extension : type.extensions) {
      patterns << QStringLiteral("*.") + QString::fromStdWString(extension);
    }
    // Without this, a type with no extensions would give empty parentheses instead of a pattern
    // that matches every name.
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

// A text of the split fields' table (the Win32 host's child template).
QString SplitText(int id) {
  // The macro turns each row of the shared control table into an id and text pair and drops the
  // other arguments, so the wording lives in one place.
  struct Control {
    int id;
    const char* text;
  };
#define TARVIK_QT_SPLIT_TEXT(kind, cls, id, text, x, y, w, h, style, ex) Control{id, text},
  static constexpr Control kControls[] = {TARVIK_SPLIT_CONTROLS(TARVIK_QT_SPLIT_TEXT)};
#undef TARVIK_QT_SPLIT_TEXT
  // The first entry with the id wins; an unknown id gives an empty text.
  for (const Control& control : kControls) {
    if (control.id == id) {
      return QString::fromUtf8(control.text);
    }
  }
  return {};
}

// Qt's own save dialog with a row of "Split at" fields under the type list;
// it does not close on fields it cannot take, and says why.
class RecordFileDialog final : public QFileDialog {
public:
  RecordFileDialog(QWidget* owner, const QString& title, const QString& folder,
                   const QString& filters, const RecordSplit& split)
      : QFileDialog(owner, title, folder, filters) {
    // Has to come before layout() is used below: Qt builds the widgets and grid that take the
    // extra row only when its own dialog is in use.
    setOption(QFileDialog::DontUseNativeDialog);
    auto* label = new QLabel(SplitText(IDC_SPLIT_LABEL), this);
    size_ = new QLineEdit(QString::fromStdWString(split.megabytes), this);
    size_->setObjectName(QStringLiteral("splitSize"));
    time_ = new QLineEdit(QString::fromStdWString(split.minutes), this);
    time_->setObjectName(QStringLiteral("splitTime"));
    label->setBuddy(size_);
    auto* fields = new QWidget(this);
    auto* row = new QHBoxLayout(fields);
    row->setContentsMargins(0, 0, 0, 0);
    // Room for eight characters plus 12 pixels of margin. This sets only the visible width; longer
    // text can still be typed and is judged in accept().
    const int width = size_->fontMetrics().horizontalAdvance(QStringLiteral("000000.0")) + 12;
    for (QLineEdit* edit : {size_, time_}) {
      edit->setFixedWidth(width);
      edit->setAlignment(Qt::AlignRight);
    }
    row->addWidget(size_);
    row->addWidget(new QLabel(SplitText(IDC_SPLIT_SIZE_UNIT), fields));
    row->addSpacing(8);
    row->addWidget(time_);
    row->addWidget(new QLabel(SplitText(IDC_SPLIT_TIME_UNIT), fields));
    row->addSpacing(8);
    row->addWidget(new QLabel(SplitText(IDC_SPLIT_HINT), fields));
    row->addStretch(1);
    // Qt's own dialog lays itself out on a grid: label column, field column.
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
      // Read once, before anything is added: the first addWidget makes the grid grow, so asking
      // again would put the fields one row below their label.
      const int at = grid->rowCount();
      grid->addWidget(label, at, 0);
      grid->addWidget(fields, at, 1);
    } else if (layout() != nullptr) {
      layout()->addWidget(label);
      layout()->addWidget(fields);
    }
  }

  [[nodiscard]] RecordSplit Fields() const {
    // The raw text, unchecked. AskFile reads it only after accept() has let the fields pass.
    return {size_->text().toStdWString(), time_->text().toStdWString()};
  }

  // Checks the split fields before the file name. Returning without the base call keeps the dialog
  // open with everything typed so far; the base call then applies Qt's own checks on the name.
  void accept() override {
    const RecordSplit fields = Fields();
    const std::wstring error = RecordSplitError(fields);
    if (!error.empty()) {
      QMessageBox box(QMessageBox::Warning, windowTitle(), QString::fromStdWString(error),
                      QMessageBox::Ok, this);
      box.setObjectName(QStringLiteral("splitBox"));
      box.exec();
      // The error text does not say which field it means, so the size is tested again: if it
      // parses, the time must be at fault. With both wrong, the size gets the focus first.
      QLineEdit* wrong = SplitFieldNumber(fields.megabytes) ? time_ : size_;
      wrong->setFocus();
      wrong->selectAll();
      return;
    }
    QFileDialog::accept();
  }

private:
  QLineEdit* size_ = nullptr;
  QLineEdit* time_ = nullptr;
};

}  // namespace

// Through UTF-8: the library's own conversion to a wide string goes by the
// C++ locale ("C") and throws on a name outside ASCII.
QString PathToQString(const std::filesystem::path& path) {
  // u8string() is UTF-8 on every platform. The size is passed in bytes, not characters.
  const std::u8string utf8 = path.u8string();
  return QString::fromUtf8(reinterpret_cast<const char*>(utf8.data()),
                           static_cast<qsizetype>(utf8.size()));
}

std::filesystem::path PathFromQString(const QString& text) {
  // The char8_t string is what tells the path that the bytes are UTF-8; plain char would be read
  // in the platform's native encoding. The named buffer keeps both iterators on the same data.
  const QByteArray utf8 = text.toUtf8();
  return {std::u8string(utf8.begin(), utf8.end())};
}

QtTraceHost::QtTraceHost(QtDialog& mainWindow) : main_(mainWindow) {
  // The main window's end takes the trace window with it.
  ended_ = QObject::connect(&main_, &QDialog::finished, &main_, [this] {
    // Each pointer is tested because its window may never have been opened or may already be
    // deleted.
    if (window_) {
      window_->close();
    }
    if (editor_) {
      editor_->close();
    }
    if (plot_) {
      plot_->close();
    }
  });
  // Twice a second. The timer is a member, so its connection, which captures this, ends with the
  // host.
  recordingCheck_.setInterval(500);
  QObject::connect(&recordingCheck_, &QTimer::timeout, [this] {
    // A minimized window still counts as visible in Qt, so its own poll stays in charge then.
    if (controller_ != nullptr && !main_.Ended() && (!window_ || !window_->isVisible())) {
      controller_->CheckRecording();
    }
  });
  recordingCheck_.start();
}

// Disconnects first, since the main window can outlive the host and the lambda uses this. The
// windows work on the controller, so they are deleted here rather than left to their parent; those
// the parent has already deleted read as null, and deleting null does nothing.
QtTraceHost::~QtTraceHost() {
  QObject::disconnect(ended_);
  delete editor_.data();
  delete window_.data();
  delete plot_.data();
}

void QtTraceHost::ShowMessageEditor() {
  // After the main window's modal run has ended, no event loop would serve a new window.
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
  // show() does nothing for a window that is already visible but covered, so it is also raised and
  // given the focus.
  window_->raise();
  window_->activateWindow();
}

// Owned by the main window, as the trace window is: its modal run serves
// the plot, and the plot goes when it goes.
void QtTraceHost::ShowPlotWindow() {
  if (controller_ == nullptr || main_.Ended()) {
    return;
  }
  if (!plot_) {
    plot_ = new PlotWindow(*controller_, &main_);
  }
  plot_->setWindowState(plot_->windowState() & ~Qt::WindowMinimized);
  plot_->show();
  plot_->raise();
  plot_->activateWindow();
}

// Boxes belong to the trace window while it is visible, so that they open above it and not behind
// it.
QWidget* QtTraceHost::BoxOwner() const {
  if (window_ && window_->isVisible()) {
    return window_.data();
  }
  return &main_;
}

// A non-null split selects the dialog with the split fields and works both ways: it fills them at
// the start and takes their text back only when a file was accepted.
std::optional<std::filesystem::path> QtTraceHost::AskFile(bool save, const std::wstring& title,
                                                          const std::vector<TraceFileType>& types,
                                                          const std::filesystem::path& folder,
                                                          const std::wstring& name,
                                                          RecordSplit* split) {
  std::unique_ptr<QFileDialog> made;
  RecordFileDialog* record = nullptr;
  if (split != nullptr) {
    made = std::make_unique<RecordFileDialog>(BoxOwner(), QString::fromStdWString(title),
                                              PathToQString(folder), NameFilters(types), *split);
    // Does not own the dialog. It stays null for the plain one, which later decides whether split
    // is written.
    record = static_cast<RecordFileDialog*>(made.get());
  } else {
    made = std::make_unique<QFileDialog>(BoxOwner(), QString::fromStdWString(title),
                                         PathToQString(folder), NameFilters(types));
  }
  QFileDialog& dialog = *made;
  dialog.setObjectName(save ? QStringLiteral("recordDialog") : QStringLiteral("replayDialog"));
  // Qt's own dialog: the same everywhere, and reachable by the tests.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (save && !types.empty()) {
    // A name typed without an extension gets the one of the type chosen.
    dialog.setDefaultSuffix(DefaultSuffix(types.front()));
    // Splitting at the separator NameFilters joins with gives a list parallel to types, provided
    // that no description contains ";;". Choosing the second filter gives index 1 and so the
    // suffix of types[1]; an unknown filter gives -1 and leaves the suffix alone. Holding types by
    // reference works because the dialog does not outlive this call.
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
  // On cancel, split keeps its old value. The second test guards the front() call below.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return std::nullopt;
  }
  if (record != nullptr) {
    *split = record->Fields();
  }
  return PathFromQString(dialog.selectedFiles().front());
}

std::optional<std::filesystem::path> QtTraceHost::AskSaveFile(
    const std::wstring& title, const std::vector<TraceFileType>& types,
    const std::filesystem::path& folder, const std::wstring& name) {
  return AskFile(true, title, types, folder, name, nullptr);
}

std::optional<std::filesystem::path> QtTraceHost::AskRecordFile(
    const std::wstring& title, const std::vector<TraceFileType>& types,
    const std::filesystem::path& folder, const std::wstring& name, RecordSplit& split) {
  return AskFile(true, title, types, folder, name, &split);
}

std::optional<std::filesystem::path> QtTraceHost::AskOpenFile(
    const std::wstring& title, const std::vector<TraceFileType>& types,
    const std::filesystem::path& folder) {
  return AskFile(false, title, types, folder, {}, nullptr);
}

// Blocks until the box is closed, but exec() runs an event loop, so the recording timer keeps
// ticking meanwhile.
void QtTraceHost::ShowMessage(const std::wstring& text, const std::wstring& caption, bool error) {
  QMessageBox box(error ? QMessageBox::Critical : QMessageBox::Information,
                  QString::fromStdWString(caption), QString::fromStdWString(text), QMessageBox::Ok,
                  BoxOwner());
  box.setObjectName(QStringLiteral("traceBox"));
  box.exec();
}

}  // namespace tarvik::qt
