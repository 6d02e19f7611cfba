#include "compress/Deflate.h"

#include <algorithm>
#include <climits>
#include <new>

#if TARVIK_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

namespace tarvik::compress {

#if TARVIK_LIBDEFLATE

struct Deflater::State {
  libdeflate_compressor* compressor = nullptr;
};

Deflater::Deflater(int level) : state_(std::make_unique<State>()) {
  state_->compressor = libdeflate_alloc_compressor(std::clamp(level, 1, 9));
  if (state_->compressor == nullptr) {
    throw std::bad_alloc();
  }
}

Deflater::~Deflater() {
  libdeflate_free_compressor(state_->compressor);
}

void Deflater::Compress(std::string_view data, std::string& out) {
  const std::size_t start = out.size();
  const std::size_t bound = libdeflate_zlib_compress_bound(state_->compressor, data.size());
  out.resize(start + bound);
  // The bound leaves room for the whole stream, so this cannot come up short.
  const std::size_t written = libdeflate_zlib_compress(state_->compressor, data.data(), data.size(),
                                                       out.data() + start, bound);
  out.resize(start + written);
}

struct Inflater::State {
  libdeflate_decompressor* decompressor = nullptr;
};

Inflater::Inflater() : state_(std::make_unique<State>()) {
  state_->decompressor = libdeflate_alloc_decompressor();
  if (state_->decompressor == nullptr) {
    throw std::bad_alloc();
  }
}

Inflater::~Inflater() {
  libdeflate_free_decompressor(state_->decompressor);
}

bool Inflater::Decompress(std::string_view data, std::size_t limit, std::string& out,
                          std::string& error) {
  // A whole container's room at once when the claim is an ordinary one;
  // above that, room for what the stream is likely to hold, doubled as it
  // turns out to hold more: a damaged size field must not cost its whole
  // claim at once.
  constexpr std::size_t kOrdinary = std::size_t{4} << 20;
  std::size_t room = limit <= kOrdinary ? limit : std::max<std::size_t>(data.size() * 8, kOrdinary);
  for (;;) {
    room = std::min(room, limit);
    out.resize(room);
    std::size_t done = 0;
    const libdeflate_result rc = libdeflate_zlib_decompress(state_->decompressor, data.data(),
                                                            data.size(), out.data(), room, &done);
    if (rc == LIBDEFLATE_SUCCESS) {
      out.resize(done);
      return true;
    }
    if (rc != LIBDEFLATE_INSUFFICIENT_SPACE) {
      error = "damaged or cut short compressed data";
      break;
    }
    if (room == limit) {
      error = "more data than the container says it holds";
      break;
    }
    room *= 2;
  }
  out.clear();
  return false;
}

#else

struct Deflater::State {
  z_stream stream{};
};

Deflater::Deflater(int level) : state_(std::make_unique<State>()) {
  // Memory level 9 (zlib's default is 8): 10 % faster at level 1 for a
  // quarter MiB more, and the stream is the same zlib stream to a reader.
  if (deflateInit2(&state_->stream, std::clamp(level, 1, 9), Z_DEFLATED, MAX_WBITS, 9,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();
  }
}

Deflater::~Deflater() {
  deflateEnd(&state_->stream);
}

void Deflater::Compress(std::string_view data, std::string& out) {
  z_stream& z = state_->stream;
  deflateReset(&z);
  const std::size_t start = out.size();
  const auto bound = static_cast<std::size_t>(deflateBound(&z, static_cast<uLong>(data.size())));
  out.resize(start + bound);
  // zlib's interface predates const: it reads the input, never writes it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data() + start);
  z.avail_out = static_cast<uInt>(bound);
  // deflateBound leaves room for the whole stream, so one call ends it.
  deflate(&z, Z_FINISH);
  out.resize(start + bound - z.avail_out);
}

struct Inflater::State {
  z_stream stream{};
};

Inflater::Inflater() : state_(std::make_unique<State>()) {
  if (inflateInit(&state_->stream) != Z_OK) {
    throw std::bad_alloc();
  }
}

Inflater::~Inflater() {
  inflateEnd(&state_->stream);
}

bool Inflater::Decompress(std::string_view data, std::size_t limit, std::string& out,
                          std::string& error) {
  z_stream& z = state_->stream;
  inflateReset(&z);
  limit = std::min<std::size_t>(limit, UINT_MAX);
  // Room for what the stream is likely to hold, grown as it turns out to
  // hold more: a damaged size field must not cost its whole claim at once.
  std::size_t room = std::min(limit, std::max<std::size_t>(data.size() * 8, 1 << 16));
  out.resize(room);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), UINT_MAX));
  std::size_t done = 0;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(out.data() + done);
    z.avail_out = static_cast<uInt>(room - done);
    const int rc = inflate(&z, Z_FINISH);
    done = room - z.avail_out;
    if (rc == Z_STREAM_END) {
      out.resize(done);
      return true;
    }
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR) {
      error = "damaged compressed data";
      break;
    }
    if (z.avail_out != 0 || z.avail_in == 0) {
      error = "compressed data cut short";
      break;
    }
    if (room == limit) {
      error = "more data than the container says it holds";
      break;
    }
    room = std::min(limit, room * 2);
    out.resize(room);
  }
  out.resize(done);
  return false;
}

#endif

}  // namespace tarvik::compress
