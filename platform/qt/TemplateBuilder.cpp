/*
 * Turns the static control and menu tables into live Qt widgets. BuildTemplateControls works out
 * the dialog units from the font, makes a fixed-size client area, and walks kDialogControls once.
 * For each row MakeControl picks the widget class; the loop then places, names, wires and chains
 * it into the tab order. BuildTemplateMenu does the same for the menu rows. Buttons and menu items
 * end in the same CommandSink, so the caller handles one stream of ids whatever was clicked.
 */
#include "platform/qt/TemplateBuilder.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QWidget>

#include <cstddef>
#include <limits>

#include "platform/qt/DialogTemplate.h"
#include "platform/qt/DialogUnits.h"
#include "platform/qt/DialogWidgets.h"
#include "ui/Messages.h"

namespace tarvik::qt {
namespace {

// A string_view need not end in a zero, so the length goes along with the pointer.
QString FromTemplate(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QWidget* MakeControl(const ControlTemplate& control, std::size_t index, QWidget* client,
                     std::map<std::size_t, QButtonGroup*>& radioGroups) {
  const QString text = FromTemplate(control.text);
  switch (control.kind) {
    case ControlKind::Group:
      return new DialogGroupBox(text, client);
    case ControlKind::Label: {
      auto* label = new QLabel(text, client);
      label->setTextFormat(Qt::PlainText);
      label->setWordWrap(true);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      return label;
    }
    case ControlKind::Edit: {
      auto* edit = new QLineEdit(text, client);
      // QLineEdit stops at 32767 characters by default; this lifts the limit.
      edit->setMaxLength(std::numeric_limits<int>::max());
      if ((control.style & kEsCenter) != 0) {
        edit->setAlignment(Qt::AlignCenter);
      }
      if ((control.style & kEsReadOnly) != 0) {
        edit->setReadOnly(true);
        // Read-only fields take the window's colour as their base, so they look different from
        // those that can be typed in.
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
        edit->setPalette(palette);
      }
      return edit;
    }
    case ControlKind::Check:
      return new DialogCheckBox(text, client);
    case ControlKind::Push: {
      auto* button = new DialogPushButton(text, client);
      // Inside a dialog, Qt would otherwise let Enter press whichever push button it made the
      // default.
      button->setAutoDefault(false);
      button->setDefault(false);
      return button;
    }
    case ControlKind::Radio: {
      auto* radio = new AutoRadioButton(text, client);
      // Exclusivity is off both here and in the group, so Qt itself never unchecks the neighbours.
      // The group only ties together the radios for which GroupOf gives the same number.
      radio->setAutoExclusive(false);
      // A reference into the map: the first radio of a group finds null here, and the assignment
      // below stores the new group for the later ones.
      QButtonGroup*& group = radioGroups[GroupOf(index)];
      if (group == nullptr) {
        group = new QButtonGroup(client);
        group->setExclusive(false);
      }
      group->addButton(radio);
      return radio;
    }
    case ControlKind::Combo: {
      auto* combo = new QComboBox(client);
      combo->setEditable(false);
      combo->setMaxVisibleItems(30);
      return combo;
    }
  }
  return nullptr;
}

}  // namespace

QWidget* BuildTemplateControls(QWidget* window, std::map<int, QWidget*>& controls,
                               const CommandSink& command) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a screen, 96 dots per inch stands in, so the units can still be computed.
  const QFont font =
      DialogFont(TARVIK_DIALOG_FONT_SIZE, screen != nullptr ? screen->logicalDotsPerInchY() : 96.0);
  const DialogBaseUnits units = BaseUnitsOf(font);

  auto* client = new QWidget(window);
  client->setObjectName(QStringLiteral("client"));
  client->setFont(font);
  client->setFixedSize(DialogSizeToPixels(units, TARVIK_DIALOG_WIDTH, TARVIK_DIALOG_HEIGHT));

  std::map<std::size_t, QButtonGroup*> radioGroups;
  QWidget* previousTabStop = nullptr;
  for (std::size_t index = 0; index < kDialogControls.size(); ++index) {
    const ControlTemplate& control = kDialogControls[index];
    QWidget* widget = MakeControl(control, index, client, radioGroups);
    widget->setGeometry(
        DialogRectToPixels(units, control.x, control.y, control.width, control.height));
    widget->setProperty("templateIndex", static_cast<int>(index));
    widget->setFocusPolicy(control.TabStop() ? Qt::StrongFocus : Qt::NoFocus);
    if (control.kind == ControlKind::Group) {
      // Moved behind its siblings, so the frame does not cover the controls inside it, whichever
      // was made first.
      widget->lower();
    }
    if (control.id != IDC_NONE) {
      widget->setObjectName(QStringLiteral("c%1").arg(control.id));
      controls[control.id] = widget;
      if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        const int id = control.id;
        // The sink and the id are captured by value because the connection outlives this call.
        // With `window` as context, the connection ends when the window does.
        QObject::connect(button, &QAbstractButton::clicked, window,
                         [command, id] { command(id, kBnClicked); });
      }
    }
    if (control.TabStop()) {
      if (previousTabStop != nullptr) {
        QWidget::setTabOrder(previousTabStop, widget);
      }
      previousTabStop = widget;
    }
  }
  return client;
}

QMenuBar* BuildTemplateMenu(QWidget* window, const CommandSink& command) {
  auto* bar = new QMenuBar(window);
  bar->setObjectName(QStringLiteral("menu"));
  // The rows of one popup follow each other.
  QMenu* menu = nullptr;
  std::string_view popup;
  for (const MenuTemplate& entry : kDialogMenu) {
    // The null test makes the first row open a popup whatever its title. After that a change of
    // title starts the next one, so rows of one popup that were not adjacent would give two menus.
    if (menu == nullptr || entry.popup != popup) {
      popup = entry.popup;
      menu = bar->addMenu(FromTemplate(popup));
    }
    QAction* action = menu->addAction(FromTemplate(entry.item));
    action->setObjectName(QStringLiteral("m%1").arg(entry.command));
    const int id = entry.command;
    QObject::connect(action, &QAction::triggered, window, [command, id] { command(id, 0); });
  }
  return bar;
}

}  // namespace tarvik::qt
