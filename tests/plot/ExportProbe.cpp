// Writes the two exports for check_exports.py to read with Python alone:
//   plot_export_probe DIR -> DIR/plot.csv (Engine.Speed, Engine.Temp,
//   Body.Speed of 300 frames) and DIR/plot.png (97 x 31 pixels, red x * 2,
//   green y * 8, blue x + y).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "plot/PlotModel.h"
#include "plot/Png.h"
#include "tests/plot/PlotFixture.h"

namespace {

// A path that cannot be opened leaves the stream failed, so the output does nothing and the result
// is false.
bool Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarvik;
  // Exit code 2 marks wrong usage, apart from 1 for a failed write.
  if (argc != 2) {
    std::fprintf(stderr, "usage: plot_export_probe DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const auto database = plot::test::MakeDatabase();
  trace::TraceStore store(trace::TraceStore::kMinCapacity);
  // Engine frames come 20 ms apart, from 0 to 5.98 s. Speed ends at raw 897, or 448.5 rpm, and
  // Temp cycles from -25 to 24. Each third frame is followed 7 us later by one of Body, so no two
  // records share a time.
  for (int i = 0; i < 300; ++i) {
    store.Append(plot::test::Engine(i * 20'000LL, static_cast<std::uint16_t>(i * 3),
                                    static_cast<std::int8_t>(i % 50 - 25)));
    if (i % 3 == 0) {
      store.Append(plot::test::Body(i * 20'000LL + 7, static_cast<std::uint8_t>(i)));
    }
  }
  plot::PlotModel model;
  model.SetDatabase(database.get(), 1);
  model.Add({"Engine", "Speed"});
  model.Add({"Engine", "Temp"});
  model.Add({"Body", "Speed"});
  model.Update(store);
  model.SetShownTime(0, 10);

  constexpr int kWidth = 97;
  constexpr int kHeight = 31;
  std::vector<std::uint8_t> rgb;
  // The largest values are 192, 240 and 126, so no cast to a byte wraps. Rows follow each other
  // without padding, which makes the stride 97 * 3 = 291 bytes.
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      rgb.push_back(static_cast<std::uint8_t>(x * 2));
      rgb.push_back(static_cast<std::uint8_t>(y * 8));
      rgb.push_back(static_cast<std::uint8_t>(x + y));
    }
  }
  const bool ok =
      Write(dir + "/plot.csv", model.Csv()) &&
      Write(dir + "/plot.png", plot::EncodePng(kWidth, kHeight, rgb.data(), std::size_t{kWidth} * 3,
                                               plot::PixelLayout::Rgb));
  return ok ? 0 : 1;
}
