// zlib streams, the one place the program compresses: BLF's log containers
// hold their objects as zlib streams (RFC 1950). This header is the standard
// library only, so the trace folder stays portable; libdeflate is behind it
// where the build has it, zlib elsewhere (the streams are the same format).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tarvik::compress {

// Compresses piece after piece with one zlib state, set back for each piece
// (so its memory is taken once, not once per container).
class Deflater {
public:
  // `level` 1 (fastest) to 9 (smallest).
  explicit Deflater(int level);
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Appends the whole zlib stream of `data` to `out`.
  void Compress(std::string_view data, std::string& out);

private:
  struct State;
  std::unique_ptr<State> state_;
};

class Inflater {
public:
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Replaces `out` with what the zlib stream `data` holds, at most `limit`
  // bytes. False with `error` set for a stream that is damaged, cut short, or
  // holds more than `limit` (what `out` then holds is not to be used).
  bool Decompress(std::string_view data, std::size_t limit, std::string& out, std::string& error);

private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarvik::compress
