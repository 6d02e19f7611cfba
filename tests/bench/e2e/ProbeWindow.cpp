/*
 * Passes titles and control texts on to the wrapped window, then reads the benchmark's figures
 * back out of the same strings. A title sets the device flag, the count label sets the counter,
 * and the identifier or data field, whichever the load length selects, yields a sequence number.
 * Single figures sit in atomics and the growing lists share one mutex, so another thread can
 * collect while the dialog writes.
 */
#include "e2e/ProbeWindow.h"

#include <cwchar>

#include "base/TextAppend.h"
#include "res/TarvikResources.h"

namespace tarvik::bench {
namespace {

// "1A2B" -> 0x1A2B, or -1.
std::int64_t ParseHex(const std::wstring& text, std::size_t from, std::size_t to) {
  // An empty range is refused too, so a cleared field gives -1 and not sequence 0.
  if (from >= to || to > text.size()) {
    return -1;
  }
  std::int64_t value = 0;
  for (std::size_t i = from; i < to; ++i) {
    const int digit = text::WideHexValue(text[i]);
    if (digit < 0) {
      return -1;
    }
    value = value * 16 + digit;
  }
  return value;
}

// "00 01 E2 40 55 AA 55 AA" -> 0x0001E240 (the first four bytes), or -1.
std::int64_t ParseDataSeq(const std::wstring& text) {
  if (text.size() < 11) {
    return -1;
  }
  std::int64_t value = 0;
  for (std::size_t b = 0; b < 4; ++b) {
    const std::int64_t byte = ParseHex(text, b * 3, b * 3 + 2);
    if (byte < 0) {
      return -1;
    }
    // For 00 01 E2 40 the value goes 0, 1, 482, 123456.
    value = value * 256 + byte;
  }
  return value;
}

}  // namespace

void ProbeWindow::SetTitle(const std::wstring& text) {
  inner_.SetTitle(text);
  devicePresent_.store(text.find(L"Device Present") != std::wstring::npos);
}

void ProbeWindow::SetItemText(int id, const std::wstring& text) {
  inner_.SetItemText(id, text);
  // Taken after the inner call, so a measured delay includes the time the window needed to accept
  // the text.
  const auto now = std::chrono::steady_clock::now();
  if (id == IDC_COUNT) {
    count_.store(std::wcstoull(text.c_str(), nullptr, 10));
    return;
  }
  const std::uint8_t length = loadLength_.load(std::memory_order_relaxed);
  std::int64_t seq = -1;
  if (id == IDC_RX_ID && length == 0) {
    seq = ParseHex(text, 0, text.size());
  } else if (id == IDC_RX_DATA && length == 8) {
    seq = ParseDataSeq(text);
  }
  if (seq < 0) {
    return;
  }
  lastSeq_.store(seq);
  if (recordShown_.load(std::memory_order_relaxed)) {
    const std::lock_guard lock(mutex_);
    shown_.push_back({static_cast<std::uint32_t>(seq), now});
  }
}

void ProbeWindow::ShowErrorBox(const std::wstring& text, const std::wstring& /*caption*/) {
  const std::lock_guard lock(mutex_);
  boxes_.push_back(text);
}

std::vector<std::wstring> ProbeWindow::Boxes() const {
  const std::lock_guard lock(mutex_);
  return boxes_;
}

std::vector<ProbeWindow::Shown> ProbeWindow::TakeShown() {
  std::vector<Shown> taken;
  const std::lock_guard lock(mutex_);
  taken.swap(shown_);
  return taken;
}

}  // namespace tarvik::bench
