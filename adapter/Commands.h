// The frame sequences that drive the adapter: Init, Stop, Transmit, Abort,
// Pause and the acceptance filter, written once for the window and for the
// adapter session. Each writes through a LinkWriter and says what each step
// came to; the window goes on ignoring that (its commands are fire and
// forget), the session turns it into a status.
//
// What the caller decides (the bus timing, the filter, the frame) comes in as
// finished payloads from can/; what lies around a sequence (emptying the
// reassembly buffer, the pause flag, the trace's bit rate, an awaited echo)
// stays with the caller.
//
//   SendStop(writer) writes AbortSlot 00 .. 07, 50 ms, StopRun 00, 50 ms,
//   EndRun, 50 ms; with a writer without a clock the same frames back to back.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>

#include "base/Clock.h"
#include "can/Transmission.h"
#include "link/FtDriver.h"
#include "link/LinkFrame.h"
#include "link/LinkState.h"

namespace tarvik::adapter {

// The wait after a step of a sequence.
inline constexpr std::chrono::milliseconds kStepWait{50};

// One adapter's handle as the sequences see it: frames written through the
// link's one writer (SendLinkFrame, under the handle guard), the presence
// flag, and the waits between steps, slept on `stepClock` (none when it is
// null: the frames go back to back).
class LinkWriter {
public:
  LinkWriter(FtDriver& driver, LinkState& link, Clock* stepClock)
      : driver_(driver), link_(link), stepClock_(stepClock) {}

  // True only when the whole frame was written; nothing is written while no
  // adapter is present.
  bool Write(LinkCommand command, const std::uint8_t* payload, std::uint8_t length);
  // A frame with no payload.
  bool WriteEmpty(LinkCommand command);
  void Pause(std::chrono::milliseconds duration);
  [[nodiscard]] bool Present() const;

private:
  FtDriver& driver_;
  LinkState& link_;
  Clock* stepClock_;
};

// What each write of Init came to.
struct InitSteps {
  bool startSetup = false;
  bool setClock = false;
  bool abortSlots = false;
  bool configureBus = false;
  bool acceptanceFilter = false;
  [[nodiscard]] bool Ok() const {
    return startSetup && setClock && abortSlots && configureBus && acceptanceFilter;
  }
};

// The two payloads of Init that come from the caller's settings. Each is asked
// for when its step comes, after the waits before it: the window reads its
// controls only then.
struct InitPayloads {
  std::function<std::array<std::uint8_t, 6>()> configureBus;
  std::function<std::array<std::uint8_t, 10>()> acceptanceFilter;
};

// StartSetup, SetClock with `clock`'s local time of day, AbortAllSlots,
// ConfigureBus, SetAcceptanceFilter, with a step's wait after each but the
// last. A step that fails does not end the sequence.
InitSteps SendInit(LinkWriter& writer, Clock& clock, const InitPayloads& payloads);

// AbortSlot 0 to 7, each only while the adapter is present, with no wait
// between them. True when every one that was tried was written.
bool AbortAllSlots(LinkWriter& writer);

// What each write of Stop came to.
struct StopSteps {
  bool abortSlots = false;
  bool stopRun = false;
  bool endRun = false;
  [[nodiscard]] bool Ok() const { return abortSlots && stopRun && endRun; }
};

// AbortAllSlots, StopRun 0, EndRun, a step's wait after each.
StopSteps SendStop(LinkWriter& writer);

// TransmitFrame of `request` into `slot` (0 to 7). No wait follows: the
// window's 50 ms after a press are the window's own.
bool SendTransmit(LinkWriter& writer, std::uint8_t slot, const TransmitRequest& request);

// AbortSlot `slot`; no wait follows.
bool SendAbort(LinkWriter& writer, std::uint8_t slot);

// SetPause FF (pause) or 00 (resume); no wait follows.
bool SendPause(LinkWriter& writer, bool paused);

// SetAcceptanceFilter alone; no wait follows.
bool SendFilter(LinkWriter& writer, const std::array<std::uint8_t, 10>& payload);

}  // namespace tarvik::adapter
