// Selecting and copying a full trace in the Linux trace window: a store of N
// records (a million by default), the window offscreen. Each run times Ctrl+A
// and Copy (from the key to the text on the clipboard) and prints them with
// the size of the text; run builds side by side to compare them.
//
//   bench_copy_qt [ROWS] [RUNS]
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/Clock.h"
#include "link/LinkState.h"
#include "platform/qt/QtDialog.h"
#include "platform/qt/QtTraceHost.h"
#include "platform/qt/TraceTable.h"
#include "platform/qt/TraceWindow.h"
#include "sim/Simulator.h"
#include "trace/TraceRecord.h"
#include "ui/TraceController.h"

namespace {

template <typename Work>
void Timed(const char* what, Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-8s %8.0f ms\n", what, ms);
}

void Press(QWidget* target, int key, Qt::KeyboardModifiers modifiers) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers);
  QApplication::sendEvent(target, &release);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication application(argc, argv);
  const std::size_t rows = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1'000'000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  tarvik::sim::SimDriver sim;
  tarvik::LinkState link;
  tarvik::TraceController trace(sim, link, tarvik::SystemClock());
  trace.Settings().capacity = rows;
  tarvik::qt::QtDialog main;
  tarvik::qt::QtTraceHost host(main);
  host.SetController(&trace);
  trace.SetHost(&host);
  tarvik::trace::TraceRecord record;
  record.hostTimeUs = tarvik::SystemClock().WallTimeUs();
  record.length = 8;
  record.present = 8;
  for (std::size_t i = 0; i < rows; ++i) {
    record.id = static_cast<std::uint32_t>(0x100 + i % 64);
    record.data[0] = static_cast<std::uint8_t>(i);
    record.hostTimeUs += 100;
    trace.Store().Append(record);
  }
  host.ShowTraceWindow();
  tarvik::qt::TraceWindow* window = host.Window();
  window->Poll();
  QApplication::processEvents();
  tarvik::qt::TraceTable* table = window->Chronological();
  std::printf("rows %zu\n", table->RowCount());
  for (int run = 0; run < runs; ++run) {
    Timed("Ctrl+A", [&] { Press(table, Qt::Key_A, Qt::ControlModifier); });
    Timed("Copy", [&] { Press(table, Qt::Key_C, Qt::ControlModifier); });
    std::printf("  %lld characters on the clipboard\n",
                static_cast<long long>(QGuiApplication::clipboard()->text().size()));
    std::fflush(stdout);
  }
  trace.SetHost(nullptr);
  return 0;
}
