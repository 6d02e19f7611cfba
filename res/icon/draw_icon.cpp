// Draws icon 101 and writes it as a Windows .ico file: 48, 32 and 16 pixels,
// each in 16 colours, 256 colours and 32-bit colour with alpha (nine images).
//
//   draw_icon tarvik.ico            writes the icon
//   draw_icon tarvik.ico preview    also writes preview-<size>.ppm files
//
// The picture: three nodes hanging on the two wires of a CAN bus, on a dark
// blue tile. Every size is drawn from the same shapes on a 16 x 16 grid, scaled
// to whole pixels, with 4 x 4 supersampling for the rounded corners.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Rgba {
  double r = 0;
  double g = 0;
  double b = 0;
  double a = 0;
};

struct Colour {
  std::uint8_t r;
  std::uint8_t g;
  std::uint8_t b;
};

constexpr Rgba kTile{0.00, 0.20, 0.50, 1.0};
constexpr Rgba kTileEdge{0.00, 0.08, 0.25, 1.0};
constexpr Rgba kWireHigh{1.00, 0.80, 0.00, 1.0};
constexpr Rgba kWireLow{0.20, 0.85, 0.20, 1.0};
constexpr Rgba kNode{0.96, 0.96, 0.96, 1.0};
constexpr Rgba kNodeEdge{0.05, 0.05, 0.05, 1.0};

bool InRoundedRect(double x, double y, double x0, double y0, double x1, double y1, double radius) {
  const double cx = std::clamp(x, x0 + radius, x1 - radius);
  const double cy = std::clamp(y, y0 + radius, y1 - radius);
  const double dx = x - cx;
  const double dy = y - cy;
  return x >= x0 && x < x1 && y >= y0 && y < y1 && dx * dx + dy * dy <= radius * radius;
}

bool InRect(double x, double y, double x0, double y0, double x1, double y1) {
  return x >= x0 && x < x1 && y >= y0 && y < y1;
}

// The colour at a point given in units of a 16 x 16 grid (y downward). The
// shapes lie on whole grid units, so scaled by 1, 2 or 3 they stay on whole
// pixels; `px` is one pixel in grid units (1, 1/2, 1/3), used for the
// outlines, which stay one pixel wide at every size.
Rgba Sample(double x, double y, double px) {
  struct Node {
    double left;
    double stubLeft;
    bool toLow;  // nodes tap alternately the high and the low wire
  };
  const std::array<Node, 3> nodes{{{1, 2, true}, {6, 7, false}, {11, 12, true}}};
  constexpr double kNodeTop = 2;
  constexpr double kNodeBottom = 7;
  constexpr double kHighY = 10;
  constexpr double kLowY = 13;

  Rgba colour{};
  if (InRoundedRect(x, y, 0, 0, 16, 16, 3)) {
    colour = InRoundedRect(x, y, px, px, 16 - px, 16 - px, 3 - px) ? kTile : kTileEdge;
  }
  for (const Node& n : nodes) {
    const double end = n.toLow ? kLowY + 1 : kHighY + 1;
    if (InRect(x, y, n.stubLeft, kNodeBottom, n.stubLeft + 2, end)) {
      colour = n.toLow ? kWireLow : kWireHigh;
    }
  }
  if (InRect(x, y, 1, kHighY, 15, kHighY + 1)) {
    colour = kWireHigh;
  }
  if (InRect(x, y, 1, kLowY, 15, kLowY + 1)) {
    colour = kWireLow;
  }
  for (const Node& n : nodes) {
    if (InRect(x, y, n.left, kNodeTop, n.left + 4, kNodeBottom)) {
      const bool inner =
          InRect(x, y, n.left + px, kNodeTop + px, n.left + 4 - px, kNodeBottom - px);
      colour = inner ? kNode : kNodeEdge;
    }
  }
  return colour;
}

std::vector<Rgba> Draw(int size) {
  constexpr int kSuper = 4;
  const double px = 16.0 / size;
  std::vector<Rgba> image(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
  for (int py = 0; py < size; ++py) {
    for (int pxIndex = 0; pxIndex < size; ++pxIndex) {
      Rgba sum{};
      for (int sy = 0; sy < kSuper; ++sy) {
        for (int sx = 0; sx < kSuper; ++sx) {
          const double x = (pxIndex + (sx + 0.5) / kSuper) * px;
          const double y = (py + (sy + 0.5) / kSuper) * px;
          const Rgba s = Sample(x, y, px);
          sum.r += s.r * s.a;
          sum.g += s.g * s.a;
          sum.b += s.b * s.a;
          sum.a += s.a;
        }
      }
      Rgba& out = image[static_cast<std::size_t>(py * size + pxIndex)];
      if (sum.a > 0) {
        out = Rgba{sum.r / sum.a, sum.g / sum.a, sum.b / sum.a, sum.a / (kSuper * kSuper)};
      }
    }
  }
  return image;
}

std::uint8_t ToByte(double v) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

// The 16 colours of the standard Windows palette.
std::vector<Colour> Palette16() {
  return {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
          {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
          {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
          {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
}

// A 6 x 6 x 6 colour cube, then a grey ramp, then black up to 256 entries.
std::vector<Colour> Palette256() {
  std::vector<Colour> palette;
  for (int r = 0; r < 6; ++r) {
    for (int g = 0; g < 6; ++g) {
      for (int b = 0; b < 6; ++b) {
        palette.push_back({static_cast<std::uint8_t>(r * 51), static_cast<std::uint8_t>(g * 51),
                           static_cast<std::uint8_t>(b * 51)});
      }
    }
  }
  for (int i = 1; i <= 24; ++i) {
    const auto v = static_cast<std::uint8_t>(i * 10);
    palette.push_back({v, v, v});
  }
  palette.resize(256, Colour{0, 0, 0});
  return palette;
}

std::size_t Nearest(const std::vector<Colour>& palette, const Rgba& c) {
  std::size_t best = 0;
  int bestDistance = 1 << 30;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const int dr = int{palette[i].r} - int{ToByte(c.r)};
    const int dg = int{palette[i].g} - int{ToByte(c.g)};
    const int db = int{palette[i].b} - int{ToByte(c.b)};
    const int d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

void Put16(std::vector<std::uint8_t>& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFFU));
  out.push_back(static_cast<std::uint8_t>((v >> 8U) & 0xFFU));
}

void Put32(std::vector<std::uint8_t>& out, unsigned v) {
  Put16(out, v & 0xFFFFU);
  Put16(out, (v >> 16U) & 0xFFFFU);
}

// One image of the icon: BITMAPINFOHEADER (double height: colour rows, then
// the AND mask), palette, colour rows bottom-up, mask rows bottom-up.
std::vector<std::uint8_t> EncodeImage(const std::vector<Rgba>& image, int size, int bits) {
  const auto n = static_cast<unsigned>(size);
  const unsigned colourStride = ((n * static_cast<unsigned>(bits) + 31U) / 32U) * 4U;
  const unsigned maskStride = ((n + 31U) / 32U) * 4U;
  std::vector<Colour> palette;
  if (bits == 4) {
    palette = Palette16();
  } else if (bits == 8) {
    palette = Palette256();
  }

  std::vector<std::uint8_t> out;
  Put32(out, 40);
  Put32(out, n);
  Put32(out, 2 * n);
  Put16(out, 1);
  Put16(out, static_cast<unsigned>(bits));
  Put32(out, 0);
  Put32(out, (colourStride + maskStride) * n);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  for (const Colour& c : palette) {
    out.push_back(c.b);
    out.push_back(c.g);
    out.push_back(c.r);
    out.push_back(0);
  }

  for (int row = size - 1; row >= 0; --row) {
    std::vector<std::uint8_t> line(colourStride, 0);
    for (int x = 0; x < size; ++x) {
      const Rgba& c = image[static_cast<std::size_t>(row * size + x)];
      const auto ux = static_cast<std::size_t>(x);
      if (bits == 32) {
        line[ux * 4] = ToByte(c.b);
        line[ux * 4 + 1] = ToByte(c.g);
        line[ux * 4 + 2] = ToByte(c.r);
        line[ux * 4 + 3] = ToByte(c.a);
        continue;
      }
      // Palette images have no alpha: a pixel is either drawn or masked out.
      const std::size_t index = c.a >= 0.5 ? Nearest(palette, c) : 0;
      if (bits == 8) {
        line[ux] = static_cast<std::uint8_t>(index);
      } else {
        const unsigned shift = (ux % 2 == 0) ? 4U : 0U;
        line[ux / 2] = static_cast<std::uint8_t>(line[ux / 2] | (index << shift));
      }
    }
    out.insert(out.end(), line.begin(), line.end());
  }
  for (int row = size - 1; row >= 0; --row) {
    std::vector<std::uint8_t> line(maskStride, 0);
    for (int x = 0; x < size; ++x) {
      const double alpha = image[static_cast<std::size_t>(row * size + x)].a;
      const bool transparent = bits == 32 ? alpha <= 0.0 : alpha < 0.5;
      if (transparent) {
        const auto ux = static_cast<unsigned>(x);
        line[ux / 8] = static_cast<std::uint8_t>(line[ux / 8] | (0x80U >> (ux % 8)));
      }
    }
    out.insert(out.end(), line.begin(), line.end());
  }
  return out;
}

bool WritePreview(const std::vector<Rgba>& image, int size) {
  const std::string name = "preview-" + std::to_string(size) + ".ppm";
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (f == nullptr) {
    return false;
  }
  std::fprintf(f, "P6\n%d %d\n255\n", size, size);
  for (const Rgba& c : image) {
    // Shown over white, as an explorer window would.
    const std::array<std::uint8_t, 3> rgb{ToByte(c.r * c.a + (1 - c.a)),
                                          ToByte(c.g * c.a + (1 - c.a)),
                                          ToByte(c.b * c.a + (1 - c.a))};
    std::fwrite(rgb.data(), 1, rgb.size(), f);
  }
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: draw_icon OUTPUT.ico [preview]\n");
    return 2;
  }
  const bool preview = argc > 2 && std::string(argv[2]) == "preview";
  const std::array<int, 3> sizes{48, 32, 16};
  const std::array<int, 3> depths{32, 8, 4};

  std::vector<std::vector<std::uint8_t>> images;
  std::vector<std::array<int, 2>> entries;
  for (const int size : sizes) {
    const std::vector<Rgba> image = Draw(size);
    if (preview && !WritePreview(image, size)) {
      std::fprintf(stderr, "draw_icon: cannot write the preview\n");
      return 1;
    }
    for (const int bits : depths) {
      images.push_back(EncodeImage(image, size, bits));
      entries.push_back({size, bits});
    }
  }

  std::vector<std::uint8_t> file;
  Put16(file, 0);
  Put16(file, 1);
  Put16(file, static_cast<unsigned>(images.size()));
  unsigned offset = 6U + 16U * static_cast<unsigned>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const auto size = static_cast<std::uint8_t>(entries[i][0]);
    const int bits = entries[i][1];
    file.push_back(size);
    file.push_back(size);
    file.push_back(bits == 4 ? 16 : 0);
    file.push_back(0);
    Put16(file, 1);
    Put16(file, static_cast<unsigned>(bits));
    Put32(file, static_cast<unsigned>(images[i].size()));
    Put32(file, offset);
    offset += static_cast<unsigned>(images[i].size());
  }
  for (const auto& image : images) {
    file.insert(file.end(), image.begin(), image.end());
  }

  std::FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr || std::fwrite(file.data(), 1, file.size(), f) != file.size() ||
      std::fclose(f) != 0) {
    std::fprintf(stderr, "draw_icon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
