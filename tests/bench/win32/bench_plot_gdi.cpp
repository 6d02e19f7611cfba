// The signal plot at a million points under Wine: a redraw at 1,600 pixels
// wide by the model alone and by the GDI painter into a memory DC (a DIB
// section), interleaved, the whole series shown and a tenth of it; and the
// PNG export of the picture.
//
//   bench_plot_gdi.exe [POINTS] [ROUNDS] [FILE.png]   (1,000,000 and 30 by default;
//                                                      FILE.png: the last picture)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "PlotBench.h"
#include "platform/win32/Win32PlotPainter.h"

// Sets up one memory DC and one model, then times three peers for each shown range: a reduction
// that visits every point, the model's layout alone, and layout plus painting. The gap between the
// last two is the cost of GDI.
int wmain(int argc, wchar_t** argv) {
  using namespace tarvik;
  const std::size_t points = argc > 1 ? std::wcstoul(argv[1], nullptr, 10) : 1'000'000;
  const int rounds = argc > 2 ? _wtoi(argv[2]) : 30;
  constexpr int kWidth = 1600;
  constexpr int kHeight = 600;

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = kWidth;
  // A negative height makes the DIB top-down, so row 0 is the top of the picture.
  info.bmiHeader.biHeight = -kHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HDC screen = GetDC(nullptr);
  const HDC memory = CreateCompatibleDC(screen);
  const HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (memory == nullptr || bitmap == nullptr) {
    std::printf("no memory DC\n");
    return 1;
  }
  // A new memory DC holds only a 1 x 1 monochrome bitmap; without this selection nothing would be
  // painted into the DIB section.
  SelectObject(memory, bitmap);
  const auto font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  // Measured with the DC and font that also paint, so the layout reserves the room the text really
  // takes.
  const plot::TextMetrics measure = win32::PlotMetrics(memory, font);
  const RECT area{0, 0, kWidth, kHeight};

  auto bench = bench::MakePlotBench(points);
  plot::PlotModel& model = bench->model;
  const plot::Series& series = model.SeriesAt(0);
  std::printf(
      "%zu points of one signal (fed from the store in %.1f ms), %d x %d pixels, %d rounds\n",
      series.Size(), bench->feedMs, kWidth, kHeight, rounds);
  std::vector<plot::MinMax> naive;
  for (const double share : {1.0, 0.1}) {
    // Centres the shown range: with a last time of 1000 and a share of 0.1, start is 450 and the
    // range runs to 550; a share of 1 gives 0 to 1000.
    const double end = series.At(series.Size() - 1).t;
    const double start = end * (1 - share) / 2;
    model.SetShownTime(start, start + end * share);
    std::printf("shown: %.0f %% of the series\n", share * 100);
    std::vector<bench::Timing> peers;
    peers.push_back(
        {"naive reduction (every point looked at)",
         [&] { bench::NaiveReduce(series, model.ShownStart(), model.ShownEnd(), kWidth, naive); },
         {}});
    peers.push_back(
        {"model: reduction and layout", [&] { (void)model.LayOut(kWidth, kHeight, measure); }, {}});
    peers.push_back({"model and GDI painter into a memory DC",
                     [&] {
                       const plot::PlotLayout layout = model.LayOut(kWidth, kHeight, measure);
                       win32::PaintPlot(memory, layout, area, font);
                       // GDI may batch calls; flushing inside the timed work counts the drawing in
                       // this round, not a later one.
                       GdiFlush();
                     },
                     {}});
    bench::RunInterleaved(peers, rounds);
  }
  std::vector<bench::Timing> png;
  std::size_t bytes = 0;
  png.push_back(
      {"PNG export of the picture (GDI, then plot/Png.h)",
       [&] {
         // The model still shows the middle tenth, left by the last pass of the loop above, so
         // that is the picture exported.
         bytes =
             win32::PlotPng(model.LayOut(kWidth, kHeight, measure), kWidth, kHeight, font).size();
       },
       {}});
  bench::RunInterleaved(png, 5);
  std::printf("  (%zu bytes)\n", bytes);
  if (argc > 3) {
    // Encoded afresh, outside the timing; binary mode keeps newline bytes in the PNG from being
    // expanded.
    std::ofstream(argv[3], std::ios::binary)
        << win32::PlotPng(model.LayOut(kWidth, kHeight, measure), kWidth, kHeight, font);
  }
  // The DC goes first, because a bitmap cannot be deleted while selected into one.
  DeleteDC(memory);
  DeleteObject(bitmap);
  return 0;
}
