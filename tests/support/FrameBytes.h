// Frames built by hand for the tests, independently of the code under test.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace tarvik::test {

using Bytes = std::vector<std::uint8_t>;

// FA F5 <command> <n> <payload> <check> AF 5F, with the check byte computed
// here unless `check` is given.
inline Bytes MakeFrame(std::uint8_t command, const Bytes& payload, int check = -1) {
  Bytes frame{0xFA, 0xF5, command, static_cast<std::uint8_t>(payload.size())};
  std::uint8_t x = static_cast<std::uint8_t>(command ^ frame[3]);
  for (const std::uint8_t b : payload) {
    frame.push_back(b);
    x = static_cast<std::uint8_t>(x ^ b);
  }
  frame.push_back(check < 0 ? x : static_cast<std::uint8_t>(check));
  frame.push_back(0xAF);
  frame.push_back(0x5F);
  return frame;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

}  // namespace tarvik::test
