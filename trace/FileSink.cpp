/*
 * Wraps C stdio files and the standard streams as byte sinks and sources, and checks what a path
 * names before opening it. The functions that open a path first ask for a refusal reason, then
 * open in binary mode, and turn errno into text when that fails. A sink or source keeps the text
 * of its last failure for the caller to fetch after a call reports one. Whole-file reading goes
 * through the same check but reads the stream directly.
 */
#include "trace/FileSink.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace tarvik::trace {
namespace {

std::filesystem::path PathFromUtf8(const std::string& path) {
  return {std::u8string(path.begin(), path.end())};
}

// Windows takes narrow names in the process's code page, so the UTF-8 path is widened there.
// Binary mode keeps Windows from turning a newline into two bytes, which would make the byte count
// given to CloseAndCut too small for the file.
std::FILE* OpenFile(const std::string& path, bool write) {
#if defined(_WIN32)
  return _wfopen(PathFromUtf8(path).c_str(), write ? L"wb" : L"rb");
#else
  return std::fopen(path.c_str(), write ? "wb" : "rb");
#endif
}

std::string Reason(int error) {
  return std::error_code(error, std::generic_category()).message();
}

class StdFileSink final : public FileSink {
public:
  StdFileSink(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
  // A close error found here is lost, so a caller that needs to know calls Close first; the second
  // Close then does nothing.
  ~StdFileSink() override { Close(); }

  bool Write(const char* data, std::size_t size) override {
    if (file_ == nullptr) {
      error_ = "the file is closed";
      return false;
    }
    // Cleared because the C standard does not require fwrite to set errno: a value left by an
    // earlier call would give a wrong reason.
    errno = 0;
    const std::size_t written = std::fwrite(data, 1, size, file_);
    if (written != size) {
      error_ = errno != 0 ? Reason(errno) : std::string("write failed");
      return false;
    }
    return true;
  }

  bool Close() override {
    if (file_ == nullptr) {
      return true;
    }
    errno = 0;
    const int rc = std::fclose(file_);
    // Dropped even when fclose failed: the stream may not be used again either way, and the
    // destructor would otherwise close it twice.
    file_ = nullptr;
    if (rc != 0) {
      error_ = errno != 0 ? Reason(errno) : std::string("close failed");
      return false;
    }
    return true;
  }

  void CloseAndCut(std::uint64_t size) override {
    Close();
    std::error_code ec;
    const std::filesystem::path path = PathFromUtf8(path_);
    // The size test matters because resize_file would lengthen a shorter file with zeros, and the
    // regular-file test leaves a device such as /dev/null alone. The file is closed by now, so
    // nothing is written after the cut.
    if (std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) > size) {
      std::filesystem::resize_file(path, size, ec);
    }
  }

  [[nodiscard]] std::string Error() const override { return error_; }

private:
  std::FILE* file_;
  std::string path_;
  std::string error_;
};

class StdFileSource final : public FileSource {
public:
  // `owned`: closed with the source (not so standard input).
  StdFileSource(std::FILE* file, bool owned) : file_(file), owned_(owned) {}
  ~StdFileSource() override {
    if (owned_) {
      std::fclose(file_);
    }
  }
  std::size_t Read(char* data, std::size_t size) override {
    const std::size_t n = std::fread(data, 1, size, file_);
    // A short count means the end or an error, and ferror tells which. Bytes read before the error
    // are still returned.
    if (n < size && std::ferror(file_) != 0) {
      error_ = "read error";
    }
    return n;
  }
  [[nodiscard]] std::string Error() const override { return error_; }

private:
  std::FILE* file_;
  bool owned_;
  std::string error_;
};

// Standard output: every write handed on at once (flushed), never closed here.
class StdoutSink final : public FileSink {
public:
  bool Write(const char* data, std::size_t size) override {
    errno = 0;
    if (std::fwrite(data, 1, size, stdout) != size || std::fflush(stdout) != 0) {
      error_ = errno != 0 ? Reason(errno) : std::string("write failed");
      return false;
    }
    return true;
  }
  bool Close() override {
    if (std::fflush(stdout) != 0) {
      error_ = errno != 0 ? Reason(errno) : std::string("write failed");
      return false;
    }
    return true;
  }
  // Bytes already handed to a pipe or terminal cannot be taken back, so the size goes unused.
  void CloseAndCut(std::uint64_t /*size*/) override { Close(); }
  [[nodiscard]] std::string Error() const override { return error_; }

private:
  std::string error_;
};

}  // namespace

bool IsReservedDeviceName(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // "C:aux.log" names aux.log on drive C.
  if (name.size() >= 2 && name[1] == ':') {
    name.remove_prefix(2);
  }
  // Cuts at the first dot, not the last: "com1 .txt.log" becomes "com1 ", then "com1" once the
  // blanks are gone, and matches as COM1. A name without a dot stays whole.
  name = name.substr(0, name.find('.'));
  while (!name.empty() && name.back() == ' ') {
    name.remove_suffix(1);
  }
  std::string upper;
  for (const char c : name) {
    upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  static constexpr std::array<std::string_view, 6> kNames = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  for (const std::string_view reserved : kNames) {
    if (upper == reserved) {
      return true;
    }
  }
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
}

std::string RefusedFileReason(const std::string& path, bool writing) {
#if defined(_WIN32)
  if (IsReservedDeviceName(path)) {
    return "a reserved device name on Windows";
  }
#endif
  std::error_code ec;
  // Follows symbolic links, so a link to a directory counts as one. A path that does not exist
  // falls to the default case with no reason, which lets a new file be created and leaves a
  // missing input for the open call to report.
  const auto status = std::filesystem::status(PathFromUtf8(path), ec);
  switch (status.type()) {
    case std::filesystem::file_type::directory:
      return "it is a directory";
    case std::filesystem::file_type::fifo:
      return "it is a FIFO (a named pipe), not a file";
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::block:
      return writing ? std::string() : std::string("it is a device, not a file");
    case std::filesystem::file_type::socket:
      return "it is a socket, not a file";
    default:
      return {};
  }
}

std::unique_ptr<FileSource> OpenFileForReading(const std::string& path, std::string& error) {
  if (const std::string refused = RefusedFileReason(path, false); !refused.empty()) {
    error = "cannot read " + path + ": " + refused;
    return nullptr;
  }
  errno = 0;
  std::FILE* file = OpenFile(path, false);
  if (file == nullptr) {
    error = "cannot open " + path + ": " + (errno != 0 ? Reason(errno) : std::string("failed"));
    return nullptr;
  }
  return std::make_unique<StdFileSource>(file, true);
}

std::unique_ptr<FileSource> StandardInput() {
  return std::make_unique<StdFileSource>(stdin, false);
}

std::unique_ptr<FileSink> StandardOutput() {
  return std::make_unique<StdoutSink>();
}

std::unique_ptr<FileSink> OpenFileForWriting(const std::string& path, std::string& error) {
  // Refused before opening: opening a FIFO with no reader waits for one, and
  // opening an existing file empties it.
  if (const std::string refused = RefusedFileReason(path, true); !refused.empty()) {
    error = "cannot create " + path + ": " + refused;
    return nullptr;
  }
  errno = 0;
  std::FILE* file = OpenFile(path, true);
  if (file == nullptr) {
    error = "cannot create " + path + ": " + (errno != 0 ? Reason(errno) : std::string("failed"));
    return nullptr;
  }
  // Our own buffers are written whole; the C library's would only hold bytes
  // back from the system (and hide a full disk until later).
  std::setvbuf(file, nullptr, _IONBF, 0);
  return std::make_unique<StdFileSink>(file, path);
}

// On a refusal or a failed open `contents` is left as it was; after a later failure it holds what
// was read so far.
bool ReadWholeFile(const std::string& path, std::string& contents, std::string& error,
                   std::uint64_t limit) {
  if (const std::string refused = RefusedFileReason(path, false); !refused.empty()) {
    error = "cannot read " + path + ": " + refused;
    return false;
  }
  errno = 0;
  std::FILE* file = OpenFile(path, false);
  if (file == nullptr) {
    error = "cannot open " + path + ": " + (errno != 0 ? Reason(errno) : std::string("failed"));
    return false;
  }
  contents.clear();
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    contents.append(buffer, n);
    // Tested after each piece, so the contents pass the limit by at most one 65,536-byte buffer; a
    // file of exactly `limit` bytes is accepted.
    if (contents.size() > limit) {
      error = "cannot read " + path + ": the file is too large";
      ok = false;
      break;
    }
    if (n < sizeof buffer) {
      if (std::ferror(file) != 0) {
        error = "cannot read " + path + ": read error";
        ok = false;
      }
      break;
    }
  }
  std::fclose(file);
  return ok;
}

}  // namespace tarvik::trace
