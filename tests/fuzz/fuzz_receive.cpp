// Fuzzes the receive path: an arbitrary byte stream, cut into chunks of 1 to 500
// bytes at points the input chooses, goes through AppendReceived, and every
// frame handed on is decoded and shown in the in-memory window with the
// counters stepped, as the receiver does it.
//
// A plain model of the reassembly rules, written here and kept as simple as
// the rules themselves (a vector, a search from position 0 after every frame),
// runs beside it. After every chunk, and aborting on the first difference:
//  - the frames handed on, byte for byte and in order, and the two buffer
//    errors (chunk cut, full without a frame) match the model, and so does receiveCount (never
//    above 65,536);
//  - every frame handed on is whole: FA F5 at its start, its byte 3 the length
//    given, AF 5F at that length, all of it inside the buffer's object;
//  - the decoding of each frame agrees with the frame check and with the
//    report layout, and reads nothing past the frame (ASan: each frame is
//    decoded from a copy of exactly its size);
//  - at the end "Count:" equals the valid frame reports handed on and
//    "Errors:" the valid error reports.
//
// Input: a series of operations, each chosen by one byte:
//   raw chunk: a length of 1..500, then that many bytes (fewer at the end);
//   fill chunk: a length and one byte repeated, to reach a full buffer cheaply;
//   report chunk: a command, a payload, and a flag that spoils the check byte;
//   empty call: EmptyReceiveBuffer between chunks, or from inside the next
//   sink call (the dialog's Stop or Init while the receiver shows a frame).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "can/Report.h"
#include "link/ReceiveBuffer.h"
#include "tests/support/MemoryWindow.h"
#include "ui/DisplayText.h"

namespace {

constexpr std::uint32_t kSize = 65536;
constexpr int kTimeField = 218;
constexpr int kIdField = 219;
constexpr int kDataField = 220;
constexpr int kErrorsLabel = 233;
constexpr int kCountLabel = 234;

[[noreturn]] void Fail(const char* what, long expected = 0, long actual = 0) {
  std::fprintf(stderr, "receive path: %s (expected %ld, got %ld)\n", what, expected, actual);
  std::abort();
}

// What the reassembly tells its sink, in order.
struct Event {
  std::optional<tarvik::BufferError> error;  // none for a frame
  std::vector<std::uint8_t> frame;
  bool operator==(const Event&) const = default;
};

// The reassembly rules, literally.
class ModelBuffer {
public:
  std::vector<Event> Append(const std::uint8_t* bytes, std::uint32_t n, bool emptyInFirstFrame) {
    std::vector<Event> events;
    std::uint32_t keep = n;
    if (count() + n > kSize) {
      events.push_back({tarvik::BufferError::ChunkCut, {}});
      keep = kSize - count();
    }
    held_.insert(held_.end(), bytes, bytes + keep);
    while (count() > 0) {
      std::size_t at = 0;
      std::size_t length = 0;
      if (!FindFrame(at, length)) {
        if (count() == kSize) {
          Empty();
          events.push_back({tarvik::BufferError::FullWithoutFrame, {}});
        }
        break;
      }
      const auto frame = held_.begin() + static_cast<std::ptrdiff_t>(start_ + at);
      events.push_back({std::nullopt, std::vector<std::uint8_t>(
                                          frame, frame + static_cast<std::ptrdiff_t>(length + 7))});
      start_ += at + length + 7;
      if (emptyInFirstFrame) {
        Empty();
        emptyInFirstFrame = false;
      }
    }
    // Bytes before start_ are gone; drop them now and then, not per frame.
    if (start_ > kSize) {
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(start_));
      start_ = 0;
    }
    return events;
  }

  void Empty() {
    held_.clear();
    start_ = 0;
  }
  [[nodiscard]] std::uint32_t count() const {
    return static_cast<std::uint32_t>(held_.size() - start_);
  }

private:
  // From the first byte held, every time: the first header decides.
  bool FindFrame(std::size_t& at, std::size_t& length) const {
    const std::uint8_t* h = held_.data() + start_;
    const std::size_t n = count();
    for (std::size_t j = 0; j + 1 < n; ++j) {
      const void* fa = std::memchr(h + j, 0xFA, n - 1 - j);
      if (fa == nullptr) {
        return false;
      }
      j = static_cast<std::size_t>(static_cast<const std::uint8_t*>(fa) - h);
      if (h[j + 1] != 0xF5) {
        continue;
      }
      if (j + 3 >= n) {
        return false;
      }
      const std::size_t l = h[j + 3];
      if (j + l + 7 > n) {
        return false;
      }
      if (h[j + l + 5] == 0xAF && h[j + l + 6] == 0x5F) {
        at = j;
        length = l;
        return true;
      }
    }
    return false;
  }

  std::vector<std::uint8_t> held_;
  std::size_t start_ = 0;
};

std::wstring Printf(const wchar_t* format, unsigned a, unsigned b = 0, unsigned c = 0,
                    unsigned d = 0) {
  wchar_t text[64];
  std::swprintf(text, 64, format, a, b, c, d);
  return text;
}

// The three texts a valid frame report shows, from the report layout (payload
// byte 1..5 time, 6..9 identifier, 10 frame info, 11.. data); the fields a
// short payload lacks show their placeholders, data only the bytes present.
tarvik::ReportTexts ModelTexts(const std::vector<std::uint8_t>& frame) {
  const std::uint8_t* p = frame.data() + 4;
  const std::size_t n = frame[3];
  tarvik::ReportTexts texts{tarvik::kTimePlaceholder, tarvik::kInitialIdText,
                            tarvik::kDataPlaceholder};
  if (n >= 6) {
    const unsigned ms = p[4] * 256U + p[5];
    if (p[2] < 60 && p[3] < 60 && ms < 1000) {
      texts.time = Printf(L"%u:%02u:%02u.%03u", p[1], p[2], p[3], ms);
    }
  }
  if (n >= 11) {
    const bool extended = (p[10] & 0x10) != 0;
    const std::uint32_t id = extended
                                 ? (std::uint32_t{p[6]} << 21U) | (std::uint32_t{p[7]} << 13U) |
                                       (std::uint32_t{p[8]} << 5U) | (std::uint32_t{p[9]} >> 3U)
                                 : (std::uint32_t{p[6]} << 3U) | (std::uint32_t{p[7]} >> 5U);
    texts.id = Printf(L"%X", id);
    std::size_t shown = p[10] & ~0x10U;
    if (shown > n - 11) {
      shown = n - 11;
    }
    if (shown > 8) {
      shown = 8;
    }
    texts.data.clear();
    for (std::size_t i = 0; i < shown; ++i) {
      if (i > 0) {
        texts.data += L' ';
      }
      texts.data += Printf(L"%02X", p[11 + i]);
    }
  }
  return texts;
}

bool ModelCheck(const std::vector<std::uint8_t>& frame) {
  const std::size_t n = frame[3];
  std::uint8_t x = 0;
  for (std::size_t i = 2; i < 4 + n; ++i) {
    x ^= frame[i];
  }
  return x == frame[4 + n];
}

// Does with each frame what the receiver's report display does, and checks
// what the reassembly hands on.
class CheckingSink final : public tarvik::ReceiveBuffer::Sink {
public:
  CheckingSink(const tarvik::ReceiveBuffer& owner, tarvik::ReceiveBuffer& buffer,
               tarvik::test::MemoryWindow& window)
      : owner_(owner), buffer_(buffer), window_(window) {}

  void OnFrame(const std::uint8_t* frame, std::uint8_t length) override {
    const auto begin = reinterpret_cast<std::uintptr_t>(&owner_);
    const auto at = reinterpret_cast<std::uintptr_t>(frame);
    if (at < begin || at + length + 7U > begin + sizeof(owner_)) {
      Fail("a frame handed on lies outside the buffer");
    }
    if (frame[0] != 0xFA || frame[1] != 0xF5) {
      Fail("a frame handed on without its header");
    }
    if (frame[3] != length) {
      Fail("a frame handed on with another length", frame[3], length);
    }
    if (frame[length + 5U] != 0xAF || frame[length + 6U] != 0x5F) {
      Fail("a frame handed on without its trailer");
    }
    std::vector<std::uint8_t> copy(frame, frame + length + 7U);
    events.push_back({std::nullopt, copy});
    Decode(copy);
    if (emptyInNextFrame) {
      emptyInNextFrame = false;
      buffer_.EmptyReceiveBuffer();
      if (buffer_.receiveCount() != 0) {
        Fail("receiveCount after an emptying", 0, 1);
      }
    }
  }

  void OnBufferError(tarvik::BufferError error) override { events.push_back({error, {}}); }

  std::vector<Event> events;
  bool emptyInNextFrame = false;

private:
  void Decode(const std::vector<std::uint8_t>& frame) {
    // Exactly the frame's bytes on the heap: a read past them is an ASan report.
    const std::size_t size = frame.size();
    auto exact = std::make_unique<std::uint8_t[]>(size);
    std::memcpy(exact.get(), frame.data(), size);
    const tarvik::DecodedReport report = tarvik::DecodeReportFrame(exact.get(), frame[3]);

    using Kind = tarvik::DecodedReport::Kind;
    Kind expected = Kind::Corrupted;
    if (ModelCheck(frame)) {
      expected = (frame[2] == 11 || frame[2] == 12) ? Kind::Frame
                 : frame[2] == 13                   ? Kind::Error
                                                    : Kind::Ignored;
    }
    if (report.kind != expected) {
      Fail("the report kind", static_cast<long>(expected), static_cast<long>(report.kind));
    }
    if (report.kind == Kind::Frame) {
      if (report.data != nullptr &&
          (report.data < exact.get() || report.data + report.dataPresent > exact.get() + size)) {
        Fail("the decoded data lie outside the frame");
      }
      const tarvik::ReportTexts texts = tarvik::MakeReportTexts(report);
      const tarvik::ReportTexts want = ModelTexts(frame);
      if (texts.time != want.time) {
        Fail("the arrival time text");
      }
      if (texts.id != want.id) {
        Fail("the identifier text");
      }
      if (texts.data != want.data) {
        Fail("the data text");
      }
      window_.SetItemText(kTimeField, texts.time);
      window_.SetItemText(kIdField, texts.id);
      window_.SetItemText(kDataField, texts.data);
      tarvik::IncrementCounterLabel(window_, kCountLabel);
    } else if (report.kind == Kind::Error) {
      tarvik::IncrementCounterLabel(window_, kErrorsLabel);
    }
  }

  const tarvik::ReceiveBuffer& owner_;
  tarvik::ReceiveBuffer& buffer_;
  tarvik::test::MemoryWindow& window_;
};

std::vector<std::uint8_t> MakeReport(FuzzedDataProvider& input) {
  const auto command = input.ConsumeIntegral<std::uint8_t>();
  const auto payload =
      input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 255));
  const bool spoil = input.ConsumeBool();
  std::vector<std::uint8_t> frame{0xFA, 0xF5, command, static_cast<std::uint8_t>(payload.size())};
  frame.insert(frame.end(), payload.begin(), payload.end());
  std::uint8_t check = 0;
  for (std::size_t i = 2; i < frame.size(); ++i) {
    check ^= frame[i];
  }
  frame.push_back(spoil ? static_cast<std::uint8_t>(check ^ 0x01U) : check);
  frame.push_back(0xAF);
  frame.push_back(0x5F);
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  auto buffer = std::make_unique<tarvik::ReceiveBuffer>();
  tarvik::test::MemoryWindow window;
  window.SetItemText(kCountLabel, L"0");
  window.SetItemText(kErrorsLabel, L"0");
  CheckingSink sink(*buffer, *buffer, window);
  ModelBuffer model;
  long expectedFrames = 0;
  long expectedErrors = 0;

  // Enough for several full buffers; more only slows the search for faults.
  std::size_t streamed = 0;
  while (input.remaining_bytes() > 0 && streamed < 400000) {
    std::vector<std::uint8_t> chunk;
    switch (input.ConsumeIntegralInRange<int>(0, 7)) {
      case 0:
      case 1:
      case 2:
        chunk = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(1, 500));
        break;
      case 3: {
        const auto n = input.ConsumeIntegralInRange<std::size_t>(1, 500);
        chunk.assign(n, input.ConsumeIntegral<std::uint8_t>());
        break;
      }
      case 4:
      case 5:
        chunk = MakeReport(input);
        break;
      case 6:
        buffer->EmptyReceiveBuffer();
        model.Empty();
        if (buffer->receiveCount() != 0) {
          Fail("receiveCount after an emptying", 0, 1);
        }
        continue;
      default:
        sink.emptyInNextFrame = true;
        continue;
    }
    // The receiver hands on what one read gave, at most 500 bytes; a report
    // chunk longer than that is cut at the same place for both.
    streamed += chunk.size();
    std::size_t offset = 0;
    do {
      const std::size_t n = std::min<std::size_t>(500, chunk.size() - offset);
      const bool emptyInFrame = sink.emptyInNextFrame;
      sink.events.clear();
      buffer->AppendReceived(chunk.data() + offset, static_cast<std::uint32_t>(n), sink);
      const std::vector<Event> want =
          model.Append(chunk.data() + offset, static_cast<std::uint32_t>(n), emptyInFrame);
      if (sink.events.size() != want.size()) {
        Fail("the number of frames and boxes handed on", static_cast<long>(want.size()),
             static_cast<long>(sink.events.size()));
      }
      for (std::size_t i = 0; i < want.size(); ++i) {
        if (!(sink.events[i] == want[i])) {
          Fail("a frame or box handed on", static_cast<long>(i));
        }
      }
      // An emptying asked for during a frame that never came stays pending
      // for the next chunk's first frame in the model and in the sink alike.
      const bool anyFrame =
          std::any_of(want.begin(), want.end(), [](const Event& e) { return !e.error; });
      if (emptyInFrame && !anyFrame) {
        sink.emptyInNextFrame = true;
      }
      for (const Event& e : want) {
        if (e.error || !ModelCheck(e.frame)) {
          continue;
        }
        if (e.frame[2] == 11 || e.frame[2] == 12) {
          ++expectedFrames;
        }
        if (e.frame[2] == 13) {
          ++expectedErrors;
        }
      }
      if (buffer->receiveCount() > kSize) {
        Fail("receiveCount above the buffer", kSize, buffer->receiveCount());
      }
      if (buffer->receiveCount() != model.count()) {
        Fail("receiveCount", model.count(), buffer->receiveCount());
      }
      offset += n;
    } while (offset < chunk.size());
  }

  const auto count = std::stol(window.GetItemText(kCountLabel, 20));
  const auto errors = std::stol(window.GetItemText(kErrorsLabel, 20));
  if (count != expectedFrames) {
    Fail("the Count: label", expectedFrames, count);
  }
  if (errors != expectedErrors) {
    Fail("the Errors: label", expectedErrors, errors);
  }
  return 0;
}
