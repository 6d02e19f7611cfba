// Memory of a loaded CAN database: the heap it holds once loaded and the most
// the reader held at once, counted by this program's own operator new, for
// a hostile file of about 100 MB (as many small messages of one signal each
// as fit) and for the 800 KB database of bench_signals:
//
//   tarvik_bench_signals_memory [--bytes N] [--write FILE]
//   -> "hostile: 100000045 bytes, 1362963 messages, 1362963 signals, 0 problems:
//       held 819.5 MB (601 bytes a message), peak 1256.5 MB while reading (the
//       text's 100.0 MB besides), load 1.856 s; process resident 933 MB, peak
//       1200 MB"
//
// The file's text itself (read by the caller) is counted in neither; the
// process's resident sizes (from /proc) include it. "peak" counts a vector's
// whole capacity, even the part never touched.
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <utility>

#include "signals/Database.h"
#include "signals/DbcReader.h"

namespace {

std::atomic<std::size_t> gLive{0};
std::atomic<std::size_t> gPeak{0};

void* Take(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  const std::size_t now = gLive.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = gPeak.load();
  while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void Give(void* p) {
  if (p != nullptr) {
    gLive.fetch_sub(malloc_usable_size(p));
    std::free(p);
  }
}

}  // namespace

void* operator new(std::size_t size) {
  return Take(size);
}
void* operator new[](std::size_t size) {
  return Take(size);
}
void operator delete(void* p) noexcept {
  Give(p);
}
void operator delete[](void* p) noexcept {
  Give(p);
}
void operator delete(void* p, std::size_t /*size*/) noexcept {
  Give(p);
}
void operator delete[](void* p, std::size_t /*size*/) noexcept {
  Give(p);
}

namespace {

using namespace tarvik::signals;

// This process's resident size and its peak so far, in MB, from /proc.
std::pair<double, double> Resident() {
  std::ifstream status("/proc/self/status");
  double now = 0;
  double peak = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      now = std::strtod(line.c_str() + 6, nullptr) / 1000.0;
    } else if (line.rfind("VmHWM:", 0) == 0) {
      peak = std::strtod(line.c_str() + 6, nullptr) / 1000.0;
    }
  }
  return {now, peak};
}

// Messages of one 8-bit signal each, 29-bit identifiers counting up, until
// the text holds `bytes`.
std::string HostileText(std::size_t bytes) {
  std::string t = "VERSION \"\"\n\nNS_ :\n\nBS_:\n\nBU_: Ecu Dash\n\n";
  for (std::uint32_t n = 0; t.size() < bytes; ++n) {
    const std::string number = std::to_string(n);
    t += "BO_ " + std::to_string(n | 0x80000000U) + " M" + number + ": 8 Ecu\n SG_ S" + number +
         " : 0|8@1+ (1,0) [0|0] \"\" Dash\n\n";
  }
  return t;
}

// As bench_signals writes it: 375 messages of eight signals, comments,
// start values and value tables (a smaller copy of its generator).
std::string BenchText() {
  std::string t = "VERSION \"bench\"\n\nNS_ :\n\nBS_:\n\nBU_: Ecu Gateway Dash\n\n";
  std::string tail;
  for (int m = 0; m < 375; ++m) {
    const std::string id = std::to_string(0x100 + m);
    t += "BO_ " + id + " Message" + std::to_string(m) + ": 8 Ecu\n";
    tail += "CM_ BO_ " + id + " \"The message " + std::to_string(m) + " of the bench.\";\n";
    for (int s = 0; s < 8; ++s) {
      const std::string name = "Signal" + std::to_string(m) + "_" + std::to_string(s);
      t += " SG_ " + name + " : " + std::to_string(s * 8) +
           "|8@1+ (0.1,0) [0|25.5] \"unit\" Gateway,Dash\n";
      tail += "CM_ SG_ " + id + " " + name + " \"Signal " + name + " of the bench.\";\n";
      tail += "BA_ \"GenSigStartValue\" SG_ " + id + " " + name + " 3;\n";
      if (s % 3 == 0) {
        tail += "VAL_ " + id + " " + name + " 0 \"Off\" 1 \"On\" 2 \"Error\" 3 \"Unknown\";\n";
      }
    }
    t += "\n";
  }
  return t + "BA_DEF_ SG_ \"GenSigStartValue\" INT 0 255;\n" + tail;
}

void Measure(const char* label, const std::string& text) {
  const std::size_t before = gLive.load();
  gPeak.store(before);
  const auto start = std::chrono::steady_clock::now();
  LoadResult loaded = ParseDbc(text);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!loaded.database) {
    std::printf("%s: %s\n", label, loaded.error.c_str());
    return;
  }
  const std::size_t held = gLive.load() - before;
  const std::size_t peak = gPeak.load() - before;
  const std::size_t messages = loaded.database->messages.size();
  const auto [resident, residentPeak] = Resident();
  std::printf(
      "%s: %zu bytes, %zu messages, %zu signals, %zu problems: held %.1f MB (%zu bytes a "
      "message), peak %.1f MB while reading (the text's %.1f MB besides), load %.3f s; "
      "process resident %.0f MB, peak %.0f MB\n",
      label, text.size(), messages, loaded.database->SignalCount(),
      loaded.database->problems.size(), static_cast<double>(held) / 1e6,
      messages == 0 ? 0 : held / messages, static_cast<double>(peak) / 1e6,
      static_cast<double>(text.size()) / 1e6, seconds, resident, residentPeak);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t bytes = 100'000'000;
  const char* write = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--bytes") {
      bytes = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (option == "--write") {
      write = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: tarvik_bench_signals_memory [--bytes N] [--write FILE]\n");
      return 2;
    }
  }
  Measure("bench database", BenchText());
  const std::string hostile = HostileText(bytes);
  if (write != nullptr) {
    std::ofstream(write, std::ios::binary) << hostile;
  }
  Measure("hostile", hostile);
  return 0;
}
