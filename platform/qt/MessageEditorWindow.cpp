/*
 * Shows the controller's transmit list and edits it: the list on the left, the chosen entry's
 * signals, schedule and bytes on the right. The editor object holds the entries; the widgets are a
 * view of them, and a list row is an index into the entries. User actions change the editor first,
 * then FillList brings the rows up to date and hands on to ShowEntry, which remakes the value
 * fields, or SyncEntry, which leaves them alone. While these write to widgets, `filling_` keeps
 * the change signals from being taken for user input. A timer picks up changes made elsewhere.
 */
#include "platform/qt/MessageEditorWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "platform/qt/KeptPlace.h"
#include "signals/Database.h"
#include "ui/MessageEditor.h"
#include "ui/TraceController.h"

namespace tarvik::qt {
namespace {

// The least a place read from the settings is made.
constexpr WindowSize kLeast{480, 260};
QString Utf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToUtf8(const QString& text) {
  return text.toUtf8().toStdString();
}

// Milliseconds; ApplySchedule puts this in place of 0 when an entry is periodic.
constexpr int kFirstPeriodMs = 100;

// Where the list saved or loaded last is.
QString ListFolder(const MessageEditor& editor) {
  // The u8string holds char8_t, which QString::fromUtf8 takes here as plain char; the text is
  // copied, so the local may go.
  const std::u8string folder = editor.ListFile().parent_path().u8string();
  return QString::fromUtf8(reinterpret_cast<const char*>(folder.data()),
                           static_cast<qsizetype>(folder.size()));
}

QString ListFilter() {
  return QStringLiteral("Transmit list (*.txt);;All files (*)");
}

}  // namespace

// The controls come first, since everything after fills them. The 860 by 460 size stands only
// where no place was saved; otherwise OpenAtPlace replaces it and `pendingPlace_` keeps the wanted
// rectangle until showEvent.
MessageEditorWindow::MessageEditorWindow(TraceController& controller, QWidget* owner)
    : QWidget(owner, Qt::Window), controller_(controller), editor_(controller.Editor()) {
  setObjectName(QStringLiteral("messageEditor"));
  setWindowTitle(QStringLiteral("Tarvik - Message Editor"));
  BuildControls();
  resize(860, 460);
  pendingPlace_ = OpenAtPlace(*this, editor_.Place(), kLeast);
  timer_ = new QTimer(this);
  timer_->setInterval(kRefreshMs);
  connect(timer_, &QTimer::timeout, this, [this] { Refresh(); });
  timer_->start();
  FillMessages();
  ShowResult(editor_.LoadLastList());
  FillList(true);
}

MessageEditorWindow::~MessageEditorWindow() = default;

void MessageEditorWindow::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);

  auto* top = new QHBoxLayout;
  auto* messageLabel = new QLabel(QStringLiteral("&Message:"), this);
  messages_ = new QComboBox(this);
  messages_->setObjectName(QStringLiteral("messages"));
  messages_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  messageLabel->setBuddy(messages_);
  add_ = new QPushButton(QStringLiteral("&Add to List"), this);
  add_->setObjectName(QStringLiteral("add"));
  top->addWidget(messageLabel);
  top->addWidget(messages_, 1);
  top->addWidget(add_);
  layout->addLayout(top);

  auto* splitter = new QSplitter(this);
  auto* left = new QWidget(splitter);
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  leftLayout->addWidget(new QLabel(QStringLiteral("Transmit list:"), left));
  list_ = new QListWidget(left);
  list_->setObjectName(QStringLiteral("list"));
  leftLayout->addWidget(list_, 1);
  auto* listButtons = new QHBoxLayout;
  remove_ = new QPushButton(QStringLiteral("&Remove"), left);
  remove_->setObjectName(QStringLiteral("remove"));
  save_ = new QPushButton(QStringLiteral("Sa&ve List..."), left);
  save_->setObjectName(QStringLiteral("save"));
  load_ = new QPushButton(QStringLiteral("L&oad List..."), left);
  load_->setObjectName(QStringLiteral("load"));
  listButtons->addWidget(remove_);
  listButtons->addWidget(save_);
  listButtons->addWidget(load_);
  leftLayout->addLayout(listButtons);

  auto* right = new QWidget(splitter);
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  title_ = new QLabel(right);
  title_->setObjectName(QStringLiteral("entryTitle"));
  rightLayout->addWidget(title_);
  signals_ = new QTableWidget(0, 4, right);
  signals_->setObjectName(QStringLiteral("signals"));
  signals_->setHorizontalHeaderLabels({QStringLiteral("Signal"), QStringLiteral("Value"),
                                       QStringLiteral("Unit"), QStringLiteral("Range")});
  signals_->verticalHeader()->hide();
  // Cells are not edited in place: values are typed into the widgets ShowEntry puts in column 1.
  signals_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  signals_->setSelectionMode(QAbstractItemView::NoSelection);
  signals_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  rightLayout->addWidget(signals_, 1);

  auto* schedule = new QHBoxLayout;
  periodic_ = new QCheckBox(QStringLiteral("&Periodic"), right);
  periodic_->setObjectName(QStringLiteral("periodic"));
  auto* periodLabel = new QLabel(QStringLiteral("Period/Delay [ms]:"), right);
  period_ = new QSpinBox(right);
  period_->setObjectName(QStringLiteral("period"));
  // 0 can be entered, as an entry that is not periodic may have it; ApplySchedule replaces it for
  // a periodic one.
  period_->setRange(0, static_cast<int>(kMaxEditorPeriodMs));
  periodLabel->setBuddy(period_);
  auto* slotLabel = new QLabel(QStringLiteral("S&lot:"), right);
  slot_ = new QSpinBox(right);
  slot_->setObjectName(QStringLiteral("slot"));
  slot_->setRange(kFirstEditorSlot, kLastEditorSlot);
  slotLabel->setBuddy(slot_);
  schedule->addWidget(periodic_);
  schedule->addWidget(periodLabel);
  schedule->addWidget(period_);
  schedule->addWidget(slotLabel);
  schedule->addWidget(slot_);
  schedule->addStretch();
  rightLayout->addLayout(schedule);

  auto* bytesRow = new QHBoxLayout;
  bytesRow->addWidget(new QLabel(QStringLiteral("Bytes:"), right));
  bytes_ = new QLabel(right);
  bytes_->setObjectName(QStringLiteral("bytes"));
  bytes_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  bytes_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  bytes_->setWordWrap(true);
  bytesRow->addWidget(bytes_, 1);
  rightLayout->addLayout(bytesRow);

  auto* sendRow = new QHBoxLayout;
  sendOnce_ = new QPushButton(QStringLiteral("Send &Once"), right);
  sendOnce_->setObjectName(QStringLiteral("sendOnce"));
  start_ = new QPushButton(QStringLiteral("&Start"), right);
  start_->setObjectName(QStringLiteral("start"));
  stop_ = new QPushButton(QStringLiteral("S&top"), right);
  stop_->setObjectName(QStringLiteral("stop"));
  sendRow->addWidget(sendOnce_);
  sendRow->addWidget(start_);
  sendRow->addWidget(stop_);
  sendRow->addStretch();
  rightLayout->addLayout(sendRow);
  result_ = new QLabel(right);
  result_->setObjectName(QStringLiteral("result"));
  result_->setStyleSheet(QStringLiteral("color: #b00000"));
  result_->setWordWrap(true);
  rightLayout->addWidget(result_);

  splitter->addWidget(left);
  splitter->addWidget(right);
  splitter->setStretchFactor(0, 2);
  splitter->setStretchFactor(1, 3);
  layout->addWidget(splitter, 1);

  connect(add_, &QPushButton::clicked, this, [this] {
    if (messages_->currentIndex() < 0) {
      return;
    }
    // The item's data is the bare message name; its visible text also carries the identifier and
    // would not do as a name.
    const std::size_t index = editor_.Add(ToUtf8(messages_->currentData().toString()));
    FillList(true);
    // The row exists only after FillList, so it is chosen last.
    list_->setCurrentRow(static_cast<int>(index));
  });
  connect(remove_, &QPushButton::clicked, this, [this] {
    if (const auto index = Current()) {
      editor_.Remove(*index);
      FillList(true);
    }
  });
  connect(save_, &QPushButton::clicked, this, [this] {
    QFileDialog dialog(this, QStringLiteral("Save Transmit List"), ListFolder(editor_),
                       ListFilter());
    dialog.setObjectName(QStringLiteral("saveListDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without an extension gets one: "bench" is saved as "bench.txt".
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
      SaveTo(ToUtf8(dialog.selectedFiles().front()));
    }
  });
  connect(load_, &QPushButton::clicked, this, [this] {
    QFileDialog dialog(this, QStringLiteral("Load Transmit List"), ListFolder(editor_),
                       ListFilter());
    dialog.setObjectName(QStringLiteral("loadListDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
      LoadFrom(ToUtf8(dialog.selectedFiles().front()));
    }
  });
  // Rows also change while FillList trims and refills the list; showing an entry then would read a
  // half-updated list.
  connect(list_, &QListWidget::currentRowChanged, this, [this] {
    if (!filling_) {
      ShowEntry();
    }
  });
  connect(periodic_, &QCheckBox::toggled, this, [this] { ApplySchedule(); });
  connect(period_, &QSpinBox::valueChanged, this, [this] { ApplySchedule(); });
  connect(slot_, &QSpinBox::valueChanged, this, [this](int slot) {
    const auto index = Current();
    if (filling_ || !index) {
      return;
    }
    const std::string error = editor_.SetSlot(*index, static_cast<std::uint8_t>(slot));
    ShowResult(error);
    // On refusal the field goes back to the slot the entry still has. The blocker keeps setValue
    // from running this handler again, which would replace the error text with the result of the
    // second call.
    if (!error.empty()) {
      const QSignalBlocker block(slot_);
      slot_->setValue(editor_.Entries()[*index].slot);
    }
    FillList();
  });
  connect(sendOnce_, &QPushButton::clicked, this, [this] {
    if (const auto index = Current()) {
      ShowResult(editor_.SendOnce(*index));
      FillList();
    }
  });
  connect(start_, &QPushButton::clicked, this, [this] {
    if (const auto index = Current()) {
      ShowResult(editor_.Start(*index));
      FillList();
    }
  });
  connect(stop_, &QPushButton::clicked, this, [this] {
    if (const auto index = Current()) {
      editor_.Stop(*index);
      // An empty text clears an error left by an earlier action.
      ShowResult({});
      FillList();
    }
  });
}

// Checked against the editor's count, not the list's: just after a removal the list still has the
// old number of rows until FillList runs. Callers get nullopt for an empty list or no chosen row
// and must test it before indexing the entries.
std::optional<std::size_t> MessageEditorWindow::Current() const {
  const int row = list_->currentRow();
  if (row < 0 || static_cast<std::size_t>(row) >= editor_.Count()) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(row);
}

void MessageEditorWindow::FillMessages() {
  const signals::Database* db = controller_.Database();
  // Kept for Refresh, which compares the pointer to notice another database. The combo box holds
  // copies of the names and does not point into the database.
  shownDatabase_ = db;
  messages_->clear();
  if (db != nullptr) {
    for (const signals::Message& message : db->messages) {
      QString id = QString::number(message.id, 16).toUpper();
      // Padded to the full width of the identifier kind: 0x1A shows as "01A", or as "0000001A" for
      // an extended one.
      id = id.rightJustified(message.extended ? 8 : 3, QLatin1Char('0'));
      messages_->addItem(Utf8(message.name) + QStringLiteral("  (") + id + QStringLiteral(")"),
                         Utf8(message.name));
    }
  }
  add_->setEnabled(messages_->count() > 0);
  messages_->setPlaceholderText(db == nullptr ? QStringLiteral("no database loaded") : QString());
}

void MessageEditorWindow::FillList(bool rebuild) {
  // Read before any row is removed, since removing rows can move the current one.
  const int row = list_->currentRow();
  filling_ = true;
  // Rows are dropped from the end whichever entry went, because the loop below rewrites the text
  // and font of every row left. takeItem hands over ownership, hence the delete.
  while (list_->count() > static_cast<int>(editor_.Count())) {
    delete list_->takeItem(list_->count() - 1);
  }
  for (std::size_t i = 0; i < editor_.Count(); ++i) {
    if (static_cast<int>(i) >= list_->count()) {
      list_->addItem(QString());
    }
    QListWidgetItem* item = list_->item(static_cast<int>(i));
    item->setText(Utf8(editor_.Describe(i)));
    QFont font = item->font();
    // Italic marks an entry the editor does not know, bold one that is running. Refresh reads the
    // bold back to see whether a row is out of date.
    font.setItalic(!editor_.Known(i));
    font.setBold(editor_.Running(i));
    item->setFont(font);
  }
  const int count = list_->count();
  // Keeps the row where it can. With row 2 of three removed, count is 2 and clamp gives 1; with no
  // row chosen before (-1), the first is taken; an empty list gets -1.
  list_->setCurrentRow(count == 0 ? -1 : std::clamp(row, 0, count - 1));
  // Cleared before the calls below, because the flag is a plain bool that they set and clear
  // themselves.
  filling_ = false;
  // The value fields are made anew only for another entry, so that a field
  // being typed in keeps its place.
  if (rebuild || list_->currentRow() != row) {
    ShowEntry();
  } else {
    SyncEntry();
  }
}

// Refreshes what surrounds the value fields without remaking them, so it can run while the user
// types.
void MessageEditorWindow::SyncEntry() {
  const auto index = Current();
  if (!index) {
    return;
  }
  const TransmitEntry& entry = editor_.Entries()[*index];
  // Without the flag, setChecked would run ApplySchedule while the period field still shows the
  // previous entry's number, and store that number in this entry.
  filling_ = true;
  title_->setText(Utf8(editor_.Describe(*index)));
  periodic_->setChecked(entry.periodic);
  period_->setValue(static_cast<int>(entry.periodMs));
  slot_->setValue(entry.slot);
  filling_ = false;
  ShowBytes();
}

void MessageEditorWindow::ShowEntry() {
  const auto index = Current();
  filling_ = true;
  // Removing the rows also deletes the value widgets in them, and with these their connections.
  signals_->setRowCount(0);
  if (!index) {
    title_->setText(editor_.Count() == 0 ? QStringLiteral("Add a message to the list.")
                                         : QString());
    bytes_->clear();
    filling_ = false;
    UpdateButtons();
    return;
  }
  const std::vector<SignalField> fields = editor_.Fields(*index);
  signals_->setRowCount(static_cast<int>(fields.size()));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const SignalField& field = fields[i];
    const int row = static_cast<int>(i);
    QString name = Utf8(field.name);
    if (field.multiplexor) {
      name += QStringLiteral(" (multiplexor)");
    }
    signals_->setItem(row, 0, new QTableWidgetItem(name));
    signals_->setItem(row, 2, new QTableWidgetItem(Utf8(field.unit)));
    signals_->setItem(row, 3, new QTableWidgetItem(Utf8(field.range)));
    // Copied for the handler below, as `fields` is gone when the user types.
    const std::string signal = field.name;
    const auto changed = [this, signal](const QString& text) {
      // The entry is looked up at each edit rather than captured, because its index shifts when an
      // earlier entry is removed.
      const auto at = Current();
      if (filling_ || !at) {
        return;
      }
      editor_.SetValue(*at, signal, ToUtf8(text));
      // Only the bytes and buttons follow a keystroke; the field being typed in is not touched.
      ShowBytes();
    };
    if (field.choices.empty()) {
      auto* edit = new QLineEdit(Utf8(field.text));
      edit->setObjectName(QStringLiteral("value:") + Utf8(field.name));
      edit->setPlaceholderText(QStringLiteral("start value"));
      connect(edit, &QLineEdit::textChanged, this, changed);
      signals_->setCellWidget(row, 1, edit);
    } else {
      auto* choice = new QComboBox;
      choice->setObjectName(QStringLiteral("value:") + Utf8(field.name));
      choice->setEditable(true);
      // Typed text is a value for this entry, not a new choice, so Enter must not add it to the
      // list.
      choice->setInsertPolicy(QComboBox::NoInsert);
      for (const std::string& text : field.choices) {
        choice->addItem(Utf8(text));
      }
      // Adding items to an empty combo box selects the first one. That is undone so that an entry
      // without a text shows the placeholder instead of a choice nobody made.
      choice->setCurrentIndex(-1);
      choice->setEditText(Utf8(field.text));
      choice->lineEdit()->setPlaceholderText(QStringLiteral("start value"));
      connect(choice, &QComboBox::currentTextChanged, this, changed);
      signals_->setCellWidget(row, 1, choice);
    }
  }
  signals_->resizeColumnToContents(0);
  filling_ = false;
  // Fills in the title, schedule and bytes and sets the buttons, so a rebuilt entry is complete.
  SyncEntry();
}

void MessageEditorWindow::ShowBytes() {
  const auto index = Current();
  if (!index) {
    bytes_->clear();
    return;
  }
  // An entry that cannot be encoded has its text shown in red. The buttons are set again as well,
  // since each edit can change whether it encodes.
  const bool ok = editor_.Frame(*index).error.empty();
  bytes_->setStyleSheet(ok ? QString() : QStringLiteral("color: #b00000"));
  bytes_->setText(Utf8(editor_.BytesText(*index)));
  UpdateButtons();
}

void MessageEditorWindow::ShowResult(const std::string& error) {
  result_->setText(Utf8(error));
}

// Every state here depends on a chosen entry, so with none all these controls are disabled. Stop
// asks only whether the entry runs, so one that no longer encodes can still be stopped. The slot
// is locked while running, whereas the schedule stays open and Start becomes Update.
void MessageEditorWindow::UpdateButtons() {
  const auto index = Current();
  const bool encodes = index && editor_.Frame(*index).error.empty();
  const bool running = index && editor_.Running(*index);
  const bool periodic = index && editor_.Entries()[*index].periodic;
  remove_->setEnabled(index.has_value());
  sendOnce_->setEnabled(encodes);
  start_->setEnabled(encodes && periodic);
  start_->setText(running ? QStringLiteral("Up&date") : QStringLiteral("&Start"));
  stop_->setEnabled(running);
  periodic_->setEnabled(index.has_value());
  period_->setEnabled(index.has_value());
  slot_->setEnabled(index.has_value() && !running);
}

// Serves both the check box and the period field, and stores the two together. If the editor
// refuses them, FillList leads to SyncEntry, which puts the entry's stored values back in the
// fields.
void MessageEditorWindow::ApplySchedule() {
  const auto index = Current();
  if (filling_ || !index) {
    return;
  }
  if (periodic_->isChecked() && period_->value() == 0) {
    // A period of 0 would flood the bus: start from a tenth of a second.
    const QSignalBlocker block(period_);
    // Blocked, as the change would otherwise call this method again from within itself. Ticking
    // Periodic at 0 thus stores 100 in one step.
    period_->setValue(kFirstPeriodMs);
  }
  const std::string error = editor_.SetSchedule(*index, periodic_->isChecked(),
                                                static_cast<std::uint32_t>(period_->value()));
  ShowResult(error);
  FillList();
}

void MessageEditorWindow::SaveTo(const std::string& file) {
  // As a u8string the name is read as UTF-8 on every platform; a path made from a plain string
  // would use the system's narrow encoding.
  const std::u8string name(file.begin(), file.end());
  ShowResult(editor_.Save(std::filesystem::path(name)));
}

void MessageEditorWindow::LoadFrom(const std::string& file) {
  const std::u8string name(file.begin(), file.end());
  const std::string error = editor_.Load(std::filesystem::path(name));
  ShowResult(error);
  if (error.empty() && editor_.Count() > 0) {
    // FillList keeps the current row, so it is moved to the top first and the loaded list opens at
    // its first entry.
    list_->setCurrentRow(0);
  }
  FillList(true);
}

void MessageEditorWindow::Refresh() {
  // Another database means other messages to offer and perhaps other signal fields, so everything
  // is rebuilt. The running states wait for the next tick.
  if (controller_.Database() != shownDatabase_) {
    FillMessages();
    FillList(true);
    return;
  }
  // What stopped sending on its own (Init, Stop, the adapter gone).
  std::vector<bool> before;
  for (std::size_t i = 0; i < editor_.Count(); ++i) {
    before.push_back(editor_.Running(i));
  }
  editor_.Refresh();
  for (std::size_t i = 0; i < editor_.Count(); ++i) {
    // The first test finds what editor_.Refresh just changed, the second what had changed before
    // this tick and is not yet shown in bold. The list needs a row for each entry here, so every
    // change in their number must be followed by FillList.
    if (before[i] != editor_.Running(i) ||
        list_->item(static_cast<int>(i))->font().bold() != editor_.Running(i)) {
      FillList();
      // One FillList updates every row, so the remaining entries need no look.
      return;
    }
  }
}

void MessageEditorWindow::closeEvent(QCloseEvent* event) {
  // Closing ends all sending, as no window would be left to stop it from; the entries stay in the
  // list.
  editor_.StopAll();
  FillList();
  QWidget::closeEvent(event);
}

void MessageEditorWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Takes effect once, as it clears `pendingPlace_`; later showings keep the place the window has.
  // The place is recorded after it, with the real frame counted in.
  SettlePlace(*this, pendingPlace_);
  RememberPlace(*this, editor_.Place());
}

void MessageEditorWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  RememberPlace(*this, editor_.Place());
}

void MessageEditorWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Needed beside moveEvent: dragging the right or bottom edge changes the size without moving the
  // window.
  RememberPlace(*this, editor_.Place());
}

}  // namespace tarvik::qt
