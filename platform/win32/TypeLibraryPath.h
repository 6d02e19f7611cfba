// Where the program's type library is looked for, and the help folder it is
// registered with. Pure text work, kept apart so it can be tested alone.
//
//   TypeLibraryFallbackPath(L"C:\\Tools\\tarvik.exe")  -> L"C:\\Tools\\tarvik.tlb"
//   TypeLibraryFallbackPath(L"C:\\v1.2\\tarvik")       -> L"C:\\v1.2\\tarvik.tlb"
//   HelpFolder(L"C:\\Tools\\tarvik.tlb")               -> L"C:\\Tools\\"
#pragma once

#include <string>

namespace tarvik::win32 {

// The path with its extension (from the last dot after the last backslash)
// replaced by ".tlb", or ".tlb" appended when the name has none.
std::wstring TypeLibraryFallbackPath(const std::wstring& modulePath);

// The path up to and including its last backslash, slash or colon; empty
// when it has none.
std::wstring HelpFolder(const std::wstring& path);

}  // namespace tarvik::win32
