// Fuzzes the transmit list reader with its writer: whatever the bytes, the
// reader ends with a list or with an error that names a line or says the file
// is no list, and leaves the caller's list as it was on an error. A list it
// read is written and read back to the same entries, and written again to the
// same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ui/TransmitList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<tarvik::TransmitEntry> before{{"Kept", {{"A", "1"}}, 2, true, 10}};
  std::vector<tarvik::TransmitEntry> entries = before;
  std::string error;
  if (!tarvik::ParseTransmitList(text, entries, error)) {
    if (entries != before || error.empty() ||
        (error.rfind("line ", 0) != 0 && error.rfind("not a transmit list", 0) != 0)) {
      std::abort();
    }
    return 0;
  }
  for (const tarvik::TransmitEntry& entry : entries) {
    if (entry.slot < tarvik::kFirstEditorSlot || entry.slot > tarvik::kLastEditorSlot ||
        entry.periodMs > tarvik::kMaxEditorPeriodMs || (entry.periodic && entry.periodMs == 0)) {
      std::abort();
    }
  }
  const std::string written = tarvik::FormatTransmitList(entries);
  std::vector<tarvik::TransmitEntry> back;
  std::string again;
  if (!tarvik::ParseTransmitList(written, back, again) || back != entries ||
      tarvik::FormatTransmitList(back) != written) {
    std::abort();
  }
  return 0;
}
