// The signal plot at a million points: a redraw at 1,600 pixels wide by the
// model alone (reduction and layout) and by the Qt painter into a QImage
// offscreen, beside the naive reduction that looks at every point, all
// interleaved; whole series shown, and a tenth of it.
//
//   tarvik_bench_plot [POINTS] [ROUNDS]        (1,000,000 and 30 by default)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PlotBench.h"

#ifdef TARVIK_BENCH_WITH_QT
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include "platform/qt/PlotPainter.h"
#endif

int main(int argc, char** argv) {
  using namespace tarvik;
  const std::size_t points = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1'000'000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 30;
  constexpr int kWidth = 1600;
  constexpr int kHeight = 600;
#ifdef TARVIK_BENCH_WITH_QT
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QWidget fonts;  // the application's font, as the canvas has it
  const QFontMetrics metrics(fonts.font());
  const plot::TextMetrics measure = qt::PlotMetrics(metrics);
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
#else
  const plot::TextMetrics measure{
      [](std::string_view text) { return static_cast<int>(text.size()) * 7; }, 14};
#endif
  auto bench = bench::MakePlotBench(points);
  plot::PlotModel& model = bench->model;
  const plot::Series& series = model.SeriesAt(0);
  std::printf(
      "%zu points of one signal (fed from the store in %.1f ms), %d x %d pixels, %d rounds\n",
      series.Size(), bench->feedMs, kWidth, kHeight, rounds);
  std::vector<plot::MinMax> naive;
  std::size_t lineLength = 0;
  for (const double share : {1.0, 0.1}) {
    const double end = series.At(series.Size() - 1).t;
    const double start = end * (1 - share) / 2;
    model.SetShownTime(start, start + end * share);
    std::printf("shown: %.0f %% of the series (%zu points)\n", share * 100,
                series.UpperBound(start + end * share) - series.LowerBound(start));
    std::vector<bench::Timing> peers;
    peers.push_back(
        {"naive reduction (every point looked at)",
         [&] { bench::NaiveReduce(series, model.ShownStart(), model.ShownEnd(), kWidth, naive); },
         {}});
    peers.push_back(
        {"model: reduction and layout",
         [&] { lineLength = model.LayOut(kWidth, kHeight, measure).series[0].line.size(); },
         {}});
#ifdef TARVIK_BENCH_WITH_QT
    peers.push_back({"model and Qt painter into a QImage",
                     [&] {
                       const plot::PlotLayout layout = model.LayOut(kWidth, kHeight, measure);
                       QPainter painter(&image);
                       qt::PaintPlot(painter, layout, fonts.palette(), image.rect());
                     },
                     {}});
#endif
    bench::RunInterleaved(peers, rounds);
    std::printf("  (%zu points in the line drawn)\n", lineLength);
  }
  return 0;
}
