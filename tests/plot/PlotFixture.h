// A small database and store for the plot's tests.
#pragma once

#include <cstdint>
#include <memory>

#include "signals/DbcReader.h"
#include "trace/TraceRecord.h"
#include "trace/TraceStore.h"

namespace tarvik::plot::test {

// Engine (100): Speed 16 bits little-endian, 0.5 rpm a bit; Temp, signed 8.
// Body (200): Speed, 8 bits, km/h (the same name in another message), with
// texts for 42 and 43.
inline constexpr const char* kDbc = R"(VERSION ""
BU_: A
BO_ 256 Engine: 8 A
 SG_ Speed : 0|16@1+ (0.5,0) [0|0] "rpm" A
 SG_ Temp : 16|8@1- (1,0) [0|0] "degC" A
BO_ 512 Body: 2 A
 SG_ Speed : 0|8@1+ (1,0) [0|0] "km/h" A
VAL_ 512 Speed 42 "Answer" 43 "Beyond" ;
)";

inline std::unique_ptr<signals::Database> MakeDatabase() {
  signals::LoadResult loaded = signals::ParseDbc(kDbc);
  return std::make_unique<signals::Database>(std::move(*loaded.database));
}

// An Engine frame at `us` microseconds with Speed raw `raw`, Temp `temp`.
inline trace::TraceRecord Engine(std::int64_t us, std::uint16_t raw, std::int8_t temp = 0) {
  trace::TraceRecord r;
  r.hostTimeUs = us;
  r.id = 0x100;
  r.length = r.present = 8;
  r.data[0] = static_cast<std::uint8_t>(raw & 0xFF);
  r.data[1] = static_cast<std::uint8_t>(raw >> 8);
  r.data[2] = static_cast<std::uint8_t>(temp);
  return r;
}

inline trace::TraceRecord Body(std::int64_t us, std::uint8_t speed) {
  trace::TraceRecord r;
  r.hostTimeUs = us;
  r.id = 0x200;
  r.length = r.present = 2;
  r.data[0] = speed;
  return r;
}

}  // namespace tarvik::plot::test
