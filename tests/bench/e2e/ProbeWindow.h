// A window layer that passes every call on to the real window and watches what
// reaches it, for the end-to-end benchmarks:
//  - the "Count:" label as last written (the counter is the label's text);
//  - every load report that is shown, as (sequence, time the text was in the
//    window): the simulator's report load carries a running sequence in the
//    29-bit identifier (0 data bytes) or in data bytes 0..3 (8 data bytes);
//  - error boxes, recorded and closed at once (a benchmark has nobody to click
//    them, and any box is a failed run).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ui/Window.h"

namespace tarvik::bench {

class ProbeWindow final : public Window {
public:
  struct Shown {
    std::uint32_t seq;
    std::chrono::steady_clock::time_point at;
  };

  explicit ProbeWindow(Window& inner) : inner_(inner) {}

  // Which field carries the sequence: 0 (identifier) or 8 (data bytes).
  void SetLoadLength(std::uint8_t length) { loadLength_.store(length); }
  void SetRecordShown(bool record) { recordShown_.store(record); }

  // ---- Window: passed on ----
  void SetTitle(const std::wstring& text) override;
  std::wstring GetItemText(int id, int limit) override { return inner_.GetItemText(id, limit); }
  void SetItemText(int id, const std::wstring& text) override;
  bool IsChecked(int id) override { return inner_.IsChecked(id); }
  void SetCheck(int id, bool checked) override { inner_.SetCheck(id, checked); }
  void AddListEntry(int id, const std::wstring& text) override { inner_.AddListEntry(id, text); }
  int GetListSelection(int id) override { return inner_.GetListSelection(id); }
  void SetListSelection(int id, int index) override { inner_.SetListSelection(id, index); }
  void SetFocus(int id) override { inner_.SetFocus(id); }
  void SetIcons() override { inner_.SetIcons(); }
  WindowRect GetWindowRect() override { return inner_.GetWindowRect(); }
  void MoveWindow(std::int32_t left, std::int32_t top) override { inner_.MoveWindow(left, top); }
  void Minimize() override { inner_.Minimize(); }
  bool IsMinimized() override { return inner_.IsMinimized(); }
  void ShowErrorBox(const std::wstring& text, const std::wstring& caption) override;
  void DismissBoxes() override { inner_.DismissBoxes(); }
  void PostClose() override { inner_.PostClose(); }
  void EndDialog(int result) override { inner_.EndDialog(result); }
  void Post(std::function<void()> task) override { inner_.Post(std::move(task)); }
  void WaitDispatching(const std::function<bool()>& done) override { inner_.WaitDispatching(done); }

  // ---- what was seen; any thread ----
  std::uint64_t Count() const { return count_.load(); }
  bool DevicePresent() const { return devicePresent_.load(); }
  // Sequence of the last load report shown, -1 before the first.
  std::int64_t LastSeq() const { return lastSeq_.load(); }
  std::vector<std::wstring> Boxes() const;
  // Hands over the shown reports recorded since the last call.
  std::vector<Shown> TakeShown();

private:
  Window& inner_;
  std::atomic<std::uint8_t> loadLength_{8};
  std::atomic<bool> recordShown_{false};
  std::atomic<std::uint64_t> count_{0};
  std::atomic<bool> devicePresent_{false};
  std::atomic<std::int64_t> lastSeq_{-1};
  mutable std::mutex mutex_;
  std::vector<std::wstring> boxes_;
  std::vector<Shown> shown_;
};

}  // namespace tarvik::bench
