/*
 * Converts the plot's signal list to one line of comma-separated text and back, and moves it
 * through a PrivateProfile together with the window's place. Load records whether the key was
 * there, and Save writes the list only when that flag is set.
 */
#include "ui/PlotSettings.h"

#include <cstdint>

#include "base/Utf8.h"

namespace tarvik {
namespace {

constexpr wchar_t kSection[] = L"Plot";
constexpr wchar_t kSignals[] = L"Signals";
// GetString keeps at most one character fewer, 32767.
constexpr std::uint32_t kSignalsChars = 32768;

}  // namespace

std::wstring SignalListText(const std::vector<plot::SignalName>& names) {
  std::wstring text;
  for (const plot::SignalName& name : names) {
    if (!text.empty()) {
      text += L',';
    }
    text += WideFromUtf8(name.message) + L'.' + WideFromUtf8(name.signal);
  }
  return text;
}

std::vector<plot::SignalName> ParseSignalList(const std::wstring& text) {
  std::vector<plot::SignalName> names;
  std::size_t at = 0;
  // The last item ends at text.size(), so `at` becomes size + 1 and the loop ends. Empty text
  // yields one empty item, dropped for want of a dot.
  while (at <= text.size()) {
    std::size_t end = text.find(L',', at);
    if (end == std::wstring::npos) {
      end = text.size();
    }
    std::wstring item = text.substr(at, end - at);
    const auto first = item.find_first_not_of(L' ');
    const auto last = item.find_last_not_of(L' ');
    item = first == std::wstring::npos ? L"" : item.substr(first, last - first + 1);
    const std::size_t dot = item.find(L'.');
    // Both halves must be non-empty: ".X" and "X." are dropped, while "A.B.C" gives "A" and "B.C".
    if (dot != std::wstring::npos && dot > 0 && dot + 1 < item.size()) {
      names.push_back({Utf8FromWide(item.substr(0, dot)), Utf8FromWide(item.substr(dot + 1))});
    }
    at = end + 1;
  }
  return names;
}

void PlotSettings::Load(PrivateProfile& profile, const std::wstring& file) {
  // Stands for a missing key, so an empty "Signals=" still counts as used, with no signals.
  const std::wstring absent(1, L'\x1');
  const std::wstring text = profile.GetString(kSection, kSignals, absent, kSignalsChars, file);
  used = text != absent;
  signals = used ? ParseSignalList(text) : std::vector<plot::SignalName>{};
  place.Load(profile, kSection, file);
}

void PlotSettings::Save(PrivateProfile& profile, const std::wstring& file) const {
  place.Save(profile, kSection, file);
  if (!used) {
    return;
  }
  profile.WriteString(kSection, kSignals, SignalListText(signals), file);
}

}  // namespace tarvik
