// A file seam for the recorder tests: bytes kept in memory, a write that
// fails once a size is reached (a full disk), and a gate that holds writes
// back (a disk that falls behind).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "trace/FileSink.h"

namespace tarvik::trace::testing {

struct MemoryFile {
  std::mutex mutex;
  std::condition_variable changed;
  std::string bytes;
  std::size_t failAbove = static_cast<std::size_t>(-1);  // a write that would pass this fails
  bool gateOpen = true;
  int writersWaiting = 0;
  bool closed = false;

  void SetGate(bool open) {
    {
      const std::lock_guard lock(mutex);
      gateOpen = open;
    }
    changed.notify_all();
  }
  std::string Bytes() {
    const std::lock_guard lock(mutex);
    return bytes;
  }
};

class MemorySink final : public FileSink {
public:
  explicit MemorySink(std::shared_ptr<MemoryFile> file) : file_(std::move(file)) {}
  bool Write(const char* data, std::size_t size) override {
    std::unique_lock lock(file_->mutex);
    ++file_->writersWaiting;
    file_->changed.notify_all();
    file_->changed.wait(lock, [&] { return file_->gateOpen; });
    --file_->writersWaiting;
    if (file_->bytes.size() + size > file_->failAbove) {
      // Like a full disk: part of it lands, then the error.
      file_->bytes.append(data, file_->failAbove - file_->bytes.size());
      return false;
    }
    file_->bytes.append(data, size);
    return true;
  }
  bool Close() override {
    const std::lock_guard lock(file_->mutex);
    file_->closed = true;
    return true;
  }
  void CloseAndCut(std::uint64_t size) override {
    const std::lock_guard lock(file_->mutex);
    file_->closed = true;
    if (file_->bytes.size() > size) {
      file_->bytes.resize(static_cast<std::size_t>(size));
    }
  }
  [[nodiscard]] std::string Error() const override { return "No space left on device"; }

private:
  std::shared_ptr<MemoryFile> file_;
};

inline FileOpener MemoryOpener(const std::shared_ptr<MemoryFile>& file) {
  return [file](const std::string&, std::string&) -> std::unique_ptr<FileSink> {
    return std::make_unique<MemorySink>(file);
  };
}

}  // namespace tarvik::trace::testing
