// The contract every driver backend keeps, as the program relies on it: one
// suite, run against each backend through a target that plays the device's side.
//
// To run it against a backend, implement DriverContractTarget, link the target
// tarvik_driver_contract, and instantiate:
//
//   INSTANTIATE_TEST_SUITE_P(Serial, DriverContract,
//                            ::testing::Values(DriverContractParam{"Pty", [] {
//                              return std::make_unique<MyTarget>();
//                            }}),
//                            DriverContractName);
//
// Timing is never measured: waits poll with generous bounds.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "link/FtDriver.h"

namespace tarvik::contract {

// One backend with one device attached (plugged in when the target is made).
class DriverContractTarget {
public:
  DriverContractTarget() = default;
  DriverContractTarget(const DriverContractTarget&) = delete;
  DriverContractTarget& operator=(const DriverContractTarget&) = delete;
  virtual ~DriverContractTarget() = default;

  virtual FtDriver& Driver() = 0;
  // The serial number the backend lists for the device.
  virtual std::string Serial() = 0;
  // The device goes away / comes back (after Unplug).
  virtual void Unplug() = 0;
  virtual void Plug() = 0;
  // Bytes from the device to the program.
  virtual void PeerWrite(const std::vector<std::uint8_t>& bytes) = 0;
  // Bytes the program wrote that reached the device since the last call;
  // waits up to `timeout` for at least `atLeast` of them.
  virtual std::vector<std::uint8_t> PeerRead(std::size_t atLeast,
                                             std::chrono::milliseconds timeout) = 0;
  // The suite is about to call a closed handle on purpose (for backends that
  // count such calls and check the count).
  virtual void ExpectClosedHandleCall() {}
};

struct DriverContractParam {
  std::string name;
  std::function<std::unique_ptr<DriverContractTarget>()> make;
};

inline void PrintTo(const DriverContractParam& param, std::ostream* os) {
  *os << param.name;
}

inline std::string DriverContractName(const ::testing::TestParamInfo<DriverContractParam>& info) {
  return info.param.name;
}

class DriverContract : public ::testing::TestWithParam<DriverContractParam> {
protected:
  void SetUp() override;
  void TearDown() override;

  FtDriver& Driver() { return target_->Driver(); }
  // Lists, opens by serial number, resets and sets 10 ms time-outs, as the
  // program's watcher does.
  FT_HANDLE OpenDevice();
  // Reads until `n` bytes came or a generous bound passed.
  std::vector<std::uint8_t> ReadBytes(FT_HANDLE handle, std::size_t n);

  std::unique_ptr<DriverContractTarget> target_;
  std::vector<FT_HANDLE> open_;
};

}  // namespace tarvik::contract
