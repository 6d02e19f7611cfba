// The demo scenario: what a new user sees with the switch "Simulate". One
// adapter on a 100 kbit/s bus (the program's default bit rate) among a few
// devices of a small vehicle network.
#include <cmath>

#include "sim/Demo.h"
#include "sim/Nodes.h"

namespace tarvik::sim {
namespace {

using std::chrono::milliseconds;

std::uint8_t B(double v) {
  return static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) & 0xFFU);
}

// A slow wave between lo and hi, so the values look alive.
double Wave(std::uint64_t n, double periodFrames, double lo, double hi) {
  const double phase = static_cast<double>(n % 100000U) / periodFrames * 6.283185307179586;
  return lo + (hi - lo) * (0.5 + 0.5 * std::sin(phase));
}

CanFrame Data(std::uint32_t id, bool extended, std::initializer_list<std::uint8_t> bytes) {
  CanFrame f;
  f.id = id;
  f.extended = extended;
  f.length = static_cast<std::uint8_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), f.data.begin());
  return f;
}

}  // namespace

void AddDemoScenario(SimDriver& sim) {
  sim.SetBusBitRate(100000);
  sim.AddAdapter(kDemoSerial);

  // Engine: speed in 1/4 rpm, coolant temperature, throttle, a rolling counter.
  sim.AddNode(MakePeriodicNode("engine", milliseconds(100), milliseconds(7), [](std::uint64_t n) {
    const double rpm4 = Wave(n, 300, 800, 3200) * 4;
    return Data(0x100, false,
                {B(rpm4 / 256), B(rpm4), B(Wave(n, 3000, 80, 95) + 40), B(Wave(n, 150, 0, 100)),
                 0x00, 0x00, 0x00, B(static_cast<double>(n % 16))});
  }));
  // Wheel speeds, four times 1/100 km/h.
  sim.AddNode(MakePeriodicNode("wheels", milliseconds(50), milliseconds(13), [](std::uint64_t n) {
    const double v = Wave(n, 600, 0, 9000);
    return Data(0x1A0, false,
                {B(v / 256), B(v), B((v + 12) / 256), B(v + 12), B(v / 256), B(v), B((v - 8) / 256),
                 B(v - 8)});
  }));
  // Body: doors and lights, two bytes, seldom.
  sim.AddNode(MakePeriodicNode("body", milliseconds(500), milliseconds(29), [](std::uint64_t n) {
    return Data(0x3E8, false, {B(static_cast<double>((n / 8) % 2 == 0 ? 0x00 : 0x05)), 0x01});
  }));
  // 29-bit traffic: vehicle speed and engine temperature, as a truck network has them.
  sim.AddNode(MakePeriodicNode("cruise", milliseconds(100), milliseconds(41), [](std::uint64_t n) {
    const double speed = Wave(n, 600, 0, 90) * 256;
    return Data(0x18FEF100, true, {0xF3, B(speed), B(speed / 256), 0x00, 0x00, 0x00, 0x00, 0xFF});
  }));
  sim.AddNode(
      MakePeriodicNode("temperature", milliseconds(1000), milliseconds(53), [](std::uint64_t n) {
        return Data(0x18FEEE00, true,
                    {B(Wave(n, 300, 80, 95) + 40), B(Wave(n, 300, 40, 60) + 40), 0xFF, 0xFF, 0xFF,
                     0xFF, 0xFF, 0xFF});
      }));
  // Answers remote frames for 0x1FE (the program's default identifier, 11 or
  // 29 bits) and 0x321 with a data frame of the requested length.
  sim.AddNode(MakeResponderNode(
      "responder",
      [count = std::uint8_t{0}](const CanFrame& request) mutable -> std::optional<CanFrame> {
        if (request.id != 0x1FE && !(request.id == 0x321 && !request.extended)) {
          return std::nullopt;
        }
        CanFrame answer;
        answer.id = request.id;
        answer.extended = request.extended;
        answer.length = std::min<std::uint8_t>(request.length, 8);
        ++count;
        for (std::uint8_t i = 0; i < answer.length; ++i) {
          answer.data[i] = static_cast<std::uint8_t>(i == 0 ? count : 0xA0 + i);
        }
        return answer;
      }));
}

std::unique_ptr<FtDriver> StartDemoSimulation() {
  SimOptions options;
  // A program runs for hours: keep a short record only.
  options.callRecordLimit = 4096;
  options.writtenLimit = 1U << 20;
  auto sim = std::make_unique<SimDriver>(options);
  AddDemoScenario(*sim);
  sim->StartControlFromEnvironment();
  return sim;
}

}  // namespace tarvik::sim
