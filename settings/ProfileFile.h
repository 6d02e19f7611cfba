// The settings file on disk: its name, its bytes, and the one way it is
// rewritten. Written in platform/posix/ProfileFile.cpp, the one part of the
// settings layer that calls the system.
//
// A rewrite replaces the file in one rename after the new bytes have reached
// the disk, so a crash leaves either the old file or the new one, never a torn
// or empty one. Two cases are not replaced:
//  - a write-protected file (no write permission bit, or none for this user)
//    is refused and kept, as Windows refuses a read-only file; the mode bits
//    count even for root, who could write it all the same;
//  - a file that may be written in a folder that may not (no new file can be
//    made beside it) is written in place, as Windows writes it. That write is
//    not atomic: a crash or a full disk in the middle of it can leave a torn
//    file, and nothing better is possible there.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvik {

// The settings file's name as the program gives it (".\Tarvik.ini") as a path
// of this platform: backslashes become the directory separator, so the name is
// relative to the working directory everywhere.
std::filesystem::path ProfilePath(const std::wstring& file);

// The file's bytes, at most `limit` of them, with `complete` false when the
// file holds more. Empty optional when there is no readable regular file.
std::optional<std::string> ReadFileBytes(const std::filesystem::path& path, std::size_t limit,
                                         bool& complete);

// Gives `path` the contents `bytes` as described above; a link is followed and
// the file it names is rewritten. False when nothing could be written (the
// file then is as it was), or when an in-place write failed.
bool RewriteFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace tarvik
