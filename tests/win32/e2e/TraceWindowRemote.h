// The trace window of tarvik.exe, reached from the test's process: the
// window found by its class, and list-view requests whose structures live in
// the program's memory.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "Harness.h"
#include "platform/win32/TraceWindowIds.h"

namespace tarvik::e2e {

// A block of the program's memory for a request that carries a pointer.
class RemoteBlock {
public:
  RemoteBlock(DWORD processId, std::size_t size)
      : process_(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE,
                             processId)),
        size_(size) {
    if (process_ != nullptr) {
      at_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    }
  }
  ~RemoteBlock() {
    if (at_ != nullptr) {
      VirtualFreeEx(process_, at_, 0, MEM_RELEASE);
    }
    if (process_ != nullptr) {
      CloseHandle(process_);
    }
  }
  RemoteBlock(const RemoteBlock&) = delete;
  RemoteBlock& operator=(const RemoteBlock&) = delete;

  [[nodiscard]] bool Ok() const { return at_ != nullptr; }
  [[nodiscard]] char* At(std::size_t offset = 0) const { return static_cast<char*>(at_) + offset; }
  void Write(std::size_t offset, const void* data, std::size_t size) const {
    WriteProcessMemory(process_, At(offset), data, size, nullptr);
  }
  void Read(std::size_t offset, void* data, std::size_t size) const {
    ReadProcessMemory(process_, At(offset), data, size, nullptr);
  }

private:
  HANDLE process_;
  std::size_t size_;
  void* at_ = nullptr;
};

inline HWND FindTraceWindow(DWORD processId) {
  HWND found = nullptr;
  WaitUntil([&] {
    HWND candidate = nullptr;
    while ((candidate = FindWindowExW(nullptr, candidate, TARVIK_TRACE_CLASS, nullptr)) !=
           nullptr) {
      DWORD owner = 0;
      GetWindowThreadProcessId(candidate, &owner);
      if (owner == processId && IsWindowVisible(candidate) != FALSE) {
        found = candidate;
        return true;
      }
    }
    return false;
  });
  return found;
}

inline int ItemCount(HWND list) {
  return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
}

// The text of one cell of a list view in the program.
inline std::wstring CellText(DWORD processId, HWND list, int row, int column) {
  constexpr std::size_t kChars = 256;
  RemoteBlock block(processId, sizeof(LVITEMW) + kChars * sizeof(wchar_t));
  if (!block.Ok()) {
    ADD_FAILURE() << "no memory in the program for the request";
    return {};
  }
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = row;
  item.iSubItem = column;
  item.pszText = reinterpret_cast<wchar_t*>(block.At(sizeof(LVITEMW)));
  item.cchTextMax = static_cast<int>(kChars);
  block.Write(0, &item, sizeof(item));
  const auto length = static_cast<std::size_t>(SendMessageW(
      list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(block.At())));
  std::wstring text(std::min(length, kChars - 1), L'\0');
  block.Read(sizeof(LVITEMW), text.data(), text.size() * sizeof(wchar_t));
  return text;
}

// The file name field of a common file dialog: a combo box in the newer
// dialogs, an edit in the older.
inline HWND FileNameField(HWND dialog) {
  constexpr int kFileNameCombo = 0x47C;
  constexpr int kFileNameEdit = 0x480;
  HWND name = GetDlgItem(dialog, kFileNameCombo);
  return name != nullptr ? name : GetDlgItem(dialog, kFileNameEdit);
}

// The columns of a list view in the program (its header's items).
inline int ColumnCount(HWND list) {
  return static_cast<int>(SendMessageW(ListView_GetHeader(list), HDM_GETITEMCOUNT, 0, 0));
}

}  // namespace tarvik::e2e
