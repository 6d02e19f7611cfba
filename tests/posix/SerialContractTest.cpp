// The driver contract on the serial backend, with a pseudo-terminal as the
// device: hanging it up is the unplug, a new one under the same name the replug.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DriverContract.h"
#include "platform/posix/SerialDriver.h"
#include "tests/support/PtyFixture.h"

namespace tarvik {
namespace {

using test::FakeSystem;
using test::Pty;

class PtyTarget final : public contract::DriverContractTarget {
public:
  PtyTarget() { Plug(); }

  FtDriver& Driver() override { return driver_; }
  std::string Serial() override { return kSerial; }

  void Unplug() override {
    pty_->HangUp();
    system_.Unlink(kTty);
    system_.RemoveFromSysfs(kTty);
  }

  void Plug() override {
    pty_ = std::make_unique<Pty>();
    system_.Add({.tty = kTty, .serial = kSerial}, pty_->SlavePath());
  }

  void PeerWrite(const std::vector<std::uint8_t>& bytes) override { pty_->Send(bytes); }

  std::vector<std::uint8_t> PeerRead(std::size_t atLeast,
                                     std::chrono::milliseconds timeout) override {
    return pty_->Receive(atLeast, timeout);
  }

private:
  static constexpr const char* kSerial = "FT5ERIAL";
  static constexpr const char* kTty = "ttyUSB0";

  FakeSystem system_;
  std::unique_ptr<Pty> pty_;
  SerialDriver driver_{system_.Paths()};
};

}  // namespace
}  // namespace tarvik

namespace tarvik::contract {

INSTANTIATE_TEST_SUITE_P(Serial, DriverContract,
                         ::testing::Values(DriverContractParam{
                             "Pty", [] { return std::make_unique<PtyTarget>(); }}),
                         DriverContractName);

}  // namespace tarvik::contract
