#include "link/Receiver.h"

#include <algorithm>
#include <array>
#include <shared_mutex>
#include <system_error>

#include "base/ThreadStart.h"

namespace tarvik {

Receiver::Receiver(FtDriver& driver, LinkState& link,
                   const std::atomic<std::uint32_t>& openGeneration, ReceiveBuffer& buffer,
                   ReceiveBuffer::Sink& sink, Client& client, Clock& clock)
    : driver_(driver),
      link_(link),
      openGeneration_(openGeneration),
      buffer_(buffer),
      sink_(sink),
      client_(client),
      clock_(clock),
      stop_(clock) {}

Receiver::~Receiver() {
  RequestStop();
  Join();
}

bool Receiver::Start() {
  if (started_.exchange(true)) {
    return thread_.joinable();
  }
  stop_.Reset();
  event_ = driver_.NewEvent();
  ended_.store(false);
  try {
    thread_ = StartThread([this] { Run(); });
  } catch (const std::system_error&) {
    // Nothing is received; the window and the commands keep working.
    ended_.store(true);
    return false;
  }
  return true;
}

void Receiver::RequestStop() {
  stop_.Request();
  if (event_) {
    event_->Signal();
  }
}

void Receiver::Join() {
  if (thread_.joinable()) {
    thread_.join();
  }
}

void Receiver::Run() {
  std::array<std::uint8_t, kChunkSize> chunk{};
  while (!stop_.Requested() && link_.devicePresent.load() == 0) {
    stop_.SleepFor(std::min(kWaitForAdapter, client_.WaitLimit(kWaitForAdapter)));
    client_.AfterTurn();
  }
  // Set when a turn stopped draining at its bound with bytes still queued: the
  // next turn reads on at once, since nothing will signal them again.
  bool backlog = false;
  while (!stop_.Requested()) {
    if (link_.devicePresent.load() == 0) {
      backlog = false;
      stop_.SleepFor(std::min(kIdleTurn, client_.WaitLimit(kIdleTurn)));
    } else {
      if (!anyRegistered_ || openGeneration_.load() != registered_) {
        Register();
      }
      if (!backlog) {
        const auto wait = std::min(kEventWait, client_.WaitLimit(kEventWait));
        event_->Wait(
            static_cast<std::uint32_t>(std::max<std::chrono::milliseconds::rep>(wait.count(), 1)));
      }
      backlog = !stop_.Requested() && ReadTurn(chunk.data(), backlog);
    }
    client_.AfterTurn();
  }
  ended_.store(true);
}

void Receiver::Register() {
  // Read before the handle: the watcher stores a new handle before it steps
  // the generation, so the handle is at least as new as the generation.
  const std::uint32_t generation = openGeneration_.load();
  FT_STATUS status = FT_OK;
  {
    const std::shared_lock guard(link_.handleGuard);
    FT_HANDLE handle = link_.deviceHandle.load();
    if (link_.devicePresent.load() != 1 || handle == nullptr) {
      return;
    }
    status = driver_.SetEventNotification(handle, FT_EVENT_RXCHAR, event_.get());
  }
  registered_ = generation;
  anyRegistered_ = true;
  if (status != FT_OK && !stop_.Requested()) {
    client_.OnNotificationFailed();
  }
}

bool Receiver::ReadTurn(std::uint8_t* chunk, bool continuing) {
  for (std::uint32_t reads = 0; reads < kDrainReads; ++reads) {
    if (reads > 0 && stop_.Requested()) {
      return false;
    }
    std::uint32_t got = 0;
    {
      const std::shared_lock guard(link_.handleGuard);
      FT_HANDLE handle = link_.deviceHandle.load();
      if (link_.devicePresent.load() != 1 || handle == nullptr) {
        return false;
      }
      std::uint32_t rxBytes = 0;
      std::uint32_t txBytes = 0;
      std::uint32_t eventWord = 0;
      if (driver_.GetStatus(handle, &rxBytes, &txBytes, &eventWord) != FT_OK || rxBytes == 0) {
        return false;
      }
      // A turn's first read follows the event word; the reads that drain
      // what is still queued follow the queue alone, since a driver need not
      // flag bytes it has flagged before.
      const bool fresh = reads == 0 && !continuing;
      if (fresh && (eventWord & FT_EVENT_RXCHAR) == 0) {
        return false;
      }
      if (driver_.Read(handle, chunk, kChunkSize, &got) != FT_OK) {
        return false;
      }
    }
    // Outside the guard: the sink may wait in an error box or for the dialog's
    // thread, and a close must not wait for that.
    client_.OnChunkRead(clock_.WallTimeUs());
    buffer_.AppendReceived(chunk, std::min(got, kChunkSize), sink_);
    if (got == 0) {
      return false;
    }
  }
  return true;
}

}  // namespace tarvik
