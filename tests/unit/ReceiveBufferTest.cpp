#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <optional>
#include <random>
#include <thread>
#include <variant>
#include <vector>

#include "link/ReceiveBuffer.h"
#include "tests/support/FrameBytes.h"

namespace tarvik {

// Found by GoogleTest when it prints a failed comparison; internal to this file.
static void PrintTo(BufferError error, std::ostream* out) {
  *out << (error == BufferError::ChunkCut ? "ChunkCut" : "FullWithoutFrame");
}

namespace {

using test::Bytes;
using test::Concat;
using test::MakeFrame;

constexpr BufferError kCut = BufferError::ChunkCut;
constexpr BufferError kFull = BufferError::FullWithoutFrame;

// What a sink heard, with the buffer's count at that moment.
struct Event {
  Bytes frame;                       // empty for a buffer error
  std::optional<BufferError> error;  // none for a frame
  std::uint32_t countThen = 0;
  bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Event& e) {
  if (e.error) {
    PrintTo(*e.error, &out);
    return out << " (count " << e.countThen << ")";
  }
  out << "frame of " << e.frame.size() << " bytes (count " << e.countThen << "):";
  for (const std::uint8_t b : e.frame) {
    out << ' ' << std::hex << int{b} << std::dec;
  }
  return out;
}

class Recorder : public ReceiveBuffer::Sink {
public:
  explicit Recorder(const ReceiveBuffer& buffer) : buffer_(buffer) {}
  void OnFrame(const std::uint8_t* frame, std::uint8_t length) override {
    events.push_back({Bytes(frame, frame + length + 7), {}, buffer_.receiveCount()});
  }
  void OnBufferError(BufferError error) override {
    events.push_back({{}, error, buffer_.receiveCount()});
  }
  std::vector<Event> events;

private:
  const ReceiveBuffer& buffer_;
};

class ReceiveBufferTest : public ::testing::Test {
protected:
  void Reset() {
    buffer = std::make_unique<ReceiveBuffer>();
    recorder = std::make_unique<Recorder>(*buffer);
  }
  void Append(const Bytes& bytes) {
    buffer->AppendReceived(bytes.data(), static_cast<std::uint32_t>(bytes.size()), *recorder);
  }
  const std::vector<Event>& Events() const { return recorder->events; }
  std::vector<Bytes> Frames() const {
    std::vector<Bytes> frames;
    for (const Event& e : Events()) {
      if (!e.error) {
        frames.push_back(e.frame);
      }
    }
    return frames;
  }
  // 64 KiB is too large for the stack of some test runners.
  std::unique_ptr<ReceiveBuffer> buffer = std::make_unique<ReceiveBuffer>();
  std::unique_ptr<Recorder> recorder = std::make_unique<Recorder>(*buffer);
};

const Bytes& ReportFrame() {
  static const Bytes frame =
      MakeFrame(11, {0x00, 0x0E, 0x05, 0x09, 0x01, 0xF4, 0x3F, 0xC0, 0x00, 0x00, 0x02, 0x01, 0x02});
  return frame;
}
const Bytes& ErrorFrame() {
  static const Bytes frame = MakeFrame(13, {});
  return frame;
}

TEST_F(ReceiveBufferTest, HandsOnTwoFramesOfOneChunkInOrder) {
  Append(Concat({ReportFrame(), ErrorFrame()}));
  EXPECT_EQ(Frames(), (std::vector<Bytes>{ReportFrame(), ErrorFrame()}));
  EXPECT_EQ(buffer->receiveCount(), 0U);
}

TEST_F(ReceiveBufferTest, HandsOnASplitFrameWhenItsLastByteArrives) {
  for (std::size_t cut = 1; cut < ReportFrame().size(); ++cut) {
    SCOPED_TRACE(::testing::Message() << "cut after byte " << cut);
    Reset();
    Append(Bytes(ReportFrame().begin(), ReportFrame().begin() + static_cast<std::ptrdiff_t>(cut)));
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(buffer->receiveCount(), cut);
    Append(Bytes(ReportFrame().begin() + static_cast<std::ptrdiff_t>(cut), ReportFrame().end()));
    EXPECT_EQ(Frames(), std::vector<Bytes>{ReportFrame()});
    EXPECT_EQ(buffer->receiveCount(), 0U);
  }
}

TEST_F(ReceiveBufferTest, ByteByByteDeliveryFindsEveryFrame) {
  const Bytes stream = Concat({{0x12}, ReportFrame(), {0xFA}, ErrorFrame(), ReportFrame()});
  for (const std::uint8_t b : stream) {
    Append({b});
  }
  EXPECT_EQ(Frames(), (std::vector<Bytes>{ReportFrame(), ErrorFrame(), ReportFrame()}));
  EXPECT_EQ(buffer->receiveCount(), 0U);
}

TEST_F(ReceiveBufferTest, DropsBytesBeforeAFrameSilently) {
  // 12 34, the frame, then the start of another one.
  Append(Concat({{0x12, 0x34}, ErrorFrame(), {0xFA, 0xF5}}));
  ASSERT_EQ(Events().size(), 1U);
  // While the frame is handed on only it and what follows is held.
  EXPECT_EQ(Events()[0], (Event{ErrorFrame(), {}, 7 + 2}));
  EXPECT_EQ(buffer->receiveCount(), 2U);
}

TEST_F(ReceiveBufferTest, KeepsAnUnfinishedFrameStartForTheNextChunk) {
  struct Case {
    const char* name;
    Bytes first;
    std::size_t frameBytes;  // how much of the frame `first` holds
  };
  const Case cases[] = {
      {"lone FA", {0x01, 0xFA}, 1},
      {"length byte missing", {0xFA, 0xF5, 0x0D}, 3},
      {"trailer missing", {0xFA, 0xF5, 0x0D, 0x00, 0x0D, 0xAF}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Append(c.first);
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(buffer->receiveCount(), c.first.size());
    Append(Bytes(ErrorFrame().begin() + static_cast<std::ptrdiff_t>(c.frameBytes),
                 ErrorFrame().end()));
    EXPECT_EQ(Frames(), std::vector<Bytes>{ErrorFrame()});
    EXPECT_EQ(buffer->receiveCount(), 0U);
  }
}

TEST_F(ReceiveBufferTest, PassesOverAHeaderWithoutItsTrailer) {
  // FA F5 00 00 with no AF 5F where length 0 puts it: no frame starts there.
  Append(Concat({{0xFA, 0xF5, 0x00, 0x00, 0x00, 0x11, 0x22}, ErrorFrame()}));
  EXPECT_EQ(Frames(), std::vector<Bytes>{ErrorFrame()});
  EXPECT_EQ(buffer->receiveCount(), 0U);
}

TEST_F(ReceiveBufferTest, AHeaderNotYetWholeStopsTheSearch) {
  // The false start claims 20 payload bytes, so it cannot be judged until 27
  // bytes from it are held; the whole frame behind it waits until then.
  const Bytes falseStart{0xFA, 0xF5, 0x0B, 20};
  Append(Concat({falseStart, ErrorFrame()}));
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(buffer->receiveCount(), 11U);
  Append(Bytes(16, 0x00));
  EXPECT_EQ(Frames(), std::vector<Bytes>{ErrorFrame()});
  EXPECT_EQ(buffer->receiveCount(), 16U);
}

TEST_F(ReceiveBufferTest, HandsOnFramesWithAWrongCheckByteLikeAnyOther) {
  const Bytes bad = MakeFrame(11, {1, 2, 3}, 0x00);
  Append(Concat({bad, ReportFrame(), ErrorFrame()}));
  EXPECT_EQ(Frames(), (std::vector<Bytes>{bad, ReportFrame(), ErrorFrame()}));
}

TEST_F(ReceiveBufferTest, FillLimits) {
  struct Case {
    std::uint32_t held;
    std::uint32_t countAfter;
    std::vector<BufferError> errors;
  };
  // 500 bytes without a frame onto `held` bytes without a frame.
  const Case cases[] = {
      {65035, 65535, {}},
      {65036, 0, {kFull}},        // exactly full: not cut, but no frame either
      {65037, 0, {kCut, kFull}},  // 499 of 500 fit
      {65300, 0, {kCut, kFull}},  // 236 fit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.held << " held");
    Reset();
    Append(Bytes(c.held, 0x00));
    ASSERT_EQ(buffer->receiveCount(), c.held);
    Append(Bytes(500, 0x00));
    std::vector<BufferError> errors;
    for (const Event& e : Events()) {
      ASSERT_TRUE(e.error);
      errors.push_back(*e.error);
      if (e.error == kFull) {
        EXPECT_EQ(e.countThen, 0U) << "the bytes go before the box";
      }
    }
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(buffer->receiveCount(), c.countAfter);
  }
}

TEST_F(ReceiveBufferTest, KeepsExactlyWhatFitsOfAnOversizedChunk) {
  // 65,300 held; the frame ends at byte 236 of the chunk, the last that fits.
  Append(Bytes(65300, 0x00));
  Bytes chunk(229, 0x00);
  chunk.insert(chunk.end(), ErrorFrame().begin(), ErrorFrame().end());
  const Bytes tail = {0xFA, 0xF5, 0x0D, 0x00, 0x0D, 0xAF, 0x5F};  // does not fit: lost
  chunk.insert(chunk.end(), tail.begin(), tail.end());
  chunk.resize(500, 0x00);
  Append(chunk);
  EXPECT_EQ(Events(), (std::vector<Event>{{{}, kCut, 65300}, {ErrorFrame(), {}, 7}}));
  EXPECT_EQ(buffer->receiveCount(), 0U);
  // The next chunk goes into an empty buffer as usual.
  Append(ReportFrame());
  EXPECT_EQ(Frames(), (std::vector<Bytes>{ErrorFrame(), ReportFrame()}));
}

TEST_F(ReceiveBufferTest, AfterTheFullBufferIsDroppedTheNextChunkStartsAfresh) {
  Append(Bytes(65536, 0x00));
  ASSERT_EQ(Events(), (std::vector<Event>{{{}, kFull, 0}}));
  Append(ErrorFrame());
  EXPECT_EQ(Frames(), std::vector<Bytes>{ErrorFrame()});
  EXPECT_EQ(buffer->receiveCount(), 0U);
}

TEST_F(ReceiveBufferTest, EmptyingDropsWhatIsHeld) {
  Append({0xFA, 0xF5, 0x0D});
  buffer->EmptyReceiveBuffer();
  EXPECT_EQ(buffer->receiveCount(), 0U);
  Append({0x00, 0x0D, 0xAF, 0x5F});  // the rest of a frame whose start is gone
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(buffer->receiveCount(), 4U);
}

// A sink that stops in its first frame until the test lets it go.
class BlockingSink : public ReceiveBuffer::Sink {
public:
  void OnFrame(const std::uint8_t* frame, std::uint8_t length) override {
    frames.emplace_back(frame, frame + length + 7);
    if (frames.size() == 1) {
      entered.set_value();
      release.get_future().wait();
    }
  }
  void OnBufferError(BufferError error) override { errors.push_back(error); }
  std::vector<Bytes> frames;
  std::vector<BufferError> errors;
  std::promise<void> entered;
  std::promise<void> release;
};

TEST_F(ReceiveBufferTest, EmptyingFromAnotherThreadTakesEffectBetweenFrames) {
  BlockingSink blocking;
  const Bytes chunk = Concat({ErrorFrame(), ReportFrame(), ErrorFrame()});
  std::thread receiver([&] {
    buffer->AppendReceived(chunk.data(), static_cast<std::uint32_t>(chunk.size()), blocking);
  });
  blocking.entered.get_future().wait();
  buffer->EmptyReceiveBuffer();
  EXPECT_EQ(buffer->receiveCount(), 0U);
  blocking.release.set_value();
  receiver.join();
  // The two frames behind the one being handed on were emptied away.
  EXPECT_EQ(blocking.frames, std::vector<Bytes>{ErrorFrame()});
  EXPECT_EQ(buffer->receiveCount(), 0U);

  Append(Concat({ReportFrame(), {0xFA}}));
  EXPECT_EQ(Frames(), std::vector<Bytes>{ReportFrame()});
  EXPECT_EQ(buffer->receiveCount(), 1U);
}

// The reassembly exactly as the algorithm is written down: a byte vector,
// a linear search from position 0 and moves to the front. The buffer under
// test keeps a read offset and remembers where it searched; it must not be
// possible to tell the two apart.
class ReferenceBuffer {
public:
  void Append(const Bytes& chunk, std::vector<Event>& events) {
    std::size_t kept = chunk.size();
    if (held_.size() + chunk.size() > ReceiveBuffer::kSize) {
      events.push_back({{}, kCut, static_cast<std::uint32_t>(held_.size())});
      kept = ReceiveBuffer::kSize - held_.size();
    }
    held_.insert(held_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(kept));
    while (!held_.empty()) {
      std::size_t at = 0;
      if (!Search(at)) {
        if (held_.size() == ReceiveBuffer::kSize) {
          held_.clear();
          events.push_back({{}, kFull, 0});
        }
        return;
      }
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(at));
      const std::size_t size = held_[3] + 7U;
      events.push_back({Bytes(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(size)),
                        {},
                        static_cast<std::uint32_t>(held_.size())});
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(size));
    }
  }
  std::size_t count() const { return held_.size(); }

private:
  bool Search(std::size_t& at) const {
    for (std::size_t j = 0; j + 1 < held_.size(); ++j) {
      if (held_[j] != 0xFA || held_[j + 1] != 0xF5) {
        continue;
      }
      if (j + 3 >= held_.size() || j + held_[j + 3] + 7 > held_.size()) {
        return false;
      }
      const std::size_t l = held_[j + 3];
      if (held_[j + l + 5] == 0xAF && held_[j + l + 6] == 0x5F) {
        at = j;
        return true;
      }
    }
    return false;
  }
  Bytes held_;
};

// Streams of frames (any length, payloads full of header and trailer values,
// some with a wrong check byte) between runs of garbage. With `hostile`
// garbage, runs also hold header pieces and false frame starts, and some are
// long enough to fill the buffer.
Bytes RandomStream(std::mt19937& rng, bool hostile, std::vector<Bytes>& frames) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> percent(0, 99);
  const std::uint8_t special[] = {0xFA, 0xF5, 0xAF, 0x5F};
  auto pick = [&] {
    return percent(rng) < 30 ? special[percent(rng) % 4] : static_cast<std::uint8_t>(byte(rng));
  };
  Bytes stream;
  const int frameCount = hostile ? 300 : 400;
  for (int f = 0; f < frameCount; ++f) {
    int garbage = percent(rng) < 40 ? percent(rng) : 0;
    if (hostile && percent(rng) < 2) {
      garbage = 40000 + percent(rng) * 1000;  // long stretches, often more than the buffer holds
    }
    for (int g = 0; g < garbage; ++g) {
      std::uint8_t b = pick();
      if (!hostile && b == 0xFA) {
        b = 0xFB;  // plain garbage never starts a frame
      }
      stream.push_back(b);
    }
    Bytes payload(static_cast<std::size_t>(percent(rng) < 90 ? percent(rng) % 24 : byte(rng)));
    for (std::uint8_t& b : payload) {
      b = pick();
    }
    const Bytes frame = MakeFrame(pick(), payload, percent(rng) < 10 ? pick() : -1);
    frames.push_back(frame);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  return stream;
}

TEST(ReceiveBufferProperty, RandomStreamsInRandomChunks) {
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    const bool hostile = seed % 2 == 0;
    SCOPED_TRACE(::testing::Message() << "seed " << seed << (hostile ? ", hostile" : ""));
    std::mt19937 rng(seed);
    std::vector<Bytes> embedded;
    const Bytes stream = RandomStream(rng, hostile, embedded);

    auto buffer = std::make_unique<ReceiveBuffer>();
    Recorder sink(*buffer);
    ReferenceBuffer reference;
    std::vector<Event> expected;
    std::uniform_int_distribution<std::size_t> chunkSize(1, 500);
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t n = std::min(chunkSize(rng), stream.size() - at);
      const Bytes chunk(stream.begin() + static_cast<std::ptrdiff_t>(at),
                        stream.begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
      buffer->AppendReceived(chunk.data(), static_cast<std::uint32_t>(n), sink);
      reference.Append(chunk, expected);
      ASSERT_LE(buffer->receiveCount(), ReceiveBuffer::kSize);
      ASSERT_EQ(buffer->receiveCount(), reference.count()) << "after byte " << at;
    }
    ASSERT_EQ(sink.events, expected);

    bool dropped = false;
    std::vector<Bytes> handedOn;
    for (const Event& e : sink.events) {
      dropped = dropped || e.error.has_value();
      if (!e.error) {
        const std::size_t length = e.frame[3];
        ASSERT_EQ(e.frame.size(), length + 7);
        ASSERT_TRUE(e.frame[0] == 0xFA && e.frame[1] == 0xF5 && e.frame[length + 5] == 0xAF &&
                    e.frame[length + 6] == 0x5F);
        handedOn.push_back(e.frame);
      }
    }
    if (!hostile) {
      ASSERT_FALSE(dropped);
      // Nothing was dropped, so every embedded frame arrives once, in order.
      EXPECT_EQ(handedOn, embedded);
    }
  }
}

}  // namespace
}  // namespace tarvik
