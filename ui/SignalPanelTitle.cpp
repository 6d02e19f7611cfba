/*
 * Tests selection, then message, then history, in that order: the newest record means something
 * only with a row selected, and the message's name needs a message.
 */
#include "ui/SignalPanelTitle.h"

#include "trace/CellText.h"

namespace tarvik {

std::string SignalPanelTitle(const SignalPanel& panel) {
  if (!panel.HasSelection()) {
    return "Select a row to see its signals.";
  }
  const std::string id = trace::FormatId(panel.NewestRecord());
  if (panel.SelectedMessage() == nullptr) {
    return "The database has no message for " + id + ".";
  }
  std::string title = panel.SelectedMessage()->name + " (" + id + ")";
  if (!panel.HistoryDone()) {
    title += ": reading the trace for the lowest and highest...";
  }
  return title;
}

}  // namespace tarvik
