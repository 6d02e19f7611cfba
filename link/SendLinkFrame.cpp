#include "link/SendLinkFrame.h"

#include <array>
#include <mutex>

#include "link/LinkFrame.h"

namespace tarvik {

bool SendLinkFrame(FtDriver& driver, LinkState& state, std::uint8_t command,
                   const std::uint8_t* payload, std::uint8_t length) {
  if (payload == nullptr) {
    return false;
  }
  // Shared: the receiver may read on the same handle meanwhile, but whoever
  // closes it waits until this write is over.
  const std::shared_lock guard(state.handleGuard);
  if (state.devicePresent.load() == 0) {
    return false;
  }
  FT_HANDLE handle = state.deviceHandle.load();
  if (handle == nullptr) {
    return false;
  }
  state.sendBusy.fetch_add(1);
  std::array<std::uint8_t, kSendBufferSize> frame{};
  const std::size_t size = BuildLinkFrame(command, payload, length, frame);
  std::uint32_t written = 0;
  const FT_STATUS status =
      driver.Write(handle, frame.data(), static_cast<std::uint32_t>(size), &written);
  state.sendBusy.fetch_sub(1);
  return status == FT_OK && written == size;
}

}  // namespace tarvik
