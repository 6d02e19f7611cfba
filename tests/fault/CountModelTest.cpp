// The count check is only as good as its model: it must agree with the real
// reassembly and decoding on any stream, and its placements must cover what a
// press can do to the stream and nothing more.
#include "CountModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "can/Report.h"
#include "link/ReceiveBuffer.h"

namespace tarvik::fault {
namespace {

std::vector<std::uint8_t> Frame(std::uint8_t code, std::vector<std::uint8_t> payload,
                                bool spoil = false) {
  std::vector<std::uint8_t> f(payload.size() + 4);
  f[0] = 0xFA;
  f[1] = 0xF5;
  f[2] = code;
  f[3] = static_cast<std::uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), f.begin() + 4);
  std::uint8_t check = 0;
  for (std::size_t i = 2; i < f.size(); ++i) {
    check ^= f[i];
  }
  f.push_back(spoil ? static_cast<std::uint8_t>(check ^ 1U) : check);
  f.push_back(0xAF);
  f.push_back(0x5F);
  return f;
}

// Chunks numbered as a recorder would: chunk i read at 10 i, appended by 10 i + 5.
std::vector<Chunk> Numbered(const std::vector<std::vector<std::uint8_t>>& parts) {
  std::vector<Chunk> chunks;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    chunks.push_back({parts[i], 10 * i, 10 * i + 5});
  }
  return chunks;
}

class Counting final : public ReceiveBuffer::Sink {
public:
  void OnFrame(const std::uint8_t* frame, std::uint8_t length) override {
    const DecodedReport r = DecodeReportFrame(frame, length);
    frames += r.kind == DecodedReport::Kind::Frame ? 1U : 0U;
    errors += r.kind == DecodedReport::Kind::Error ? 1U : 0U;
  }
  void OnBufferError(BufferError /*error*/) override {}
  std::uint64_t frames = 0;
  std::uint64_t errors = 0;
};

TEST(CountModel, AgreesWithTheReassemblyAndDecodingOnRandomStreams) {
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    auto below = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::vector<std::uint8_t> stream;
    // Sometimes past 64 KiB of noise, so 114 and 115 take part.
    const int pieces = below(2) == 0 ? 400 : 40;
    for (int i = 0; i < pieces; ++i) {
      if (below(3) == 0) {
        for (int k = below(300); k > 0; --k) {
          const std::uint8_t choices[] = {0xFA, 0xF5, 0xAF, 0x5F, 0x0B, 0x0D};
          stream.push_back(below(3) == 0 ? choices[below(6)] : static_cast<std::uint8_t>(rng()));
        }
      } else {
        std::vector<std::uint8_t> payload(static_cast<std::size_t>(below(20)));
        for (auto& b : payload) {
          b = static_cast<std::uint8_t>(rng());
        }
        const std::uint8_t codes[] = {11, 12, 13, 5};
        const auto f = Frame(codes[below(4)], payload, below(10) == 0);
        stream.insert(stream.end(), f.begin(), f.end());
      }
    }
    std::vector<std::vector<std::uint8_t>> parts;
    for (std::size_t at = 0; at < stream.size();) {
      const auto n =
          std::min<std::size_t>(stream.size() - at, 1 + static_cast<std::size_t>(below(500)));
      parts.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                         stream.begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
    }

    auto buffer = std::make_unique<ReceiveBuffer>();
    Counting sink;
    for (const auto& p : parts) {
      buffer->AppendReceived(p.data(), static_cast<std::uint32_t>(p.size()), sink);
    }
    const CountRange model = CountsOfStream(Numbered(parts));
    EXPECT_EQ(model.minFrames, sink.frames);
    EXPECT_EQ(model.minErrors, sink.errors);
    // With only the final reading after the stream, the placements agree.
    const CountRange placed =
        CountsAfter(Numbered(parts), {{TimedEvent::Kind::Reading, 1U << 30, 1U << 30}});
    EXPECT_TRUE(placed.explained);
    EXPECT_EQ(placed.minFrames, sink.frames);
    EXPECT_EQ(placed.maxFrames, sink.frames);
  }
}

TEST(CountModel, PlacesEachActionAnywhereInItsWindowAndNowhereElse) {
  const auto report = Frame(11, {0, 14, 5, 9, 1, 0xF4, 0x3F, 0xC0, 0, 0, 2, 1, 2});
  const auto error = Frame(13, {});
  // Chunk 0: a report and the first half of a second; chunk 1: its second half
  // and an error report; chunk 2: a report.
  std::vector<std::uint8_t> c0 = report;
  c0.insert(c0.end(), report.begin(), report.begin() + 5);
  std::vector<std::uint8_t> c1(report.begin() + 5, report.end());
  c1.insert(c1.end(), error.begin(), error.end());
  const std::vector<Chunk> chunks = Numbered({c0, c1, report});
  using K = TimedEvent::Kind;
  const TimedEvent atEnd{K::Reading, 100, 100};

  struct Case {
    const char* name;
    std::vector<TimedEvent> events;
    CountRange want;
  };
  const Case cases[] = {
      {"nothing in the way", {atEnd}, {3, 3, 1, 1, true}},
      // An emptying during chunk 0: before its append (all kept), after its
      // report (the half frame goes), or at chunk 1's start (likewise).
      {"emptying during chunk 0", {{K::Empty, 2, 3}, atEnd}, {2, 3, 1, 1, true}},
      // Between chunk 1 and 2 nothing is held: no loss.
      {"emptying between chunks 1 and 2", {{K::Empty, 16, 17}, atEnd}, {3, 3, 1, 1, true}},
      // During chunk 1: after its completed report the error report may go.
      {"emptying during chunk 1", {{K::Empty, 12, 13}, atEnd}, {2, 3, 0, 1, true}},
      {"perhaps an emptying", {{K::MaybeEmpty, 2, 3}, atEnd}, {2, 3, 1, 1, true}},
      {"Clear after everything", {{K::Clear, 50, 60}, atEnd}, {0, 0, 0, 0, true}},
      {"Clear between chunks 1 and 2", {{K::Clear, 16, 17}, atEnd}, {1, 1, 0, 0, true}},
      // Reading during chunk 1: its report and error may or may not be in.
      {"reading during chunk 1", {{K::Reading, 12, 13}}, {1, 2, 0, 1, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CountRange got = CountsAfter(chunks, c.events);
    EXPECT_EQ(got.explained, c.want.explained);
    EXPECT_EQ(got.minFrames, c.want.minFrames);
    EXPECT_EQ(got.maxFrames, c.want.maxFrames);
    EXPECT_EQ(got.minErrors, c.want.minErrors);
    EXPECT_EQ(got.maxErrors, c.want.maxErrors);
  }
}

}  // namespace
}  // namespace tarvik::fault
