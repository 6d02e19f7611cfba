// Loads the drop-in FTD2XX.dll the way the Windows program does (by path, each
// operation by ordinal), finds the demo adapter, sends Init and a periodic
// frame with report-back, and waits for a report. Exit code 0 on success.
#include <windows.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "link/LinkFrame.h"

namespace {

using ListDevicesFn = ULONG(WINAPI*)(PVOID, PVOID, DWORD);
using OpenExFn = ULONG(WINAPI*)(PVOID, DWORD, PVOID*);
using HandleFn = ULONG(WINAPI*)(PVOID);
using SetTimeoutsFn = ULONG(WINAPI*)(PVOID, ULONG, ULONG);
using SetEventNotificationFn = ULONG(WINAPI*)(PVOID, DWORD, PVOID);
using GetStatusFn = ULONG(WINAPI*)(PVOID, DWORD*, DWORD*, DWORD*);
using ReadWriteFn = ULONG(WINAPI*)(PVOID, PVOID, DWORD, DWORD*);

// Looks up one export and casts it to F. Nothing checks that F matches the real signature, so each
// alias above must agree with its ordinal. A missing export ends the program with exit code 2.
template <typename F>
F Ordinal(HMODULE dll, int ordinal) {
  // The ordinal travels in the name pointer, as GetProcAddress wants it.
  const auto proc =
      GetProcAddress(dll, reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(ordinal)));
  if (proc == nullptr) {
    std::printf("ordinal %d is not exported\n", ordinal);
    std::exit(2);
  }
  return reinterpret_cast<F>(reinterpret_cast<void*>(proc));
}

// "/tmp/FTD2XX.dll" becomes "Z:\tmp\FTD2XX.dll". A relative path only has its slashes turned, and
// a Windows path passes through unchanged.
std::string WindowsPath(std::string path) {
  if (!path.empty() && path[0] == '/') {
    path = "Z:" + path;  // Wine's drive for the host's root
  }
  for (char& c : path) {
    c = c == '/' ? '\\' : c;
  }
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::printf("usage: tarvik_sim_dll_smoke PATH-TO-FTD2XX.dll [MS-TO-STAY]\n");
    return 2;
  }
  HMODULE dll = LoadLibraryA(WindowsPath(argv[1]).c_str());
  if (dll == nullptr) {
    std::printf("cannot load %s\n", argv[1]);
    return 1;
  }
  // All ordinals are resolved before the first call, so a missing export is reported before any
  // device is touched.
  const auto close = Ordinal<HandleFn>(dll, 2);
  const auto read = Ordinal<ReadWriteFn>(dll, 3);
  const auto write = Ordinal<ReadWriteFn>(dll, 4);
  const auto reset = Ordinal<HandleFn>(dll, 6);
  const auto setTimeouts = Ordinal<SetTimeoutsFn>(dll, 17);
  const auto setEventNotification = Ordinal<SetEventNotificationFn>(dll, 19);
  const auto getStatus = Ordinal<GetStatusFn>(dll, 21);
  const auto openEx = Ordinal<OpenExFn>(dll, 27);
  const auto listDevices = Ordinal<ListDevicesFn>(dll, 28);
  Ordinal<void*>(dll, 18);  // FT_GetQueueStatus: exported too

  DWORD count = 0;
  if (listDevices(&count, nullptr, 0x80000000U) != 0 || count < 1) {
    std::printf("no device listed\n");
    return 1;
  }
  std::array<char, 52> serial{};
  if (listDevices(nullptr, serial.data(), 0x40000001U) != 0) {
    std::printf("cannot list device 0\n");
    return 1;
  }
  std::printf("device 0: %s\n", serial.data());
  PVOID handle = nullptr;
  // The order matters: || stops at the first failure, so reset and setTimeouts only see a handle
  // that openEx has delivered.
  if (openEx(serial.data(), 1, &handle) != 0 || reset(handle) != 0 ||
      setTimeouts(handle, 10, 10) != 0) {
    std::printf("cannot open %s\n", serial.data());
    return 1;
  }
  // An auto-reset event, initially not set: each successful wait clears it, so a later wait needs
  // a new signal.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (setEventNotification(handle, 1, event) != 0) {
    std::printf("cannot register the event\n");
    return 1;
  }
  const auto send = [&](std::uint8_t code, std::vector<std::uint8_t> payload) {
    std::array<std::uint8_t, tarvik::kSendBufferSize> frame{};
    const std::size_t n = tarvik::BuildLinkFrame(code, payload.data(),
                                                 static_cast<std::uint8_t>(payload.size()), frame);
    DWORD written = 0;
    write(handle, frame.data(), static_cast<DWORD>(n), &written);
  };
  send(0, {});
  send(4, {14, 5, 9, 0, 0});
  // One command for each slot from 0 to 7, ahead of the frame set up below.
  for (std::uint8_t slot = 0; slot < 8; ++slot) {
    send(8, {slot});
  }
  send(1, {0x08, 0x00, 0x5E, 0x02, 0x32, 0x02});
  send(2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08});
  // 17 bytes of payload. 3F C0 holds identifier 1FE (3FC0 >> 5) and is what the search below looks
  // for in a report with code 12.
  send(3, {0x00, 0x00, 0x64, 0x0B, 0x3F, 0xC0, 0x00, 0x00, 0x02, 0x01, 0x02, 0, 0, 0, 0, 0, 0});

  // Bytes are only ever appended, so a frame split between two reads is found once its rest
  // arrives. Rescanning old frames is harmless because the flags below only go from false to true.
  std::vector<std::uint8_t> stream;
  bool reportB = false;
  bool reportA = false;
  bool signalled = false;
  // At most 40 waits of 250 ms, about ten seconds when no signal comes.
  for (int turn = 0; turn < 40 && !(reportA && reportB); ++turn) {
    // The wait stands left of || so that it runs on every turn. With the operands swapped, the
    // loop would stop waiting after the first signal and rush through its turns.
    signalled = WaitForSingleObject(event, 250) == WAIT_OBJECT_0 || signalled;
    DWORD rx = 0;
    DWORD tx = 0;
    DWORD ev = 0;
    // The status is polled even after a wait that timed out, so reports can be found without any
    // signal.
    if (getStatus(handle, &rx, &tx, &ev) != 0 || (ev & 1U) == 0 || rx == 0) {
      continue;
    }
    std::array<std::uint8_t, 500> chunk{};
    DWORD got = 0;
    if (read(handle, chunk.data(), 500, &got) == 0) {
      stream.insert(stream.end(), chunk.begin(), chunk.begin() + got);
    }
    // Seven bytes surround the payload: two header, code, length, check byte and two trailer.
    // Every offset is tried, so the search finds its place again after stray bytes.
    for (std::size_t i = 0; i + 7 <= stream.size(); ++i) {
      const std::size_t length = stream[i + 3];
      if (stream[i] != 0xFA || stream[i + 1] != 0xF5 || i + length + 7 > stream.size() ||
          !tarvik::CheckLinkFrame(stream.data() + i, static_cast<std::uint8_t>(length))) {
        continue;
      }
      reportA = reportA || stream[i + 2] == 11;
      // The payload starts at i + 4, so i + 10 and i + 11 are its bytes 6 and 7, the start of the
      // identifier. The length test keeps both inside the payload.
      reportB = reportB || (stream[i + 2] == 12 && length >= 11 && stream[i + 10] == 0x3F &&
                            stream[i + 11] == 0xC0);
    }
  }
  // Both commands must precede close, since send writes through the handle.
  send(7, {0});
  send(6, {});
  close(handle);
  if (argc == 3) {
    Sleep(static_cast<DWORD>(std::atoi(argv[2])));  // time to try the control socket by hand
  }
  std::printf("event %s, FrameReportA %s, FrameReportB %s\n", signalled ? "set" : "never set",
              reportA ? "seen" : "missing", reportB ? "seen" : "missing");
  // The event is judged separately because polling alone could have found both reports.
  return signalled && reportA && reportB ? 0 : 1;
}
