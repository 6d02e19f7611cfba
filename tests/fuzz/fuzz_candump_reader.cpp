// Fuzzes the .log reader with any text; the checks are in fuzz_trace_reader.h.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_trace_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data),
                              size);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
  tarvik::trace::fuzz::CheckReader(text, tarvik::trace::TraceFormat::Candump);
  return 0;
}
