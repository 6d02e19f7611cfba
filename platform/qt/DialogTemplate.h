// Dialog template 101 as data for the Qt window: the one table of
// res/TarvikResources.h, expanded here instead of by the resource compiler.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "res/TarvikResources.h"

namespace tarvik::qt {

enum class ControlKind : std::uint8_t { Group, Label, Edit, Check, Push, Radio, Combo };

// The window styles the dialog manager reads from a control's template entry.
inline constexpr std::uint32_t kWsTabStop = 0x00010000U;
inline constexpr std::uint32_t kWsGroup = 0x00020000U;
inline constexpr std::uint32_t kEsCenter = 0x0001U;
inline constexpr std::uint32_t kEsReadOnly = 0x0800U;

struct ControlTemplate {
  ControlKind kind;
  int id;  // IDC_NONE for the controls the program never names
  std::string_view text;
  int x;  // dialog units
  int y;
  int width;
  int height;
  std::uint32_t style;

  [[nodiscard]] constexpr bool TabStop() const { return (style & kWsTabStop) != 0; }
  [[nodiscard]] constexpr bool GroupStart() const { return (style & kWsGroup) != 0; }
};

namespace detail {
inline constexpr ControlKind kKindGROUP = ControlKind::Group;
inline constexpr ControlKind kKindLABEL = ControlKind::Label;
inline constexpr ControlKind kKindEDIT = ControlKind::Edit;
inline constexpr ControlKind kKindCHECK = ControlKind::Check;
inline constexpr ControlKind kKindPUSH = ControlKind::Push;
inline constexpr ControlKind kKindRADIO = ControlKind::Radio;
inline constexpr ControlKind kKindCOMBO = ControlKind::Combo;
}  // namespace detail

// In template order, which is also the keyboard order.
inline constexpr std::array kDialogControls = {
#define TARVIK_QT_CONTROL(kind, windowClass, id, text, x, y, w, h, style, exStyle) \
  ControlTemplate{detail::kKind##kind, id, text, x, y, w, h, style},
    TARVIK_DIALOG_CONTROLS(TARVIK_QT_CONTROL)
#undef TARVIK_QT_CONTROL
};

struct MenuTemplate {
  std::string_view popup;
  std::string_view item;
  int command;
};

// One row per item; the rows of one popup follow each other.
inline constexpr std::array kDialogMenu = {
#define TARVIK_QT_MENU_ITEM(popup, item, command) MenuTemplate{popup, item, command},
#define TARVIK_QT_MENU(popup, items) items(TARVIK_QT_MENU_ITEM, popup)
    TARVIK_MENU(TARVIK_QT_MENU)
#undef TARVIK_QT_MENU
#undef TARVIK_QT_MENU_ITEM
};

// The group a control belongs to for the dialog manager: a group begins at
// each control with the group-start style and runs to the next one. Radio
// buttons of one group are checked one at a time.
constexpr std::size_t GroupOf(std::size_t index) {
  std::size_t group = 0;
  for (std::size_t i = 1; i <= index && i < kDialogControls.size(); ++i) {
    if (kDialogControls[i].GroupStart()) {
      ++group;
    }
  }
  return group;
}

}  // namespace tarvik::qt
