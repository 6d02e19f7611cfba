// BLF, the binary logging format, as python-can's BLFWriter writes it and its
// BLFReader and Wireshark read it. All numbers little-endian:
//
//   file header (144 bytes): "LOGG", header size, application, versions,
//     file size, uncompressed size, object count, objects read, start and
//     stop time (SYSTEMTIME: 8 x u16 year, month, weekday, day, hour, minute,
//     second, millisecond; local time)
//   objects, each "LOBJ", header size u16, header version u16, object size
//     u32, object type u32, then `object size % 4` bytes of padding:
//     log container (type 10): compression u16 (2 = zlib), 6 zero bytes,
//       uncompressed size u32, 4 zero bytes, a zlib stream of further objects
//   inside the containers, objects with a version 1 header: flags u32
//     (2: the time stamp counts nanoseconds, 1: ten microseconds), client u16,
//     object version u16, time stamp u64 since the start time
//     CAN message (type 1, 48 bytes): channel u16 (from 1), flags u8 (0x01
//       sent, 0x80 remote), length u8, identifier u32 (| 0x80000000 for
//       29 bits), 8 data bytes
//     CAN error (type 73, 64 bytes): channel u16, then fields left 0 here
//
//   11-bit 1FE, data 01 02, channel 0, 1.5 ms after the start ->
//     4C 4F 42 4A 20 00 01 00 30 00 00 00 01 00 00 00  02 00 00 00 00 00 00 00
//     60 E3 16 00 00 00 00 00  01 00 00 02 FE 01 00 00 01 02 00 00 00 00 00 00
//
// The writer starts the file's time at its first record cut to the
// millisecond (SYSTEMTIME holds no finer), so each record's microsecond is
// kept. It puts whole objects in each container, so a file cut short loses
// only the container the cut falls in; the recorder ends a container at
// every write, so a crash loses at most the last moments. The header's
// sizes and counts stay 0: the file is written as a stream and never
// rewritten, and its readers go by the containers, not by those figures.
//
// The reader reads what other writers put in a container as well: objects cut
// across two containers, version 2 headers, CAN messages of type 86, and
// classic frames in CAN FD objects. A CAN FD frame cannot be held by a record
// and is skipped; other kinds of objects (statistics, markers, texts) are
// passed over, as python-can passes them over.
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "can/Frame.h"
#include "compress/Deflate.h"
#include "trace/CandumpFormat.h"
#include "trace/FormatParts.h"
#include "trace/LocalTime.h"

namespace tarvik::trace::detail {
namespace {

constexpr std::size_t kFileHeaderBytes = 144;
constexpr std::size_t kObjectBaseBytes = 16;
constexpr std::size_t kObjectHeaderV1Bytes = kObjectBaseBytes + 16;
constexpr std::size_t kObjectHeaderV2Bytes = kObjectBaseBytes + 24;
constexpr std::size_t kContainerHeaderBytes = kObjectBaseBytes + 16;
constexpr std::size_t kCanMessageBytes = kObjectHeaderV1Bytes + 16;
constexpr std::size_t kCanErrorBytes = kObjectHeaderV1Bytes + 32;
// What python-can and the common writers put in one container, uncompressed.
constexpr std::size_t kContainerBytes = std::size_t{128} * 1024;
// zlib's fastest: at level 6 (python-can's) zlib alone takes four times as
// long for a file 12 % smaller.
constexpr int kCompressionLevel = 1;

constexpr std::uint32_t kCanMessage = 1;
constexpr std::uint32_t kLogContainer = 10;
constexpr std::uint32_t kCanErrorExt = 73;
constexpr std::uint32_t kCanMessage2 = 86;
constexpr std::uint32_t kCanFdMessage = 100;
constexpr std::uint32_t kCanFdMessage64 = 101;

constexpr std::uint16_t kNoCompression = 0;
constexpr std::uint16_t kZlib = 2;
constexpr std::uint32_t kTenMicroseconds = 1;
constexpr std::uint32_t kNanoseconds = 2;
constexpr std::uint32_t kExtendedBit = 0x80000000;
constexpr std::uint8_t kSentFlag = 0x01;
constexpr std::uint8_t kRemoteFlag = 0x80;

void Put16(char* p, std::uint16_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>(v >> 8);
}

void Put32(char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
}

void Put64(char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
}

std::uint16_t Get16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(u[0] | (u[1] << 8));
}

std::uint32_t Get32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return std::uint32_t{u[0]} | (std::uint32_t{u[1]} << 8) | (std::uint32_t{u[2]} << 16) |
         (std::uint32_t{u[3]} << 24);
}

std::uint64_t Get64(const char* p) {
  return std::uint64_t{Get32(p)} | (std::uint64_t{Get32(p + 4)} << 32);
}

// An object's base header: "LOBJ", its header's size and version, its size, its type.
void PutObjectBase(char* p, std::uint16_t headerBytes, std::uint32_t size, std::uint32_t type) {
  std::memcpy(p, "LOBJ", 4);  // NOLINT(bugprone-not-null-terminated-result): a signature
  Put16(p + 4, headerBytes);
  Put16(p + 6, 1);
  Put32(p + 8, size);
  Put32(p + 12, type);
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// SYSTEMTIME of `timeUs` (a whole millisecond) in local time; all 0 and false
// when it holds no such date, which readers take as "no date": times count
// from 1970 then.
bool PutSystemTime(char* p, std::int64_t timeUs) {
  const std::int64_t ms = FloorDiv(timeUs, 1000);
  std::tm local{};
  if (!ToLocal(FloorDiv(ms, 1000), local) || local.tm_year + 1900 < 1601 ||
      local.tm_year + 1900 > 30827) {
    std::memset(p, 0, 16);
    return false;
  }
  const std::array<int, 8> fields = {
      local.tm_year + 1900, local.tm_mon + 1,
      local.tm_wday,        local.tm_mday,
      local.tm_hour,        local.tm_min,
      local.tm_sec,         static_cast<int>(ms - FloorDiv(ms, 1000) * 1000)};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    Put16(p + 2 * i, static_cast<std::uint16_t>(fields[i]));
  }
  return true;
}

// Microseconds since 1970 of a SYSTEMTIME in local time; 0 for one that
// names no date (python-can writes zeros for times that are no dates, and
// reads them as 0).
std::int64_t ReadSystemTime(const char* p) {
  const int year = Get16(p);
  const int month = Get16(p + 2);
  const int day = Get16(p + 6);
  const int hour = Get16(p + 8);
  const int minute = Get16(p + 10);
  const int second = Get16(p + 12);
  const int ms = Get16(p + 14);
  if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 59 || ms > 999) {
    return 0;
  }
  return LocalToEpoch(year, month, day, hour * 3600 + minute * 60 + second) * 1000000 +
         std::int64_t{ms} * 1000;
}

// A whole container object around `objects` compressed: header, zlib stream, padding.
void AppendContainer(compress::Deflater& deflater, std::string_view objects, std::string& out) {
  const std::size_t at = out.size();
  out.append(kContainerHeaderBytes, '\0');
  deflater.Compress(objects, out);
  const std::size_t size = out.size() - at;
  char* p = out.data() + at;
  PutObjectBase(p, kObjectBaseBytes, static_cast<std::uint32_t>(size), kLogContainer);
  Put16(p + 16, kZlib);
  Put32(p + 24, static_cast<std::uint32_t>(objects.size()));
  out.append(size % 4, '\0');  // the padding every reader skips
}

// Containers compressed or inflated on threads of their own, handed back in
// their order: zlib takes nine tenths of the time of writing or reading a
// file, and containers are independent of each other. The threads start
// with the first job and are joined with the owner; at most kInFlight jobs
// wait, so memory stays bounded. Each thread has its own `State` (a zlib
// stream); `work` runs a job on it.
template <typename Job, typename State>
class OrderedWork {
public:
  using Work = void (*)(State&, Job&);
  OrderedWork(Work work, int level) : work_(work), level_(level) {}
  ~OrderedWork() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) {
      thread.join();
    }
  }
  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;

  // Queues `job`; hands the jobs done at the front to `take`, in order.
  template <typename Take>
  void Add(std::unique_ptr<Job> job, Take&& take) {
    if (threads_.empty()) {
      for (int i = 0; i < kThreads; ++i) {
        threads_.emplace_back([this] { Run(); });
      }
    }
    {
      const std::lock_guard lock(mutex_);
      jobs_.push_back(Entry{std::move(job), false, false});
    }
    wake_.notify_one();
    TakeDone(take, kInFlight);
  }

  // Hands every queued job to `take` once done.
  template <typename Take>
  void Drain(Take&& take) {
    TakeDone(take, 0);
  }

  // Sums `size` over the jobs queued.
  template <typename Size>
  [[nodiscard]] std::size_t Sum(Size&& size) const {
    const std::lock_guard lock(mutex_);
    std::size_t total = 0;
    for (const auto& entry : jobs_) {
      total += size(*entry.job);
    }
    return total;
  }

private:
  struct Entry {
    std::unique_ptr<Job> job;
    bool claimed;
    bool done;
  };

  template <typename Take>
  void TakeDone(Take& take, std::size_t keep) {
    for (;;) {
      std::unique_ptr<Job> job;
      {
        std::unique_lock lock(mutex_);
        if (jobs_.empty() || (jobs_.size() <= keep && !jobs_.front().done)) {
          return;
        }
        done_.wait(lock, [&] { return jobs_.front().done; });
        job = std::move(jobs_.front().job);
        jobs_.pop_front();
      }
      take(*job);
    }
  }

  void Run() {
    State state(level_);
    std::unique_lock lock(mutex_);
    for (;;) {
      Entry* entry = nullptr;
      wake_.wait(lock, [&] {
        for (auto& e : jobs_) {
          if (!e.claimed) {
            entry = &e;
            return true;
          }
        }
        return stop_;
      });
      if (entry == nullptr) {
        return;
      }
      entry->claimed = true;
      Job* job = entry->job.get();  // the entry may move as the queue grows; the job does not
      lock.unlock();
      work_(state, *job);
      lock.lock();
      // Found again by its job: entries before it may have been taken.
      for (auto& e : jobs_) {
        if (e.job.get() == job) {
          e.done = true;
        }
      }
      done_.notify_all();
    }
  }

  static constexpr int kThreads = 3;
  static constexpr std::size_t kInFlight = 6;
  Work work_;
  int level_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Entry> jobs_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// Buffers of containers done, kept for the next ones: a container's buffer
// is as large as the allocator's threshold for mapping fresh pages, so a new
// one each time costs a page fault for every 4 KiB of it.
class SpareBuffers {
public:
  // An empty buffer, with room when one is kept.
  std::string Take() {
    if (spare_.empty()) {
      return {};
    }
    std::string buffer = std::move(spare_.back());
    spare_.pop_back();
    buffer.clear();
    return buffer;
  }
  void Keep(std::string&& buffer) {
    if (spare_.size() < kKept) {
      spare_.push_back(std::move(buffer));
    }
  }

private:
  // Enough for the containers in flight at once (OrderedWork's kInFlight
  // and the one being filled or read), two buffers each.
  static constexpr std::size_t kKept = 16;
  std::vector<std::string> spare_;
};

struct PackJob {
  std::string objects;
  std::string container;
};

void Pack(compress::Deflater& deflater, PackJob& job) {
  AppendContainer(deflater, job.objects, job.container);
}

class BlfWriter final : public TraceWriter {
public:
  explicit BlfWriter(int level) : deflater_(level), parallel_(Pack, level) {
    objects_.resize(kContainerBytes);
  }

  void Write(std::string& out, const TraceRecord& record) override {
    if (!IsWritable(record)) {
      return;
    }
    Begin(out, record.hostTimeUs);
    const std::size_t size = record.Is(kError) ? kCanErrorBytes : kCanMessageBytes;
    if (used_ + size > objects_.size()) {
      // Full: compressed beside the writing of the next one.
      auto job = std::make_unique<PackJob>();
      objects_.resize(used_);
      job->objects.swap(objects_);
      objects_ = spare_.Take();
      objects_.resize(kContainerBytes);
      job->container = spare_.Take();
      parallel_.Add(std::move(job), [&](PackJob& done) { Written(done, out); });
      used_ = 0;
    }
    char* p = objects_.data() + used_;
    used_ += size;
    PutObjectBase(p, kObjectHeaderV1Bytes, static_cast<std::uint32_t>(size),
                  record.Is(kError) ? kCanErrorExt : kCanMessage);
    Put32(p + 16, kNanoseconds);
    Put32(p + 20, 0);  // client index, object version
    std::int64_t sinceStart = record.hostTimeUs - startUs_;
    if (sinceStart < 0) {
      sinceStart = 0;  // no time before the file's start
      ++moved_;
    } else if (sinceStart > kLatestUs) {
      sinceStart = kLatestUs;
      ++moved_;
    }
    Put64(p + 24, static_cast<std::uint64_t>(sinceStart) * 1000);
    char* body = p + kObjectHeaderV1Bytes;
    Put16(body, static_cast<std::uint16_t>(record.channel + 1));
    if (record.Is(kError)) {
      std::memset(body + 2, 0, 30);
      return;
    }
    const CanFrame frame = *FrameOf(record);
    body[2] =
        static_cast<char>((record.Is(kTx) ? kSentFlag : 0) | (frame.remote ? kRemoteFlag : 0));
    body[3] = static_cast<char>(frame.length);
    Put32(body + 4, frame.id | (frame.extended ? kExtendedBit : 0));
    std::memset(body + 8, 0, kMaxDataLength);
    if (!frame.remote) {
      std::memcpy(body + 8, frame.data.data(), frame.length);
    }
  }

  void Note(std::string& /*out*/, std::string_view /*note*/, std::int64_t /*timeUs*/) override {}

  void Flush(std::string& out) override { EndContainer(out); }

  void Finish(std::string& out, std::int64_t timeUs) override {
    Begin(out, timeUs);
    EndContainer(out);
  }

  [[nodiscard]] bool HasNotes() const override { return false; }
  [[nodiscard]] std::size_t Held() const override {
    return used_ + parallel_.Sum([](const PackJob& job) { return job.objects.size(); });
  }
  [[nodiscard]] std::size_t Moved() const override { return moved_; }

private:
  void Begin(std::string& out, std::int64_t timeUs) {
    if (begun_) {
      return;
    }
    begun_ = true;
    startUs_ = FloorDiv(timeUs, 1000) * 1000;
    const std::size_t at = out.size();
    out.append(kFileHeaderBytes, '\0');
    char* p = out.data() + at;
    std::memcpy(p, "LOGG", 4);  // NOLINT(bugprone-not-null-terminated-result): a signature
    Put32(p + 4, kFileHeaderBytes);
    // Application 0 (none of the known ones), version 1.0.0; the binary log
    // format's version as python-can gives it.
    p[12] = 2;
    p[13] = 6;
    p[14] = 8;
    p[15] = 1;
    if (PutSystemTime(p + 40, startUs_)) {
      PutSystemTime(p + 56, startUs_);
    } else {
      startUs_ = 0;
    }
  }

  // A container compressed: written, and its buffers kept for the next ones.
  void Written(PackJob& done, std::string& out) {
    out.append(done.container);
    spare_.Keep(std::move(done.objects));
    spare_.Keep(std::move(done.container));
  }

  // Writes the containers queued and the one being filled, in their order.
  void EndContainer(std::string& out) {
    parallel_.Drain([&](PackJob& done) { Written(done, out); });
    if (used_ == 0) {
      return;
    }
    AppendContainer(deflater_, std::string_view(objects_.data(), used_), out);
    used_ = 0;
  }

  // The latest time a nanosecond stamp holds: 584 years after the start.
  static constexpr std::int64_t kLatestUs =
      static_cast<std::int64_t>(std::numeric_limits<std::uint64_t>::max() / 1000);
  compress::Deflater deflater_;  // for a container that is not full (a flush, the end)
  OrderedWork<PackJob, compress::Deflater> parallel_;
  std::string objects_;  // the container being filled, uncompressed
  SpareBuffers spare_;
  std::size_t used_ = 0;
  std::int64_t startUs_ = 0;
  std::size_t moved_ = 0;
  bool begun_ = false;
};

// Sizes above these are taken for damage, not read: no writer makes
// containers or objects anywhere near them.
constexpr std::size_t kMaxContainerBytes = std::size_t{64} << 20;
constexpr std::size_t kMaxInnerObjectBytes = std::size_t{1} << 20;

struct UnpackJob {
  std::uint64_t at = 0;  // the container's byte in the file
  std::uint16_t method = kNoCompression;
  std::size_t claimed = 0;  // its uncompressed size
  std::string packed;
  std::string data;   // its objects
  std::string error;  // why it cannot be read
};

struct UnpackState {
  explicit UnpackState(int /*level*/) {}
  compress::Inflater inflater;
};

void Unpack(UnpackState& state, UnpackJob& job) {
  if (!job.error.empty()) {
    return;
  }
  if (job.method == kZlib) {
    std::string error;
    if (job.claimed > kMaxContainerBytes) {
      job.error = "a container that cannot be read: it claims too much";
    } else if (!state.inflater.Decompress(job.packed, job.claimed, job.data, error)) {
      job.error = "a container that cannot be read: " + error;
    }
  } else if (job.method == kNoCompression) {
    job.data = job.packed.substr(0, std::min(job.packed.size(), job.claimed));
  } else {
    job.error = "a container compressed in an unknown way (" + std::to_string(job.method) + ")";
  }
  job.packed.clear();
  job.packed.shrink_to_fit();
}

class BlfReader final : public StreamReader {
public:
  void Feed(std::string_view bytes, bool end, ReadResult& result) override {
    result.skipsAtBytes = true;
    if (failed_) {
      return;
    }
    in_.append(bytes);
    Parse(end, result);
    in_.erase(0, pos_);
    offset_ += pos_;
    pos_ = 0;
    if (end) {
      AtEnd(result);
    }
  }

private:
  [[nodiscard]] std::size_t Left() const { return in_.size() - pos_; }

  void Parse(bool end, ReadResult& result) {
    if (!headerRead_) {
      const std::size_t n = std::min<std::size_t>(Left(), 4);
      if (std::memcmp(in_.data(), "LOGG", n) != 0) {
        Fail(result);
        return;
      }
      if (Left() < 8) {
        if (end && Left() > 0) {
          AddSkip(result, 0, "the file ends inside its header");
          in_.clear();
        }
        return;
      }
      const std::size_t headerBytes = std::max<std::size_t>(Get32(in_.data() + 4), 72);
      if (headerBytes > kMaxContainerBytes) {
        Fail(result);
        return;
      }
      if (Left() < headerBytes) {
        if (end) {
          AddSkip(result, 0, "the file ends inside its header");
          in_.clear();
        }
        return;
      }
      startUs_ = ReadSystemTime(in_.data() + 40);
      pos_ = headerBytes;
      headerRead_ = true;
    }
    while (Left() >= kObjectBaseBytes) {
      const char* p = in_.data() + pos_;
      if (std::memcmp(p, "LOBJ", 4) != 0) {
        Resync(result);
        continue;
      }
      const std::size_t size = Get32(p + 8);
      if (size < kObjectBaseBytes || size > kMaxContainerBytes) {
        Damaged(result, "an object of an impossible size");
        continue;
      }
      if (Left() < size) {
        return;  // the rest comes with the next piece
      }
      if (Get32(p + 12) == kLogContainer) {
        Container(std::string_view(p, size), result);
      }
      // Its padding (python-can's size % 4 bytes, or up to a multiple of
      // four) is passed over by Resync.
      pos_ += size;
    }
  }

  // Passes over bytes that are no object: up to three zero bytes of padding
  // silently, anything else told once per run of it (unless `quiet`).
  void Resync(ReadResult& result, bool quiet = false) {
    // Padding first: up to three zero bytes are no loss.
    for (int i = 0;
         i < 3 && Left() >= 4 && in_[pos_] == 0 && std::memcmp(in_.data() + pos_, "LOBJ", 4) != 0;
         ++i) {
      ++pos_;
    }
    const std::size_t from = pos_;
    bool zeros = true;
    while (Left() >= 4 && std::memcmp(in_.data() + pos_, "LOBJ", 4) != 0) {
      zeros = zeros && in_[pos_] == 0;
      ++pos_;
    }
    if (Left() < 4) {
      // Keep the last three bytes: they may begin an object.
      zeros = zeros && std::all_of(in_.data() + pos_, in_.data() + in_.size(),
                                   [](char c) { return c == 0; });
    }
    if (!quiet && pos_ > from && !zeros) {
      AddSkip(result, offset_ + from,
              std::to_string(pos_ - from) + " bytes that belong to no object");
    }
  }

  void Damaged(ReadResult& result, std::string_view what) {
    AddSkip(result, offset_ + pos_, what);
    pos_ += 4;
    Resync(result, true);
  }

  // Queues the container `object` for inflating; those inflated are read
  // in the file's order.
  void Container(std::string_view object, ReadResult& result) {
    auto job = std::make_unique<UnpackJob>();
    job->at = offset_ + pos_;
    if (object.size() < kContainerHeaderBytes) {
      job->error = "a container too short for its header";
    } else {
      job->method = Get16(object.data() + 16);
      job->claimed = Get32(object.data() + 24);
      job->packed.assign(object.substr(kContainerHeaderBytes));
      job->data = spare_.Take();
    }
    unpack_.Add(std::move(job), [&](UnpackJob& done) { Unpacked(done, result); });
  }

  void Unpacked(UnpackJob& job, ReadResult& result) {
    if (!job.error.empty()) {
      AddSkip(result, job.at, job.error);
      if (job.method != kNoCompression || job.claimed != 0) {
        DropTail(result);
      }
      return;
    }
    containerAt_ = job.at;
    if (!tail_.empty()) {
      tail_.append(job.data);
      Objects(tail_, result);
    } else {
      Objects(job.data, result);
    }
    spare_.Keep(std::move(job.data));
  }

  // An object cut across containers whose second part is lost.
  void DropTail(ReadResult& result) {
    if (!tail_.empty()) {
      AddSkip(result, tailAt_, "an object whose end was in a container that cannot be read");
      tail_.clear();
    }
  }

  void Objects(std::string_view data, ReadResult& result) {
    std::size_t pos = 0;
    std::size_t lastEnd = 0;  // of the last whole object
    bool lost = false;        // in a run of bytes that is no object, told once
    while (data.size() - pos >= kObjectBaseBytes) {
      const char* p = data.data() + pos;
      if (std::memcmp(p, "LOBJ", 4) != 0) {
        // Up to three zero bytes of padding after an object are no loss.
        if (!lost && (data[pos] != 0 || pos - lastEnd >= 3)) {
          AddSkip(result, containerAt_, "bytes in a container that belong to no object");
          lost = true;
        }
        ++pos;
        continue;
      }
      lost = false;
      const std::size_t size = Get32(p + 8);
      if (size < kObjectBaseBytes || size > kMaxInnerObjectBytes) {
        AddSkip(result, containerAt_, "an object of an impossible size");
        pos += 4;
        lost = true;
        continue;
      }
      if (data.size() - pos < size) {
        break;  // continued in the next container
      }
      Object(std::string_view(p, size), result);
      pos += size;
      lastEnd = pos;
    }
    std::string rest(data.substr(pos));
    tailAt_ = containerAt_;
    tail_.swap(rest);
  }

  void Object(std::string_view object, ReadResult& result) {
    const std::uint16_t version = Get16(object.data() + 6);
    const std::size_t headerBytes = version == 1   ? kObjectHeaderV1Bytes
                                    : version == 2 ? kObjectHeaderV2Bytes
                                                   : 0;
    const std::uint32_t type = Get32(object.data() + 12);
    const bool isFrame = type == kCanMessage || type == kCanMessage2 || type == kCanErrorExt ||
                         type == kCanFdMessage || type == kCanFdMessage64;
    if (!isFrame) {
      return;
    }
    if (headerBytes == 0 || object.size() < headerBytes) {
      AddSkip(result, containerAt_, "a frame with a header of an unknown version");
      return;
    }
    const char* h = object.data() + kObjectBaseBytes;
    const std::uint32_t timeFlags = Get32(h);
    const std::uint64_t stamp = Get64(h + 8);  // the same place in both versions
    // As python-can takes it: ten microseconds when said so, else nanoseconds.
    const std::int64_t sinceStart =
        timeFlags == kTenMicroseconds
            ? static_cast<std::int64_t>(std::min<std::uint64_t>(stamp, std::uint64_t{1} << 58)) * 10
            : static_cast<std::int64_t>(stamp / 1000 + (stamp % 1000 >= 500 ? 1 : 0));
    const std::int64_t timeUs = startUs_ + sinceStart;
    const std::string_view body = object.substr(headerBytes);
    const auto need = [&](std::size_t bytes) {
      if (body.size() < bytes) {
        AddSkip(result, containerAt_, "a frame object too short for its fields");
        return false;
      }
      return true;
    };
    const auto channelOf = [](unsigned channel) {
      return static_cast<std::uint8_t>(channel == 0 ? 0 : std::min(channel - 1, 255U));
    };
    std::uint8_t channel = 0;
    std::uint32_t id = 0;
    std::uint8_t code = 0;  // the length code: 9 to 15 stand for eight bytes
    bool tx = false;
    bool remote = false;
    std::size_t count = 0;
    const char* data = nullptr;
    switch (type) {
      case kCanMessage:
      case kCanMessage2: {
        if (!need(16)) {
          return;
        }
        channel = channelOf(Get16(body.data()));
        const auto flags = static_cast<std::uint8_t>(body[2]);
        code = static_cast<std::uint8_t>(body[3]);
        id = Get32(body.data() + 4);
        tx = (flags & kSentFlag) != 0;
        remote = (flags & kRemoteFlag) != 0;
        count = std::min<std::size_t>(code, kMaxDataLength);
        data = body.data() + 8;
        break;
      }
      case kCanErrorExt:
        if (!need(2)) {
          return;
        }
        result.records.push_back(ErrorRecord(timeUs));
        result.records.back().channel = channelOf(Get16(body.data()));
        return;
      case kCanFdMessage: {
        // channel u16, flags u8, length code u8, identifier u32, frame
        // length u32, bit count u8, FD flags u8 (0x01: a CAN FD frame), valid
        // bytes u8, 5 reserved, 64 data bytes
        if (!need(20)) {
          return;
        }
        if ((static_cast<std::uint8_t>(body[13]) & 0x01) != 0) {
          AddSkip(result, containerAt_, "a CAN FD frame (a record holds classic frames only)");
          return;
        }
        channel = channelOf(Get16(body.data()));
        const auto flags = static_cast<std::uint8_t>(body[2]);
        code = static_cast<std::uint8_t>(body[3]);
        id = Get32(body.data() + 4);
        tx = (flags & kSentFlag) != 0;
        remote = (flags & kRemoteFlag) != 0;
        count = std::min<std::size_t>(
            {code, static_cast<std::uint8_t>(body[14]), kMaxDataLength, body.size() - 20});
        data = body.data() + 20;
        break;
      }
      case kCanFdMessage64: {
        // channel u8, length code u8, valid bytes u8, tx count u8,
        // identifier u32, frame length u32, flags u32 (0x10 remote, 0x1000 a
        // CAN FD frame), 4 x u32 timings, bit count u16, direction u8,
        // extended data offset u8, crc u32, data
        if (!need(40)) {
          return;
        }
        const std::uint32_t flags = Get32(body.data() + 12);
        if ((flags & 0x1000) != 0) {
          AddSkip(result, containerAt_, "a CAN FD frame (a record holds classic frames only)");
          return;
        }
        channel = channelOf(static_cast<std::uint8_t>(body[0]));
        code = static_cast<std::uint8_t>(body[1]);
        id = Get32(body.data() + 4);
        remote = (flags & 0x10) != 0;
        tx = body[34] != 0;
        count = std::min<std::size_t>(
            {code, static_cast<std::uint8_t>(body[2]), kMaxDataLength, body.size() - 40});
        data = body.data() + 40;
        break;
      }
      default:
        return;
    }
    CanFrame frame;
    frame.extended = (id & kExtendedBit) != 0;
    frame.id = id & MaxId(frame.extended);
    frame.remote = remote;
    if (remote) {
      frame.length = std::min(code, kMaxDataLength);
    } else {
      frame.length = static_cast<std::uint8_t>(count);
      std::memcpy(frame.data.data(), data, count);
    }
    TraceRecord& record = result.records.emplace_back(RecordOf(frame, timeUs));
    record.channel = channel;
    record.length = code;  // as the file claims it; `present` holds the bytes
    if (tx) {
      record.flags |= kTx;
    }
  }

  void AtEnd(ReadResult& result) {
    if (failed_) {
      return;
    }
    unpack_.Drain([&](UnpackJob& done) { Unpacked(done, result); });
    const bool allZero =
        std::all_of(in_.begin(), in_.end(), [](char c) { return c == 0; }) && in_.size() < 4;
    if (!in_.empty() && !allZero) {
      AddSkip(result, offset_,
              "the file ends inside an object: its last " + std::to_string(in_.size()) +
                  " bytes are not read");
    }
    if (!tail_.empty() && !std::all_of(tail_.begin(), tail_.end(), [](char c) { return c == 0; })) {
      AddSkip(result, tailAt_, "the file ends inside an object the last container began");
    }
    in_.clear();
    tail_.clear();
  }

  void Fail(ReadResult& result) {
    failed_ = true;
    result.error = "not a BLF file (it does not begin with a BLF header)";
    in_.clear();
    pos_ = 0;
  }

  SpareBuffers spare_;
  OrderedWork<UnpackJob, UnpackState> unpack_{Unpack, 0};
  std::string in_;  // the file's bytes not read yet
  std::size_t pos_ = 0;
  std::uint64_t offset_ = 0;  // of in_'s first byte in the file
  std::string tail_;          // an object the last container began and the next goes on with
  std::uint64_t tailAt_ = 0;
  std::uint64_t containerAt_ = 0;
  std::int64_t startUs_ = 0;
  bool headerRead_ = false;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<TraceWriter> MakeBlfWriter(const WriterOptions& /*options*/) {
  return std::make_unique<BlfWriter>(kCompressionLevel);
}

std::unique_ptr<StreamReader> MakeBlfReader() {
  return std::make_unique<BlfReader>();
}

}  // namespace tarvik::trace::detail
