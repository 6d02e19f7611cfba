// The window layer on Qt widgets, with a dispatch that records what the
// window hands over: the template's controls, the dialog manager's keyboard
// and radio-button behaviour, the close path, and calls from other threads.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/qt/DialogTemplate.h"
#include "platform/qt/DialogUnits.h"
#include "platform/qt/QtDialog.h"
#include "ui/Messages.h"

namespace tarvik::qt {
namespace {

constexpr int kBound = 10000;  // ms: generous, never a timing check

// One call of the dispatch as the window made it, with the window's visibility at that moment,
// which the test of the modal run uses to show that init comes before the first show.
struct Message {
  std::uint32_t message = 0;
  std::uintptr_t wParam = 0;
  bool visible = false;
};

// The wParam expected from a button click. Menu commands carry notification 0 instead, so those
// tests build theirs directly.
std::uintptr_t Command(int id) {
  return MakeCommandParam(id, kBnClicked);
}

// Passes the length along because a string_view need not end in a zero.
QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Owns one dialog and records each message it dispatches. A test that wants to answer a message,
// or look at the window while it is handled, sets react_; otherwise each message counts as
// handled.
class QtDialogTest : public ::testing::Test {
protected:
  QtDialogTest() {
    dialog_.SetDispatch(
        [this](std::uint32_t message, std::uintptr_t wParam, std::intptr_t, std::intptr_t& result) {
          result = 0;
          // Recorded before react_ runs, so a reaction already finds its own message in the list.
          // The test with two close requests counts on that.
          messages_.push_back({message, wParam, dialog_.isVisible()});
          return react_ ? react_(message, wParam) : true;
        });
  }

  // Shows the window without a modal run. The assertion inside ends only this helper, not the test
  // that called it.
  void Show() {
    dialog_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog_));
  }

  // Keeps the order of arrival and leaves out other messages, such as those about showing and
  // closing.
  std::vector<std::uintptr_t> Commands() const {
    std::vector<std::uintptr_t> commands;
    for (const Message& m : messages_) {
      if (m.message == kWmCommand) {
        commands.push_back(m.wParam);
      }
    }
    return commands;
  }

  // The cast gives null when the control is of another kind. That is recorded as a failure with
  // the id, and the null is still returned.
  template <typename T>
  T* Widget(int id) {
    auto* widget = qobject_cast<T*>(dialog_.Control(id));
    EXPECT_NE(widget, nullptr) << "control " << id;
    return widget;
  }

  QtDialog dialog_;
  std::vector<Message> messages_;
  std::function<bool(std::uint32_t, std::uintptr_t)> react_;
};

// ---- the template --------------------------------------------------------------

TEST_F(QtDialogTest, EveryTemplateControlStandsAtItsPlaceWithItsTextAndKind) {
  // The expected pixels are worked out from the font the client area really uses, so the test
  // holds for whichever font the machine provides.
  const DialogBaseUnits units = BaseUnitsOf(dialog_.Client()->font());
  EXPECT_EQ(dialog_.Client()->size(),
            DialogSizeToPixels(units, TARVIK_DIALOG_WIDTH, TARVIK_DIALOG_HEIGHT));

  // Indexed by template row rather than by id, because rows with IDC_NONE cannot be looked up
  // through Control.
  std::vector<QWidget*> byIndex(kDialogControls.size(), nullptr);
  for (QWidget* widget : dialog_.Client()->findChildren<QWidget*>()) {
    const QVariant index = widget->property("templateIndex");
    // findChildren also descends into the controls, so widgets that are not template rows can turn
    // up. They lack the property and are skipped.
    if (index.isValid()) {
      // at() throws for an index beyond the template, where plain indexing would write out of
      // bounds.
      byIndex.at(static_cast<std::size_t>(index.toInt())) = widget;
    }
  }
  for (std::size_t i = 0; i < kDialogControls.size(); ++i) {
    const ControlTemplate& row = kDialogControls[i];
    SCOPED_TRACE(testing::Message() << "control #" << i + 1 << " id " << row.id);
    QWidget* widget = byIndex[i];
    ASSERT_NE(widget, nullptr);
    // Geometry is relative to the parent, so the comparison below holds only for direct children
    // of the client area.
    EXPECT_EQ(widget->parentWidget(), dialog_.Client());
    EXPECT_EQ(widget->geometry(), DialogRectToPixels(units, row.x, row.y, row.width, row.height));
    if (row.id != IDC_NONE) {
      EXPECT_EQ(dialog_.Control(row.id), widget);
    }
    EXPECT_EQ(widget->focusPolicy(), row.TabStop() ? Qt::StrongFocus : Qt::NoFocus);
    switch (row.kind) {
      case ControlKind::Group:
        ASSERT_NE(qobject_cast<QGroupBox*>(widget), nullptr);
        EXPECT_EQ(qobject_cast<QGroupBox*>(widget)->title(), Text(row.text));
        break;
      case ControlKind::Label:
        ASSERT_NE(qobject_cast<QLabel*>(widget), nullptr);
        EXPECT_EQ(qobject_cast<QLabel*>(widget)->text(), Text(row.text));
        break;
      case ControlKind::Edit: {
        auto* edit = qobject_cast<QLineEdit*>(widget);
        ASSERT_NE(edit, nullptr);
        // Masks out the vertical part of the alignment, which is not under test.
        EXPECT_EQ(edit->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        // Only the three fields showing a received message are read-only. The other edit fields
        // must accept typing.
        const bool receiveField =
            row.id == IDC_RX_TIME || row.id == IDC_RX_ID || row.id == IDC_RX_DATA;
        EXPECT_EQ(edit->isReadOnly(), receiveField);
        break;
      }
      case ControlKind::Check:
        ASSERT_NE(qobject_cast<QCheckBox*>(widget), nullptr);
        EXPECT_EQ(qobject_cast<QAbstractButton*>(widget)->text(), Text(row.text));
        break;
      case ControlKind::Push: {
        auto* button = qobject_cast<QPushButton*>(widget);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), Text(row.text));
        // A default button would take Enter from the edit fields, where it has to arrive as
        // command 1 instead.
        EXPECT_FALSE(button->autoDefault() || button->isDefault()) << "no default push button";
        break;
      }
      case ControlKind::Radio:
        ASSERT_NE(qobject_cast<QRadioButton*>(widget), nullptr);
        EXPECT_EQ(qobject_cast<QAbstractButton*>(widget)->text(), Text(row.text));
        break;
      case ControlKind::Combo:
        ASSERT_NE(qobject_cast<QComboBox*>(widget), nullptr);
        EXPECT_FALSE(qobject_cast<QComboBox*>(widget)->isEditable());
        break;
    }
  }
}

// The dialog font decides every size: a font that is too wide for the
// template clips or wraps texts, as happens with a careless fallback.
TEST_F(QtDialogTest, EveryTextFitsItsControl) {
  for (std::size_t i = 0; i < kDialogControls.size(); ++i) {
    const ControlTemplate& row = kDialogControls[i];
    if (row.text.empty()) {
      continue;
    }
    SCOPED_TRACE(row.text.data());
    QWidget* widget = nullptr;
    for (QWidget* w : dialog_.Client()->findChildren<QWidget*>()) {
      // The validity check matters for row 0: toInt() of a missing property is also 0, so a widget
      // without an index would match it.
      if (w->property("templateIndex").toInt() == static_cast<int>(i) &&
          w->property("templateIndex").isValid()) {
        widget = w;
      }
    }
    ASSERT_NE(widget, nullptr);
    const QFontMetrics metrics(widget->font());
    const int textWidth = metrics.horizontalAdvance(Text(row.text));
    // Starts from the full width. The branches below take off what each kind needs for its own
    // drawing, and labels keep it all.
    int room = widget->width();
    if (auto* button = qobject_cast<QAbstractButton*>(widget);
        button != nullptr && row.kind != ControlKind::Push) {
      QStyleOptionButton option;
      option.initFrom(button);
      option.text = button->text();
      // Check boxes and radio buttons lose the width of their indicator, and how much that is only
      // the style knows.
      const auto element = row.kind == ControlKind::Radio ? QStyle::SE_RadioButtonContents
                                                          : QStyle::SE_CheckBoxContents;
      room = widget->style()->subElementRect(element, &option, button).width();
    } else if (row.kind == ControlKind::Group) {
      // Leaves one average character at each end of the title, where the frame is drawn.
      room -= 2 * metrics.averageCharWidth();
    } else if (row.kind == ControlKind::Push) {
      // Two pixels on each side for the border, so a button 50 pixels wide has room for 46.
      room -= 4;
    }
    EXPECT_LE(textWidth, room);
    EXPECT_LE(metrics.height(), widget->height());
  }
}

TEST_F(QtDialogTest, FixedSizeWithMinimiseButtonAndMenu) {
  Show();
  // Equal limits are what stop the user from resizing the window.
  EXPECT_EQ(dialog_.minimumSize(), dialog_.maximumSize());
  EXPECT_TRUE(dialog_.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(dialog_.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(dialog_.windowTitle(), QStringLiteral("Tarvik"));

  auto* bar = dialog_.findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  QStringList menus;
  for (QAction* menu : bar->actions()) {
    menus << menu->text();
  }
  EXPECT_EQ(menus, QStringList({QStringLiteral("&File"), QStringLiteral("&Trace"),
                                QStringLiteral("&Help")}));
  // Menu commands reach the dispatch as WM_COMMAND with notification 0.
  for (const MenuTemplate& entry : kDialogMenu) {
    // Menu actions are found by object name, "m" followed by the command number.
    auto* action = dialog_.findChild<QAction*>(QStringLiteral("m%1").arg(entry.command));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), Text(entry.item));
    // Fires the action directly, without opening a menu.
    action->trigger();
  }
  EXPECT_EQ(Commands(),
            (std::vector<std::uintptr_t>{
                MakeCommandParam(IDM_EXIT, 0), MakeCommandParam(IDM_TRACE_SHOW, 0),
                MakeCommandParam(IDM_TRACE_RECORD, 0), MakeCommandParam(IDM_TRACE_STOP_RECORD, 0),
                MakeCommandParam(IDM_TRACE_REPLAY, 0), MakeCommandParam(IDM_ABOUT, 0)}));
  // IDM_EXIT was among the commands and the window is still there: the menu only reports, and
  // closing is left to whoever handles the command.
  EXPECT_TRUE(dialog_.isVisible());
}

TEST_F(QtDialogTest, IconHoldsTheSmallAndTheBigImage) {
  dialog_.SetIcons();
  // availableSizes lists the images the icon really holds, so a single image scaled to both sizes
  // would not pass.
  const QList<QSize> sizes = dialog_.windowIcon().availableSizes();
  EXPECT_TRUE(sizes.contains(QSize(16, 16)));
  EXPECT_TRUE(sizes.contains(QSize(32, 32)));
}

// ---- keyboard --------------------------------------------------------------------

TEST_F(QtDialogTest, TabVisitsTheTabStopsInTemplateOrderFromTransmit) {
  Show();
  dialog_.activateWindow();
  // Keyboard focus belongs to the active window. Without this wait focusWidget() could still be
  // null.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog_));
  dialog_.SetFocus(IDC_TRANSMIT);
  ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::focusWidget() != nullptr; }, kBound));

  // Sixteen stops, beginning with the one after Transmit and ending on Transmit again, so the wrap
  // from last to first is covered too.
  const std::vector<int> expected = {IDC_ABORT,    IDC_INIT,     IDC_PAUSE,     IDC_STOP,
                                     IDC_CLEAR,    IDC_BIT_RATE, IDC_LISTENING, IDC_TAG,
                                     IDC_MASK,     IDC_PERIOD,   IDC_TX_ID,     IDC_TX_DATA,
                                     IDC_PERIODIC, IDC_REMOTE,   IDC_SHOW_TX,   IDC_TRANSMIT};
  std::vector<int> visited;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The key goes to whichever widget has the focus now, so each step builds on the one before.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    const QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    // Control names are one letter followed by the id, and mid(1) drops the letter. A focused
    // widget with any other name would give a wrong number and fail the comparison.
    visited.push_back(focus->objectName().mid(1).toInt());
  }
  EXPECT_EQ(visited, expected);
}

TEST_F(QtDialogTest, EscapeAndEnterAreCommandsThatNeverCloseTheWindow) {
  Show();
  dialog_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog_));

  dialog_.SetFocus(IDC_TX_DATA);
  QTest::keyClick(Widget<QLineEdit>(IDC_TX_DATA), Qt::Key_Escape);
  QTest::keyClick(Widget<QLineEdit>(IDC_TX_DATA), Qt::Key_Return);
  // Enter on a focused push button clicks it.
  dialog_.SetFocus(IDC_CLEAR);
  QTest::keyClick(Widget<QPushButton>(IDC_CLEAR), Qt::Key_Return);

  // Escape arrives as 2 and Enter as 1, the values of IDCANCEL and IDOK in Win32. On a focused
  // push button Enter carries that button's id instead of 1.
  EXPECT_EQ(Commands(), (std::vector<std::uintptr_t>{Command(2), Command(1), Command(IDC_CLEAR)}));
  EXPECT_TRUE(dialog_.isVisible());
  EXPECT_FALSE(dialog_.Ended());
}

// ---- buttons -----------------------------------------------------------------------

TEST_F(QtDialogTest, ClicksBecomeCommandsWithTheirIds) {
  Show();
  // Push buttons and check boxes together, since a click has to produce the same form of command
  // for both.
  const int ids[] = {IDC_TRANSMIT, IDC_ABORT,    IDC_INIT,   IDC_PAUSE,   IDC_STOP,
                     IDC_CLEAR,    IDC_PERIODIC, IDC_REMOTE, IDC_SHOW_TX, IDC_LISTENING};
  std::vector<std::uintptr_t> expected;
  for (const int id : ids) {
    QTest::mouseClick(Widget<QAbstractButton>(id), Qt::LeftButton);
    expected.push_back(Command(id));
  }
  EXPECT_EQ(Commands(), expected);
  // The recording dispatch changes nothing in the window, so the mark must come from the box
  // itself.
  EXPECT_TRUE(Widget<QCheckBox>(IDC_SHOW_TX)->isChecked()) << "check boxes check themselves";
}

TEST_F(QtDialogTest, RadioCheckMovesWithinItsGroupBeforeTheCommandArrives) {
  Show();
  // Sets a starting mark in each of the two groups, so that later checks can tell a moved mark
  // from one that was never set.
  dialog_.SetCheck(IDC_HIGH_SPEED, true);
  dialog_.SetCheck(IDC_TYPE_20A, true);
  struct Seen {
    bool high, low, oneWire, type20a;
  };
  std::vector<Seen> seen;
  // Reads the marks while the command is being handled. Reading them after the click would not
  // show that the mark moves first.
  react_ = [&](std::uint32_t message, std::uintptr_t) {
    if (message == kWmCommand) {
      seen.push_back({dialog_.IsChecked(IDC_HIGH_SPEED), dialog_.IsChecked(IDC_LOW_SPEED),
                      dialog_.IsChecked(IDC_ONE_WIRE), dialog_.IsChecked(IDC_TYPE_20A)});
    }
    return true;
  };

  QTest::mouseClick(Widget<QRadioButton>(IDC_LOW_SPEED), Qt::LeftButton);
  QTest::mouseClick(Widget<QRadioButton>(IDC_ONE_WIRE), Qt::LeftButton);
  QTest::mouseClick(Widget<QRadioButton>(IDC_ONE_WIRE), Qt::LeftButton);  // already checked

  // The third click changes no mark but still gives a command, so a handler must cope with being
  // told the same choice twice.
  EXPECT_EQ(Commands(), (std::vector<std::uintptr_t>{Command(IDC_LOW_SPEED), Command(IDC_ONE_WIRE),
                                                     Command(IDC_ONE_WIRE)}));
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_TRUE(!seen[0].high && seen[0].low && !seen[0].oneWire);
  EXPECT_TRUE(!seen[1].high && !seen[1].low && seen[1].oneWire);
  EXPECT_TRUE(!seen[2].high && !seen[2].low && seen[2].oneWire) << "a second click keeps it";
  EXPECT_TRUE(seen[2].type20a) << "the identifier type is a group of its own";

  QTest::mouseClick(Widget<QRadioButton>(IDC_TYPE_20B), Qt::LeftButton);
  // Exclusion works in the second group as well, and the speed chosen in the first one stays as it
  // was.
  EXPECT_FALSE(dialog_.IsChecked(IDC_TYPE_20A));
  EXPECT_TRUE(dialog_.IsChecked(IDC_TYPE_20B));
  EXPECT_TRUE(dialog_.IsChecked(IDC_ONE_WIRE));
}

TEST_F(QtDialogTest, ProgramCheckMarksTouchOnlyTheButtonNamed) {
  dialog_.SetCheck(IDC_TYPE_20A, true);
  dialog_.SetCheck(IDC_TYPE_20A, false);
  EXPECT_FALSE(dialog_.IsChecked(IDC_TYPE_20A)) << "a radio button can be unchecked";
  EXPECT_FALSE(dialog_.IsChecked(IDC_TYPE_20B));
  dialog_.SetCheck(IDC_TYPE_20B, true);
  dialog_.SetCheck(IDC_TYPE_20A, true);
  EXPECT_TRUE(dialog_.IsChecked(IDC_TYPE_20A));
  // Both are marked now: a user's click clears the rest of the group, SetCheck does not. Code that
  // moves a choice has to uncheck the old button itself.
  EXPECT_TRUE(dialog_.IsChecked(IDC_TYPE_20B));
  // Marks set by the program send no command, so a handler can call SetCheck without setting
  // itself off again.
  EXPECT_TRUE(Commands().empty());
}

// ---- texts and the list ---------------------------------------------------------------

TEST_F(QtDialogTest, TextsAreKeptWholeAndReadWithTheirLimit) {
  const std::wstring longText(100000, L'7');
  dialog_.SetItemText(IDC_TAG, longText);
  EXPECT_EQ(dialog_.GetItemText(IDC_TAG, 200000), longText) << "edit fields have no length limit";
  // The limit counts a closing zero, as a Win32 text buffer does: 20 leaves 19 characters, 1
  // leaves none, and 0 is accepted and gives an empty text.
  EXPECT_EQ(dialog_.GetItemText(IDC_TAG, 20), std::wstring(19, L'7'));
  EXPECT_EQ(dialog_.GetItemText(IDC_TAG, 1), L"");
  EXPECT_EQ(dialog_.GetItemText(IDC_TAG, 0), L"");

  dialog_.SetItemText(IDC_COUNT, L"<b>12</b> & 3");
  EXPECT_EQ(dialog_.GetItemText(IDC_COUNT, 100), L"<b>12</b> & 3");
  // Plain text keeps a label from reading the angle brackets as markup and showing a bold 12.
  EXPECT_EQ(Widget<QLabel>(IDC_COUNT)->textFormat(), Qt::PlainText);
  dialog_.SetItemText(IDC_ONE_WIRE, L"One Wire (Wake)");
  EXPECT_EQ(Widget<QRadioButton>(IDC_ONE_WIRE)->text(), QStringLiteral("One Wire (Wake)"));
  dialog_.SetTitle(L"Tarvik - Device Present");
  EXPECT_EQ(dialog_.windowTitle(), QStringLiteral("Tarvik - Device Present"));

  // An unknown id is an error for reading and setting alike, so a mistyped id cannot pass
  // unnoticed.
  EXPECT_THROW(dialog_.GetItemText(999, 10), std::out_of_range);
  EXPECT_THROW(dialog_.SetCheck(999, true), std::out_of_range);
}

TEST_F(QtDialogTest, ListStartsWithoutASelectionAndClearsItOutsideItsEntries) {
  for (const wchar_t* entry : {L"10", L"20", L"33.3"}) {
    dialog_.AddListEntry(IDC_BIT_RATE, entry);
  }
  // QComboBox by itself selects the first entry added to an empty list, so the dialog has to undo
  // that.
  EXPECT_EQ(dialog_.GetListSelection(IDC_BIT_RATE), -1);
  dialog_.SetListSelection(IDC_BIT_RATE, 2);
  EXPECT_EQ(dialog_.GetListSelection(IDC_BIT_RATE), 2);
  EXPECT_EQ(dialog_.GetItemText(IDC_BIT_RATE, 10), L"33.3");
  // Appending must not disturb the choice already made.
  dialog_.AddListEntry(IDC_BIT_RATE, L"50");
  EXPECT_EQ(dialog_.GetListSelection(IDC_BIT_RATE), 2);
  // Four entries have indexes 0 to 3, so 4 is the first value outside. Negative values other than
  // -1 must clear the selection too.
  for (const int outside : {4, 11, -1, -7}) {
    SCOPED_TRACE(outside);
    // Selects a real entry first, so that the -1 below comes from this round and not from the one
    // before.
    dialog_.SetListSelection(IDC_BIT_RATE, 1);
    dialog_.SetListSelection(IDC_BIT_RATE, outside);
    EXPECT_EQ(dialog_.GetListSelection(IDC_BIT_RATE), -1);
  }
}

// ---- the window --------------------------------------------------------------------

TEST_F(QtDialogTest, MovesByItsOuterCornerAndMinimises) {
  Show();
  dialog_.MoveWindow(40, 30);
  // The window system may apply a move later, so the position is polled instead of read once.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const WindowRect rect = dialog_.GetWindowRect();
        return rect.left == 40 && rect.top == 30;
      },
      kBound));
  const WindowRect rect = dialog_.GetWindowRect();
  // The rectangle covers the frame and title bar, not just the client area, so it has to agree
  // with frameGeometry().
  EXPECT_EQ(rect.right - rect.left, dialog_.frameGeometry().width());
  EXPECT_EQ(rect.bottom - rect.top, dialog_.frameGeometry().height());

  EXPECT_FALSE(dialog_.IsMinimized());
  // Drops the message left over from showing the window, so that whatever is in the list later
  // came from minimising.
  messages_.clear();
  dialog_.Minimize();
  EXPECT_TRUE(dialog_.IsMinimized());
  // Lets the event loop run, so that a message arriving late would still be caught.
  QTest::qWait(50);
  EXPECT_TRUE(messages_.empty()) << "minimising is no WM_SHOWWINDOW";
}

TEST_F(QtDialogTest, InitComesBeforeTheFirstShowAndTheWindowEndsOnlyThroughEndDialog) {
  react_ = [&](std::uint32_t message, std::uintptr_t) {
    // The first close request is refused, the second one ends the dialog.
    if (message == kWmClose &&
        std::count_if(messages_.begin(), messages_.end(),
                      [](const Message& m) { return m.message == kWmClose; }) == 2) {
      // Reached on the second request only: the current message is already recorded, so the count
      // is 1 at the first close and 2 at this one.
      dialog_.EndDialog(7);
    }
    return true;
  };
  // A timer of 0 fires once the event loop inside RunModal is turning. Calling close() before
  // RunModal would test something else.
  QTimer::singleShot(0, &dialog_, [&] {
    dialog_.close();
    QTimer::singleShot(50, &dialog_, [&] {
      EXPECT_TRUE(dialog_.isVisible()) << "a close the dispatch did not end leaves it open";
      dialog_.close();
    });
  });
  // Blocks until EndDialog and returns the number given there.
  EXPECT_EQ(dialog_.RunModal(), 7);
  EXPECT_FALSE(dialog_.isVisible());

  ASSERT_GE(messages_.size(), 4U);
  EXPECT_EQ(messages_[0].message, kWmInitDialog);
  // At init time the window is still hidden, so a handler can fill the controls before the user
  // sees them.
  EXPECT_FALSE(messages_[0].visible);
  EXPECT_EQ(messages_[1].message, kWmShowWindow);
  EXPECT_EQ(messages_[1].wParam, 1U);
  EXPECT_EQ(messages_[2].message, kWmClose);
  // The second close is the last message: ending the dialog and hiding the window dispatch nothing
  // more.
  EXPECT_EQ(messages_.back().message, kWmClose);
}

TEST_F(QtDialogTest, UnhandledCloseBecomesTheCancelCommand) {
  Show();
  // Returning false for the close message alone means "not handled", which makes the window fall
  // back to the cancel command.
  react_ = [](std::uint32_t message, std::uintptr_t) { return message != kWmClose; };
  dialog_.close();
  // The same command as Escape gives, so one handler covers both. The window itself does not
  // close.
  EXPECT_EQ(Commands(), std::vector<std::uintptr_t>{Command(2)});
  EXPECT_TRUE(dialog_.isVisible());
}

// ---- other threads -------------------------------------------------------------------

// A worker's call runs on the GUI thread while the worker waits, and an error
// there comes back to the worker.
TEST_F(QtDialogTest, WorkerCallsRunOnTheGuiThreadWhileItServesThem) {
  Show();
  std::atomic<bool> finished{false};
  // Neither readBack nor threw is atomic: the worker writes them, and this thread reads them only
  // after the join.
  std::wstring readBack;
  bool threw = false;
  std::thread worker([&] {
    dialog_.SetItemText(IDC_RX_ID, L"1FE");
    dialog_.SetTitle(L"Tarvik - Device Present");
    // Reads back what the worker's first call set, which shows that the call had finished before
    // the worker went on.
    readBack = dialog_.GetItemText(IDC_RX_ID, 20);
    try {
      dialog_.SetItemText(12345, L"x");
    } catch (const std::out_of_range&) {
      threw = true;
    }
    finished = true;
  });
  // The GUI thread waits for the worker while serving it.
  dialog_.WaitDispatching([&] { return finished.load(); });
  worker.join();
  EXPECT_EQ(Widget<QLineEdit>(IDC_RX_ID)->text(), QStringLiteral("1FE"));
  EXPECT_EQ(dialog_.windowTitle(), QStringLiteral("Tarvik - Device Present"));
  EXPECT_EQ(readBack, L"1FE");
  EXPECT_TRUE(threw);
}

// Waits for a visible message box below the dialog and returns null if none appears within the
// bound. The wait runs the event loop, which a box asked for by a worker needs in order to open at
// all.
QMessageBox* OpenBox(const QtDialog& dialog) {
  QMessageBox* found = nullptr;
  (void)QTest::qWaitFor(
      [&] {
        for (auto* box : dialog.findChildren<QMessageBox*>()) {
          if (box->isVisible()) {
            found = box;
          }
        }
        return found != nullptr;
      },
      kBound);
  return found;
}

TEST_F(QtDialogTest, WorkerWaitsInItsErrorBoxUntilItIsDismissed) {
  Show();
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    dialog_.ShowErrorBox(L"Received message is corrupted and cannot be displayed.", L"Error");
    returned = true;
  });
  QMessageBox* box = OpenBox(dialog_);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle(), QStringLiteral("Error"));
  EXPECT_EQ(box->text(), QStringLiteral("Received message is corrupted and cannot be displayed."));
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
  EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  // Runs the event loop for a while with the box open, so that a worker released too early would
  // have time to set the flag.
  QTest::qWait(50);
  EXPECT_FALSE(returned) << "the worker must wait in its box";

  QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  // Keeps events flowing until the worker is back, and only then joins it.
  EXPECT_TRUE(QTest::qWaitFor([&] { return returned.load(); }, kBound));
  worker.join();
}

TEST_F(QtDialogTest, DismissBoxesReleasesBoxesOfEveryThread) {
  Show();
  std::atomic<bool> workerReturned{false};
  std::thread worker([&] {
    dialog_.ShowErrorBox(L"Receiving buffer is too small. Some data will be lost.", L"Error");
    workerReturned = true;
  });
  ASSERT_NE(OpenBox(dialog_), nullptr);
  dialog_.DismissBoxes();
  // No button was pressed, so it is DismissBoxes alone that lets the worker go on.
  EXPECT_TRUE(QTest::qWaitFor([&] { return workerReturned.load(); }, kBound));
  worker.join();

  // The GUI thread's own box, dismissed from another thread while it waits in it.
  std::atomic<bool> guiReturned{false};
  std::thread dismisser([&] {
    // Repeats because a call made before the box is open has nothing to dismiss. One single call
    // could come too early and leave the GUI thread waiting.
    while (!guiReturned) {
      dialog_.DismissBoxes();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  dialog_.ShowErrorBox(L"Device Not Present! You must Plug-In USB Adaptor.", L"Error");
  // Set once the box has returned, which ends the loop in the other thread so that it can be
  // joined.
  guiReturned = true;
  dismisser.join();
}

TEST_F(QtDialogTest, WhileWaitingNoInputReachesTheWindowAndCloseIsDeferred) {
  Show();
  messages_.clear();
  auto* init = Widget<QPushButton>(IDC_INIT);
  const QPoint centre = init->rect().center();
  // Posted rather than sent, so press and release are still in the queue when the wait below
  // begins.
  QCoreApplication::postEvent(
      init, new QMouseEvent(QEvent::MouseButtonPress, centre, init->mapToGlobal(centre),
                            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
  QCoreApplication::postEvent(
      init, new QMouseEvent(QEvent::MouseButtonRelease, centre, init->mapToGlobal(centre),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
  dialog_.PostClose();
  bool served = false;
  // Queued behind the click and the close request, and it is what ends the wait. Posted calls are
  // thus served inside the wait while input is not.
  dialog_.Post([&] { served = true; });
  dialog_.WaitDispatching([&] { return served; });
  EXPECT_TRUE(messages_.empty()) << "no handler runs inside the wait";

  EXPECT_TRUE(QTest::qWaitFor([&] { return !messages_.empty(); }, kBound));
  // Just one message: the click was dropped rather than kept for later, while the close request
  // was kept.
  ASSERT_EQ(messages_.size(), 1U);
  EXPECT_EQ(messages_[0].message, kWmClose) << "the close request comes after the wait";
}

TEST_F(QtDialogTest, AfterTheModalRunWorkersNoLongerWait) {
  react_ = [&](std::uint32_t message, std::uintptr_t) {
    if (message == kWmShowWindow) {
      // Ends the run at the first show, so RunModal returns without anyone touching the window.
      dialog_.EndDialog(0);
    }
    return true;
  };
  EXPECT_EQ(dialog_.RunModal(), 0);

  std::atomic<bool> returned{false};
  std::thread worker([&] {
    // Both a plain call and an error box have to return, although no event loop is left to carry
    // them out.
    dialog_.SetItemText(IDC_COUNT, L"5");
    dialog_.ShowErrorBox(L"Received message is corrupted and cannot be displayed.", L"Error");
    returned = true;
  });
  // Nobody serves the window now: the worker must come back by itself.
  for (int i = 0; i < kBound && !returned; ++i) {
    // A plain sleep on purpose: QTest's waits would process events and so serve the worker after
    // all.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(returned);
  worker.join();
}

}  // namespace
}  // namespace tarvik::qt
