#include "ui/SavedPlace.h"

namespace tarvik {
namespace {

constexpr wchar_t kLeft[] = L"Left";
constexpr wchar_t kTop[] = L"Top";
constexpr wchar_t kWidth[] = L"Width";
constexpr wchar_t kHeight[] = L"Height";
constexpr std::uint32_t kNumberChars = 32;

}  // namespace

void SavedPlace::Load(PrivateProfile& profile, const wchar_t* section, const std::wstring& file) {
  const std::wstring absent(1, L'\x1');
  known = false;
  for (const wchar_t* key : {kLeft, kTop, kWidth, kHeight}) {
    known = known || profile.GetString(section, key, absent, kNumberChars, file) != absent;
  }
  left = profile.GetInt(section, kLeft, 0, file);
  top = profile.GetInt(section, kTop, 0, file);
  width = profile.GetInt(section, kWidth, 0, file);
  height = profile.GetInt(section, kHeight, 0, file);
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
