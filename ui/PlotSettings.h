// What the settings file keeps of the signal plot, in section "Plot": the
// signals it showed, as "Message.Signal" names separated by commas.
//
//   [Plot]
//   Signals=Engine.EngineSpeed,WheelSpeeds.FrontLeft
//
// and the plot window's place (ui/SavedPlace.h).
//
// The section is written only once the plot was opened in a session (or the
// file had it), so a settings file that never saw the plot keeps its bytes.
#pragma once

#include <string>
#include <vector>

#include "plot/PlotModel.h"
#include "ui/PrivateProfile.h"
#include "ui/SavedPlace.h"

namespace tarvik {

struct PlotSettings {
  std::vector<plot::SignalName> signals;
  // The plot was opened, or the file had the section.
  bool used = false;
  SavedPlace place;

  void Load(PrivateProfile& profile, const std::wstring& file);
  void Save(PrivateProfile& profile, const std::wstring& file) const;
};

// "Engine.EngineSpeed,Body.Lights" and back; a name without its dot is left
// out. The message's name ends at the first dot (DBC names have none).
[[nodiscard]] std::wstring SignalListText(const std::vector<plot::SignalName>& names);
[[nodiscard]] std::vector<plot::SignalName> ParseSignalList(const std::wstring& text);

}  // namespace tarvik
