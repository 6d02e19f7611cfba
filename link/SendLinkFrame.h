// The one writer of frames to the adapter.
#pragma once

#include <cstdint>

#include "link/FtDriver.h"
#include "link/LinkState.h"

namespace tarvik {

// Frames `payload` (cut to 32 bytes) under `command` and writes it with one
// driver write. False, with nothing written and sendBusy untouched, when no
// adapter is present, no handle is open or `payload` is null (even for length
// 0). Otherwise sendBusy counts the write while it runs (1 for a write alone,
// 0 after it), and the result is true only when the driver reports FT_OK and
// every byte written. A failed write is not retried.
bool SendLinkFrame(FtDriver& driver, LinkState& state, std::uint8_t command,
                   const std::uint8_t* payload, std::uint8_t length);

}  // namespace tarvik
