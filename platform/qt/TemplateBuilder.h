// Dialog template 101 and menu 103 made into widgets: the controls at their
// places in dialog units, in keyboard order, with their template styles, and
// the menu bar above them.
//
// The controls are named "c<id>" (objectName) and every widget carries its
// template position in the property "templateIndex"; menu items are named
// "m<command>". Tests find them by these names.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

class QMenuBar;
class QWidget;

namespace tarvik::qt {

// Called with a command's id and notification code: a clicked button gives
// BN_CLICKED, a menu item 0, as the dialog manager reports them.
using CommandSink = std::function<void(int id, std::uint32_t notification)>;

// The area that holds the controls, a child of `window` in the dialog font and
// of the template's size; `controls` gets every control the template names.
QWidget* BuildTemplateControls(QWidget* window, std::map<int, QWidget*>& controls,
                               const CommandSink& command);

// Menu 103 as a menu bar, a child of `window`.
QMenuBar* BuildTemplateMenu(QWidget* window, const CommandSink& command);

}  // namespace tarvik::qt
