// The one seam between trace files and the disk, so tests can make a write
// fail (a full disk, a removed medium) where they choose, and the one place
// that decides which names may be opened at all: regular files (a directory,
// a FIFO, or a device to read is refused with a message that says which),
// and on Windows no reserved device name (aux.asc writes nowhere).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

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

// What the system reads and writes: a byte source a reader pulls from.
class FileSource {
public:
  FileSource() = default;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  virtual ~FileSource() = default;
  // Up to `size` bytes into `data`, perhaps fewer before the end (a pipe);
  // 0 once nothing is left or on an error (Error() then says which).
  virtual std::size_t Read(char* data, std::size_t size) = 0;
  [[nodiscard]] virtual std::string Error() const = 0;
};

// Opens a regular file for reading; nullptr with `error` set ("cannot read
// logs: it is a directory", "cannot open x.log: No such file or directory").
std::unique_ptr<FileSource> OpenFileForReading(const std::string& path, std::string& error);

// The name that stands for standard input or output on the command line.
inline constexpr std::string_view kStandardStream = "-";

// Standard input and output as a source and a sink.
std::unique_ptr<FileSource> StandardInput();
std::unique_ptr<FileSink> StandardOutput();

// True for a name Windows keeps for a device whatever the folder and the
// extension (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$; any case,
// spaces and dots after the name ignored as Windows ignores them):
//   "logs/aux.asc", "NUL.log", "com1 .txt.log" -> true;  "auxiliary.log", "com0.log" -> false
[[nodiscard]] bool IsReservedDeviceName(std::string_view path);

// Why `path` cannot be a trace file to read (`writing` false) or to create,
// or empty: a reserved device name (only in the Windows build; elsewhere
// those are ordinary names), or something there that is not a regular file.
// A device may be written to (/dev/null, /dev/full), not read: it may never
// end. A FIFO is refused both ways: opening one waits for its other end.
//   "a reserved device name on Windows", "it is a directory", "it is a FIFO (a named pipe), not a
//   file"
[[nodiscard]] std::string RefusedFileReason(const std::string& path, bool writing);

// The whole file; false with `error` set. Files above `limit` bytes are refused.
bool ReadWholeFile(const std::string& path, std::string& contents, std::string& error,
                   std::uint64_t limit = std::uint64_t{1} << 31);

}  // namespace tarvik::trace
