// A window's outer rectangle as the settings file keeps it, in keys "Left",
// "Top", "Width" and "Height" of the window's own section:
//
//   [Plot]
//   Left=40
//   Top=60
//   Width=960
//   Height=520
//
// The keys are written only once the window was placed in a session (or the
// file had them), so a settings file that never saw the window keeps its
// bytes. Width 0: no place known, the host's default.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/PrivateProfile.h"
#include "ui/WindowPlace.h"

namespace tarvik {

struct SavedPlace {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  // The window was placed, or the file had the keys.
  bool known = false;

  void Load(PrivateProfile& profile, const wchar_t* section, const std::wstring& file);
  void Save(PrivateProfile& profile, const wchar_t* section, const std::wstring& file) const;

  // The window's rectangle, as it now stands.
  void Remember(const WindowRect& outer);
  // Where the window opens: the kept place moved onto the work areas, or
  // `first` (the host's default) where no place is known.
  [[nodiscard]] WindowRect OpenAt(const WindowRect& first, const std::vector<WindowRect>& workAreas,
                                  WindowSize least) const;
};

}  // namespace tarvik
