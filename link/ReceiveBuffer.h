// Reassembly of the adapter's byte stream into frames.
//
// Received chunks are appended to a fixed 64 KiB buffer. A frame is found by a
// header FA F5 at position j with the trailer AF 5F at j + L + 5, where L is the
// byte at j + 3; the check byte plays no part in finding it. Bytes before a
// frame are dropped; each whole frame is handed to the sink and then removed.
// Example: appending 12 34 FA F5 0D 00 0D AF 5F hands on the 7-byte frame and
// leaves nothing held.
//
// The search stops at the first header whose frame is not yet whole, so what
// follows it waits for the next chunk. When the chunk does not fit the room
// left, the part that does not fit is dropped after the sink hears ChunkCut;
// when the buffer is full and holds no whole frame, every byte is dropped and
// the sink hears FullWithoutFrame.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace tarvik {

// Why the reassembly dropped bytes; what the user is told is the host's affair.
enum class BufferError {
  ChunkCut,          // the chunk was longer than the room left; its tail is gone
  FullWithoutFrame,  // the buffer filled up without a whole frame; all of it is gone
};

class ReceiveBuffer {
public:
  static constexpr std::uint32_t kSize = 65536;

  // What AppendReceived hands on; called on the appending thread.
  class Sink {
  public:
    Sink() = default;
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    virtual ~Sink() = default;
    // One whole frame: `frame` points to its FA, `length` is its byte 3; the
    // frame holds length + 7 bytes and stays valid until the call returns.
    virtual void OnFrame(const std::uint8_t* frame, std::uint8_t length) = 0;
    // ChunkCut before the part that fits is appended; FullWithoutFrame after
    // the buffer was emptied.
    virtual void OnBufferError(BufferError error) = 0;
  };

  ReceiveBuffer() = default;
  ReceiveBuffer(const ReceiveBuffer&) = delete;
  ReceiveBuffer& operator=(const ReceiveBuffer&) = delete;

  // Appends `n` bytes and hands on every whole frame found. One appending
  // thread only. Allocates nothing.
  void AppendReceived(const std::uint8_t* bytes, std::uint32_t n, Sink& sink);

  // May be called from any thread. Takes effect before the appending thread
  // touches the buffer again (at the start of the next AppendReceived, and
  // between frames or after a sink call of a running one), so it never falls
  // into the middle of an append, search or move.
  void EmptyReceiveBuffer();

  // Bytes held; 0 while an emptying is pending. Any thread.
  std::uint32_t receiveCount() const;

private:
  void ApplyPendingEmpty();
  // Finds the first whole frame at or after scan_; sets `at` to its offset
  // from start_. False when the search ends without a frame.
  bool FindFrame(std::uint32_t& at);

  std::array<std::uint8_t, kSize> buffer_{};
  // Held bytes are buffer_[start_, start_ + count). Keeping a read offset
  // instead of moving the tail to the front after every frame makes the cost
  // of a frame independent of what lies behind it.
  std::uint32_t start_ = 0;
  // Positions below scan_ (relative to start_) are known not to start a
  // frame, so a frame split over many chunks is not searched for anew each time.
  std::uint32_t scan_ = 0;
  std::atomic<std::uint32_t> count_{0};
  std::atomic<bool> emptyPending_{false};
};

}  // namespace tarvik
