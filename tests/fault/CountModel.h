// What the counters may show after a run, from the bytes the receiver actually
// read.
//
// The chunks are replayed through a plain model of the reassembly rules (whole
// frames by header and trailer, bytes before a frame dropped, 114 and 115 at
// the buffer's limit), and a frame counts when it passes the check byte: code
// 11 or 12 as a frame, 13 as an error. What the model cannot know is where,
// in the receiver's stream, the dialog's actions took effect: an emptying
// (Init, Stop) lands at the start of an append or right after a sink call; a
// Clear and the final reading of the counters fall between two frames. Each
// such action is known only to lie in a window of the recorder's sequence, so
// every placement inside its window is tried, in order, and the result is the
// range of counts that some placement explains. A counter outside that range
// has lost or invented a report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarvik::fault {

struct Chunk {
  std::vector<std::uint8_t> bytes;
  // The sequence numbers of the read's return and of the receiver's next
  // driver call: the append of this chunk lies between them.
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

struct TimedEvent {
  enum class Kind {
    Empty,       // EmptyReceiveBuffer, certainly asked for in the window
    MaybeEmpty,  // perhaps asked for (a press that may have found no adapter)
    Clear,       // the counters set to 0
    Reading,     // the counters read; must be the last event
  };
  Kind kind = Kind::Reading;
  // The window of sequence numbers in which the action happened.
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
};

struct CountRange {
  std::uint64_t minFrames = 0;
  std::uint64_t maxFrames = 0;
  std::uint64_t minErrors = 0;
  std::uint64_t maxErrors = 0;
  // False when no placement explains the run at all (a fault of the model's
  // inputs, such as events out of order).
  bool explained = false;
};

// The same rules over a stream read piece by piece, keeping no more than the
// buffer holds: for long runs, where nothing empties the buffer or clears the
// counters.
class StreamCounter {
public:
  StreamCounter();
  ~StreamCounter();
  StreamCounter(const StreamCounter&) = delete;
  StreamCounter& operator=(const StreamCounter&) = delete;

  void Append(const std::uint8_t* bytes, std::size_t n);
  // What EmptyReceiveBuffer does: the bytes held go, the counts stay.
  void EmptyBuffer();
  [[nodiscard]] std::uint64_t frames() const { return frames_; }
  [[nodiscard]] std::uint64_t errors() const { return errors_; }
  // Every whole frame handed on, valid or not, of any code.
  [[nodiscard]] std::uint64_t handedOn() const { return handedOn_; }

private:
  class Impl;
  std::unique_ptr<Impl> impl_;
  std::uint64_t frames_ = 0;
  std::uint64_t errors_ = 0;
  std::uint64_t handedOn_ = 0;
};

CountRange CountsAfter(const std::vector<Chunk>& chunks, const std::vector<TimedEvent>& events);

// The valid reports in a byte stream cut into chunks, with no action at all:
// what the counters show when nothing intervenes.
CountRange CountsOfStream(const std::vector<Chunk>& chunks);

}  // namespace tarvik::fault
