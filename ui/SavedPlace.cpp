/*
 * Carries a window's rectangle from one session to the next: Load fills the fields from a settings
 * section, Remember replaces them with a live window's, and Save writes them back. Callers deal in
 * edges while the fields hold position and size, so Remember subtracts and OpenAt rebuilds.
 * `known` decides only whether Save writes; OpenAt goes by the size.
 */
#include "ui/SavedPlace.h"

#include <cstddef>
#include <iterator>
#include <limits>

namespace tarvik {
namespace {

constexpr wchar_t kLeft[] = L"Left";
constexpr wchar_t kTop[] = L"Top";
constexpr wchar_t kWidth[] = L"Width";
constexpr wchar_t kHeight[] = L"Height";

}  // namespace

void SavedPlace::Load(PrivateProfile& profile, const wchar_t* section, const std::wstring& file) {
  // A key that is not there reads as the least number, which no window's
  // place has.
  constexpr std::int32_t kAbsent = std::numeric_limits<std::int32_t>::min();
  std::int32_t* const values[] = {&left, &top, &width, &height};
  const wchar_t* const keys[] = {kLeft, kTop, kWidth, kHeight};
  known = false;
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    const std::int32_t value = profile.GetInt(section, keys[i], kAbsent, file);
    // One key found is enough: a section with only Left=40 becomes known, with 0 for the others,
    // and Save then writes four keys.
    known = known || value != kAbsent;
    *values[i] = value == kAbsent ? 0 : value;
  }
}

void SavedPlace::Save(PrivateProfile& profile, const wchar_t* section,
                      const std::wstring& file) const {
  if (!known) {
    return;
  }
  profile.WriteString(section, kLeft, std::to_wstring(left), file);
  profile.WriteString(section, kTop, std::to_wstring(top), file);
  profile.WriteString(section, kWidth, std::to_wstring(width), file);
  profile.WriteString(section, kHeight, std::to_wstring(height), file);
}

void SavedPlace::Remember(const WindowRect& outer) {
  left = outer.left;
  top = outer.top;
  width = outer.right - outer.left;
  height = outer.bottom - outer.top;
  known = true;
}

WindowRect SavedPlace::OpenAt(const WindowRect& first, const std::vector<WindowRect>& workAreas,
                              WindowSize least) const {
  if (width <= 0 || height <= 0) {
    return first;
  }
  return KeepOnScreen(RectAt(left, top, width, height), workAreas, least);
}

}  // namespace tarvik
