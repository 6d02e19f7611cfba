/*
 * Opens, writes, cuts and reads files through the C library, with paths taken as UTF-8.
 * StdFileSink owns the open stream from its creation until Close, and a null pointer marks it as
 * closed. Failures come back as a false or null result with a text built from errno, which is
 * cleared before the calls because the C library need not set it.
 */
#include "trace/FileSink.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace tarvik::trace {
namespace {

// From a char8_t string the path is read as UTF-8; on Windows a plain char string would be read in
// the system's code page.
std::filesystem::path PathFromUtf8(const std::string& path) {
  return {std::u8string(path.begin(), path.end())};
}

std::FILE* OpenFile(const std::string& path, bool write) {
#if defined(_WIN32)
  // Binary mode keeps Windows from turning "\n" into "\r\n", which would put the file out of step
  // with the byte counts used for cutting.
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
  // The result is lost here, so a caller that must know whether closing worked calls Close itself
  // first.
  ~StdFileSink() override { Close(); }

  bool Write(const char* data, std::size_t size) override {
    if (file_ == nullptr) {
      error_ = "the file is closed";
      return false;
    }
    errno = 0;
    const std::size_t written = std::fwrite(data, 1, size, file_);
    if (written != size) {
      error_ = errno != 0 ? Reason(errno) : std::string("write failed");
      return false;
    }
    return true;
  }

  bool Close() override {
    // Closing twice is allowed: the destructor comes here again after an explicit Close.
    if (file_ == nullptr) {
      return true;
    }
    errno = 0;
    const int rc = std::fclose(file_);
    // Dropped before the result is looked at, since fclose ends the stream even when it fails.
    file_ = nullptr;
    if (rc != 0) {
      error_ = errno != 0 ? Reason(errno) : std::string("close failed");
      return false;
    }
    return true;
  }

  void CloseAndCut(std::uint64_t size) override {
    // Closed before cutting, so the stream cannot write after the cut. A failure here replaces
    // error_.
    Close();
    std::error_code ec;
    const std::filesystem::path path = PathFromUtf8(path_);
    // Only a longer file is cut, as resize_file would otherwise extend a shorter one with zeros.
    // Errors end in `ec` and are dropped.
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

}  // namespace

std::unique_ptr<FileSink> OpenFileForWriting(const std::string& path, std::string& error) {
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

bool ReadWholeFile(const std::string& path, std::string& contents, std::string& error,
                   std::uint64_t limit) {
  errno = 0;
  std::FILE* file = OpenFile(path, false);
  if (file == nullptr) {
    error = "cannot open " + path + ": " + (errno != 0 ? Reason(errno) : std::string("failed"));
    return false;
  }
  // Cleared only once the file is open, so a failed open leaves the caller's string as it was.
  contents.clear();
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    contents.append(buffer, n);
    // Tested after each block, so at most one block beyond the limit is held. What was read stays
    // in `contents` on failure.
    if (contents.size() > limit) {
      error = "cannot read " + path + ": the file is too large";
      ok = false;
      break;
    }
    // A short block means the end or an error, and ferror tells which. A file of exactly 65536
    // bytes takes a second read that returns 0.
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
