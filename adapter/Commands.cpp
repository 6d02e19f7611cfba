#include "adapter/Commands.h"

#include "can/BusSetup.h"
#include "link/SendLinkFrame.h"

namespace tarvik::adapter {
namespace {

template <std::size_t N>
bool WriteArray(LinkWriter& writer, LinkCommand command, const std::array<std::uint8_t, N>& bytes) {
  return writer.Write(command, bytes.data(), static_cast<std::uint8_t>(N));
}

}  // namespace

bool LinkWriter::Write(LinkCommand command, const std::uint8_t* payload, std::uint8_t length) {
  return SendLinkFrame(driver_, link_, static_cast<std::uint8_t>(command), payload, length);
}

bool LinkWriter::WriteEmpty(LinkCommand command) {
  // The writer refuses a null payload, also for length 0.
  const std::array<std::uint8_t, 1> none{};
  return Write(command, none.data(), 0);
}

void LinkWriter::Pause(std::chrono::milliseconds duration) {
  if (stepClock_ != nullptr) {
    stepClock_->Sleep(duration);
  }
}

bool LinkWriter::Present() const {
  return link_.devicePresent.load() == 1;
}

InitSteps SendInit(LinkWriter& writer, Clock& clock, const InitPayloads& payloads) {
  InitSteps steps;
  steps.startSetup = writer.WriteEmpty(LinkCommand::StartSetup);
  writer.Pause(kStepWait);
  steps.setClock =
      WriteArray(writer, LinkCommand::SetClock, SetClockPayload(clock.LocalTimeOfDay()));
  writer.Pause(kStepWait);
  steps.abortSlots = AbortAllSlots(writer);
  writer.Pause(kStepWait);
  steps.configureBus = WriteArray(writer, LinkCommand::ConfigureBus, payloads.configureBus());
  writer.Pause(kStepWait);
  steps.acceptanceFilter = SendFilter(writer, payloads.acceptanceFilter());
  return steps;
}

bool AbortAllSlots(LinkWriter& writer) {
  bool ok = true;
  for (std::uint8_t slot = 0; slot < kSlotCount; ++slot) {
    if (writer.Present()) {
      ok = SendAbort(writer, slot) && ok;
    }
  }
  return ok;
}

StopSteps SendStop(LinkWriter& writer) {
  StopSteps steps;
  steps.abortSlots = AbortAllSlots(writer);
  writer.Pause(kStepWait);
  steps.stopRun = WriteArray(writer, LinkCommand::StopRun, std::array<std::uint8_t, 1>{0});
  writer.Pause(kStepWait);
  steps.endRun = writer.WriteEmpty(LinkCommand::EndRun);
  writer.Pause(kStepWait);
  return steps;
}

bool SendTransmit(LinkWriter& writer, std::uint8_t slot, const TransmitRequest& request) {
  auto payload = TransmitFramePayload(request);
  payload[0] = slot;
  return WriteArray(writer, LinkCommand::TransmitFrame, payload);
}

bool SendAbort(LinkWriter& writer, std::uint8_t slot) {
  return WriteArray(writer, LinkCommand::AbortSlot, std::array<std::uint8_t, 1>{slot});
}

bool SendPause(LinkWriter& writer, bool paused) {
  return WriteArray(writer, LinkCommand::SetPause,
                    std::array<std::uint8_t, 1>{paused ? kPauseOn : kPauseOff});
}

bool SendFilter(LinkWriter& writer, const std::array<std::uint8_t, 10>& payload) {
  return WriteArray(writer, LinkCommand::SetAcceptanceFilter, payload);
}

}  // namespace tarvik::adapter
