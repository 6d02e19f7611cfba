// The program's side of the link, as the sim tests play it: open the adapter
// the way the watcher does, send commands framed by the core's own frame code,
// and cut the adapter's reports out of the byte stream.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "link/LinkFrame.h"
#include "sim/Simulator.h"

namespace tarvik::test {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

// Builds the frame in a full-size send buffer and returns only the bytes BuildLinkFrame reports as
// used. The payload length travels as one byte, so it must not pass 255, and the frame must fit
// the buffer.
inline Bytes Cmd(std::uint8_t code, const Bytes& payload = {}) {
  std::array<std::uint8_t, kSendBufferSize> out{};
  const std::size_t n =
      BuildLinkFrame(code, payload.data(), static_cast<std::uint8_t>(payload.size()), out);
  return {out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)};
}

// The code and payload of one frame, without its marks, length and check. The defaulted comparison
// lets tests compare whole lists.
struct Report {
  std::uint8_t code = 0;
  Bytes payload;
  friend bool operator==(const Report&, const Report&) = default;
};

// Whole, valid frames in `stream`, in order; bytes between them are skipped.
inline std::vector<Report> SplitReports(const Bytes& stream) {
  std::vector<Report> out;
  std::size_t i = 0;
  // Seven bytes make a frame without payload: two opening marks, code, length, one byte after the
  // payload and two closing marks. With n = 2 the frame takes 9 bytes, its payload at offsets 4
  // and 5 and its closing marks at 7 and 8.
  while (i + 7 <= stream.size()) {
    if (stream[i] != 0xFA || stream[i + 1] != 0xF5) {
      ++i;
      continue;
    }
    const std::size_t n = stream[i + 3];
    // The size test comes first because it keeps the reads after it inside the stream. A refused
    // candidate moves on by one byte only, so a real frame that starts within it is still found.
    if (i + n + 7 > stream.size() || stream[i + n + 5] != 0xAF || stream[i + n + 6] != 0x5F ||
        !CheckLinkFrame(stream.data() + i, static_cast<std::uint8_t>(n))) {
      ++i;
      continue;
    }
    out.push_back({stream[i + 2], Bytes(stream.begin() + static_cast<std::ptrdiff_t>(i + 4),
                                        stream.begin() + static_cast<std::ptrdiff_t>(i + 4 + n))});
    // Skips the whole frame, so payload bytes that look like opening marks do not start another.
    i += n + 7;
  }
  return out;
}

// Holds one open handle for its lifetime. The driver is only referenced and must outlive it.
class Program {
public:
  explicit Program(FtDriver& driver, const std::string& serial = "SIM1") : driver_(driver) {
    // Zero-filled, so the copied name is terminated as long as `serial` is shorter than the
    // buffer.
    std::array<char, kSerialNumberBufferSize> name{};
    std::copy(serial.begin(), serial.end(), name.begin());
    EXPECT_EQ(driver_.OpenEx(name.data(), FT_OPEN_BY_SERIAL_NUMBER, &handle_), FT_OK);
    EXPECT_EQ(driver_.ResetDevice(handle_), FT_OK);
    EXPECT_EQ(driver_.SetTimeouts(handle_, 10, 10), FT_OK);
  }
  ~Program() {
    // The EXPECT checks do not stop the constructor, so the handle can still be null here after a
    // failed open.
    if (handle_ != nullptr) {
      driver_.Close(handle_);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  FT_HANDLE Handle() const { return handle_; }

  void Write(const Bytes& bytes) {
    std::uint32_t written = 0;
    ASSERT_EQ(
        driver_.Write(handle_, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written),
        FT_OK);
    ASSERT_EQ(written, bytes.size());
  }
  void Send(std::uint8_t code, const Bytes& payload = {}) { Write(Cmd(code, payload)); }

  // The Init sequence with the window's start-up settings.
  void Init(std::uint8_t h = 14, std::uint8_t m = 5, std::uint8_t s = 9,
            const Bytes& configure = {0x08, 0x00, 0x5E, 0x02, 0x32, 0x02}) {
    // Twelve frames go out in all, without reading between them; any replies stay queued until
    // ReadAll.
    Send(0);
    Send(4, {h, m, s, 0, 0});
    for (std::uint8_t slot = 0; slot < 8; ++slot) {
      Send(8, {slot});
    }
    Send(1, configure);
    Send(2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08});
  }
  void Stop() {
    for (std::uint8_t slot = 0; slot < 8; ++slot) {
      Send(8, {slot});
    }
    Send(7, {0});
    Send(6);
  }

  // Everything queued now.
  Bytes ReadAll() {
    Bytes out;
    // Reads at most 500 bytes a round until the queue is empty, so 1200 queued bytes take at least
    // three rounds. It does not wait for bytes that come later.
    for (;;) {
      std::uint32_t rx = 0;
      std::uint32_t tx = 0;
      std::uint32_t ev = 0;
      if (driver_.GetStatus(handle_, &rx, &tx, &ev) != FT_OK || rx == 0) {
        return out;
      }
      std::array<std::uint8_t, 500> chunk{};
      std::uint32_t got = 0;
      if (driver_.Read(handle_, chunk.data(), 500, &got) != FT_OK) {
        return out;
      }
      out.insert(out.end(), chunk.begin(), chunk.begin() + got);
    }
  }
  // Empties the queue. The bytes of a frame that is only partly there are dropped, not kept for
  // the next call.
  std::vector<Report> Reports() { return SplitReports(ReadAll()); }

private:
  FtDriver& driver_;
  FT_HANDLE handle_ = nullptr;
};

// `data` must fit the frame's data array. Its size also sets the length of a remote frame.
inline sim::CanFrame Frame(std::uint32_t id, bool extended, const Bytes& data,
                           bool remote = false) {
  sim::CanFrame f;
  f.id = id;
  f.extended = extended;
  f.remote = remote;
  f.length = static_cast<std::uint8_t>(data.size());
  std::copy(data.begin(), data.end(), f.data.begin());
  return f;
}

// A virtual-time simulation with one adapter "SIM1" and a node that
// acknowledges, on a 100 kbit/s bus.
struct VirtualSim {
  VirtualSim() : sim(Options()) {
    sim.AddAdapter("SIM1");
    sim.AddNode(sim::MakeListenerNode());
  }
  sim::SimOptions Options() {
    sim::SimOptions o;
    o.clock = &clock;
    o.trafficLimit = 100000;
    return o;
  }
  // Must stay above `sim`: members are built in this order, and Options hands out the clock's
  // address while `sim` is being constructed. It is also destroyed after `sim`.
  sim::ManualClock clock;
  sim::SimDriver sim;
};

}  // namespace tarvik::test
