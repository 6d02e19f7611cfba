// The one seam between trace files and the disk, so tests can make a write
// fail (a full disk, a removed medium) where they choose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarvik::trace {

class FileSink {
public:
  FileSink() = default;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  virtual ~FileSink() = default;

  // Hands all `size` bytes to the system (nothing is held back in a buffer of
  // ours or of the C library, so a crash leaves what was written). False with
  // Error() set when not all of them were taken.
  virtual bool Write(const char* data, std::size_t size) = 0;
  // Closes the file; false with Error() set when closing failed.
  virtual bool Close() = 0;
  // Closes the file (if open) and cuts it to its first `size` bytes, so a
  // write that failed half way leaves no broken line behind. Best effort.
  virtual void CloseAndCut(std::uint64_t size) = 0;
  [[nodiscard]] virtual std::string Error() const = 0;
};

// Opens a file for writing (created or emptied); nullptr with `error` set
// ("cannot create /ro/x.log: Permission denied").
using FileOpener =
    std::function<std::unique_ptr<FileSink>(const std::string& path, std::string& error)>;

std::unique_ptr<FileSink> OpenFileForWriting(const std::string& path, std::string& error);

// The whole file; false with `error` set. Files above `limit` bytes are refused.
bool ReadWholeFile(const std::string& path, std::string& contents, std::string& error,
                   std::uint64_t limit = std::uint64_t{1} << 31);

}  // namespace tarvik::trace
