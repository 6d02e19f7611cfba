#include "settings/ProfileFile.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "settings/TextCodec.h"

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tarvik {
namespace {

std::string UniqueSuffix() {
  static std::atomic<unsigned> counter{0};
#if defined(_WIN32)
  const long pid = _getpid();
#else
  const long pid = static_cast<long>(::getpid());
#endif
  return ".tmp" + std::to_string(pid) + "-" + std::to_string(counter.fetch_add(1));
}

#if defined(_WIN32)
bool IsWriteProtected(const std::filesystem::path& path) {
  struct _stat64 existing {};
  return _wstat64(path.c_str(), &existing) == 0 && (existing.st_mode & _S_IWRITE) == 0;
}

// 0, or the errno of the failure.
int WriteAndSync(const std::filesystem::path& temp, const std::string& bytes,
                 const std::filesystem::path& /*like*/) {
  FILE* file = _wfopen(temp.c_str(), L"wbx");
  if (file == nullptr) {
    return errno == 0 ? EIO : errno;
  }
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  ok = std::fflush(file) == 0 && ok;
  ok = _commit(_fileno(file)) == 0 && ok;
  ok = std::fclose(file) == 0 && ok;
  return ok ? 0 : EIO;
}

void SyncDirectory(const std::filesystem::path& /*directory*/) {}

// Windows lets a file be replaced wherever it may be written.
bool WriteInPlace(const std::filesystem::path& /*path*/, const std::string& /*bytes*/) {
  return false;
}
#else
// Windows refuses a read-only file even to an administrator; here the mode
// bits stand for that attribute, so root is refused a file without any write
// bit too.
bool IsWriteProtected(const std::filesystem::path& path) {
  struct stat existing {};
  if (::stat(path.c_str(), &existing) != 0) {
    return false;
  }
  return (existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
         ::access(path.c_str(), W_OK) != 0;
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno != EINTR) {
        return false;
      }
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  return true;
}

// 0, or the errno of the failure.
int WriteAndSync(const std::filesystem::path& temp, const std::string& bytes,
                 const std::filesystem::path& like) {
  mode_t mode = 0644;
  struct stat existing {};
  const bool exists = ::stat(like.c_str(), &existing) == 0;
  if (exists) {
    mode = existing.st_mode & 07777;
  }
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    return errno;
  }
  bool ok = WriteAll(fd, bytes);
  int error = ok ? 0 : errno;
  // The umask has narrowed the mode of a new file; an existing file keeps its own.
  if (ok && exists && ::fchmod(fd, mode) != 0) {
    ok = false;
    error = errno;
  }
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    error = errno;
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  return ok ? 0 : (error == 0 ? EIO : error);
}

void SyncDirectory(const std::filesystem::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// The new bytes over the old from the start, then the file cut to their
// length: not atomic (see the header), used only where no file can be made
// beside it.
bool WriteInPlace(const std::filesystem::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return false;
  }
  bool ok = WriteAll(fd, bytes);
  ok = ok && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  return ok;
}
#endif

}  // namespace

std::filesystem::path ProfilePath(const std::wstring& file) {
#if defined(_WIN32)
  return std::filesystem::path(file);
#else
  std::wstring name = file;
  std::replace(name.begin(), name.end(), L'\\', L'/');
  return {Utf8FromWide(name)};
#endif
}

std::optional<std::string> ReadFileBytes(const std::filesystem::path& path, std::size_t limit,
                                         bool& complete) {
  complete = true;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::string bytes;
  std::array<char, 65536> chunk{};
  while (bytes.size() < limit) {
    const std::size_t want = std::min(chunk.size(), limit - bytes.size());
    in.read(chunk.data(), static_cast<std::streamsize>(want));
    const std::streamsize got = in.gcount();
    if (got <= 0) {
      break;
    }
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
  }
  if (in.bad()) {
    return std::nullopt;
  }
  if (bytes.size() >= limit && in.peek() != std::char_traits<char>::eof()) {
    complete = false;
  }
  return bytes;
}

bool RewriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code error;
  std::filesystem::path target = path;
  if (std::filesystem::is_symlink(path, error)) {
    target = std::filesystem::weakly_canonical(path, error);
    if (error) {
      return false;
    }
  }
  if (std::filesystem::is_directory(target, error)) {
    return false;
  }
  const bool exists = std::filesystem::exists(target, error);
  if (exists && IsWriteProtected(target)) {
    return false;
  }
  std::filesystem::path directory = target.parent_path();
  if (directory.empty()) {
    directory = ".";
  }
  std::filesystem::path temp;
  int failure = EIO;
  // A name already taken (a file left by someone else) is the one reason to try again.
  for (int attempt = 0; attempt < 8 && (attempt == 0 || failure == EEXIST); ++attempt) {
    temp = directory / (target.filename().string() + UniqueSuffix());
    failure = WriteAndSync(temp, bytes, target);
    if (failure != 0 && failure != EEXIST) {
      std::filesystem::remove(temp, error);
    }
  }
  if (failure == EACCES || failure == EPERM) {
    // The folder takes no new file; the file itself may still be written.
    return exists && WriteInPlace(target, bytes);
  }
  if (failure != 0) {
    return false;
  }
  std::filesystem::rename(temp, target, error);
  if (error) {
    std::filesystem::remove(temp, error);
    return false;
  }
  SyncDirectory(directory);
  return true;
}

}  // namespace tarvik
