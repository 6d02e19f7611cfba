// Signals: loading a database and decoding frames, on one core (the script
// pins it). Writes the database and the frames it uses so python3-canmatrix
// and tarvik-cli decode run on the very same ones:
//
//   tarvik_bench_signals --write-db DB --write-frames LOG [--frames N]
//   -> "load: 812345 bytes, 3000 signals: best 6.1 ms, median 6.4 ms"
//      "decode: 1000000 frames, 8000000 signals: 123 M signals/s"
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "signals/Codec.h"
#include "signals/DbcReader.h"

using namespace tarvik::signals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMessages = 375;  // eight signals each: 3,000
constexpr int kSignalsPerMessage = 8;

// The fold appends the parts left to right straight into the text, without a temporary string for
// each joined piece.
template <typename... Parts>
void Add(std::string& text, const Parts&... parts) {
  ((text += parts), ...);
}

// A database as real files have them: mixed byte orders and scales, a value
// table on every third signal, a comment and a start value on every signal,
// one message in eight multiplexed, one in four a J1939 group.
std::string MakeDatabase() {
  std::string t =
      "VERSION \"bench\"\n\nNS_ :\n\tCM_\n\tBA_DEF_\n\tBA_\n\tVAL_\n\nBS_:\n\nBU_: Ecu Gateway "
      "Dash\n\n";
  // The seed is fixed and the standard defines this generator's sequence, so every run builds the
  // same text.
  std::mt19937 rng(22);
  for (int m = 0; m < kMessages; ++m) {
    const bool j1939 = m % 4 == 1;
    // Bit 31 marks a 29-bit identifier in a DBC file. For m = 1 this gives 0x98F001FE: group F001
    // with source address FE. The two later passes repeat the expression and have to stay in step
    // with it, or their comments and attributes would name messages that do not exist.
    const std::uint32_t id =
        j1939 ? (0x98000000U | (0xF000U + static_cast<std::uint32_t>(m)) << 8 | 0xFE)
              : static_cast<std::uint32_t>(0x100 + m);
    t += "BO_ " + std::to_string(id) + " Message" + std::to_string(m) + ": 8 Ecu\n";
    // Remainder 3 of 8 is never remainder 1 of 4, so no J1939 message is multiplexed.
    const bool mux = m % 8 == 3;
    for (int s = 0; s < kSignalsPerMessage; ++s) {
      const bool big = (m + s) % 2 == 1;
      // Either way signal s fills byte s: a big-endian signal is placed by its most significant
      // bit, a little-endian one by its least. For s = 1 that is 15 or 8.
      const int start = big ? s * 8 + 7 : s * 8;
      std::string muxWord;
      if (mux) {
        // Signal 0 is the multiplexor; odd signals belong to group 1 and the other even ones to
        // group 0.
        muxWord = s == 0 ? " M" : " m" + std::to_string(s % 2);
      }
      t += " SG_ Signal" + std::to_string(m) + "_" + std::to_string(s) + muxWord + " : " +
           std::to_string(start) + "|8@" + (big ? "0" : "1") + (s % 3 == 2 ? "-" : "+") + " (" +
           (s % 2 ? "0.5" : "0.1") + "," + std::to_string(static_cast<int>(rng() % 50)) +
           ") [0|0] \"unit\" Gateway,Dash\n";
    }
    t += "\n";
  }
  for (int m = 0; m < kMessages; ++m) {
    const bool j1939 = m % 4 == 1;
    const std::uint32_t id =
        j1939 ? (0x98000000U | (0xF000U + static_cast<std::uint32_t>(m)) << 8 | 0xFE)
              : static_cast<std::uint32_t>(0x100 + m);
    const std::string ids = std::to_string(id);
    t += "CM_ BO_ " + ids + " \"Message " + std::to_string(m) +
         ": status of a unit, sent every 100 ms while the ignition is on.\";\n";
    for (int s = 0; s < kSignalsPerMessage; ++s) {
      const std::string name = "Signal" + std::to_string(m) + "_" + std::to_string(s);
      Add(t, "CM_ SG_ ", ids, " ", name,
          " \"What this signal measures, where it comes from, and how often it changes.\";\n");
    }
  }
  // The definitions come before the BA_ lines that use them. Enum values are written as an index
  // counted from 0, so the 3 given to J1939 messages below means "J1939PG"; the others keep the
  // default.
  t += "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 10000;\nBA_DEF_ SG_ \"GenSigStartValue\" FLOAT 0 "
       "1000;\nBA_DEF_ BO_ \"VFrameFormat\" ENUM \"StandardCAN\",\"ExtendedCAN\",\"reserved\","
       "\"J1939PG\";\nBA_DEF_DEF_ \"GenMsgCycleTime\" 0;\nBA_DEF_DEF_ \"GenSigStartValue\" 0;\n"
       "BA_DEF_DEF_ \"VFrameFormat\" \"StandardCAN\";\n";
  for (int m = 0; m < kMessages; ++m) {
    const bool j1939 = m % 4 == 1;
    const std::uint32_t id =
        j1939 ? (0x98000000U | (0xF000U + static_cast<std::uint32_t>(m)) << 8 | 0xFE)
              : static_cast<std::uint32_t>(0x100 + m);
    const std::string ids = std::to_string(id);
    t += "BA_ \"GenMsgCycleTime\" BO_ " + ids + " 100;\n";
    if (j1939) {
      t += "BA_ \"VFrameFormat\" BO_ " + ids + " 3;\n";
    }
    for (int s = 0; s < kSignalsPerMessage; ++s) {
      const std::string name = "Signal" + std::to_string(m) + "_" + std::to_string(s);
      Add(t, "BA_ \"GenSigStartValue\" SG_ ", ids, " ", name, " 1;\n");
      if (s % 3 == 0) {
        Add(t, "VAL_ ", ids, " ", name,
            " 0 \"Off\" 1 \"On\" 2 \"Error\" 3 \"Not available\" 254 \"Reserved\" 255 \"Unknown\" "
            ";\n");
      }
    }
  }
  return t;
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string dbPath;
  std::string framesPath;
  std::size_t frameCount = 1000000;
  // Options are read in pairs. An unknown name is skipped together with its value, and a last
  // option without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--write-db") {
      dbPath = argv[i + 1];
    }
    if (a == "--write-frames") {
      framesPath = argv[i + 1];
    }
    if (a == "--frames") {
      frameCount = std::stoul(argv[i + 1]);
    }
  }
  const std::string text = MakeDatabase();
  if (!dbPath.empty()) {
    // The temporary stream is flushed and closed at the end of this statement. Binary mode keeps
    // the file's bytes equal to the text parsed below.
    std::ofstream(dbPath, std::ios::binary) << text;
  }

  std::vector<double> loads;
  LoadResult loaded;
  for (int i = 0; i < 30; ++i) {
    const auto t0 = Clock::now();
    // The assignment is timed too, so from the second pass on a load includes replacing the
    // previous result.
    loaded = ParseDbc(text);
    loads.push_back(Ms(Clock::now() - t0));
  }
  // A partly read database would make both figures meaningless, so any reported problem ends the
  // run. Checking the last load is enough, as each pass parses the same text.
  if (!loaded.database || !loaded.database->problems.empty()) {
    std::fprintf(stderr, "the bench database did not load cleanly\n");
    return 1;
  }
  const Database& db = *loaded.database;
  std::sort(loads.begin(), loads.end());
  // With 30 sorted loads the median shown is element 15, the upper of the two middle ones.
  std::printf("load: %zu bytes, %zu messages, %zu signals: best %.2f ms, median %.2f ms\n",
              text.size(), db.messages.size(), db.SignalCount(), loads.front(),
              loads[loads.size() / 2]);

  // Frames over every message, J1939 ones from other source addresses.
  struct Frame {
    std::uint32_t id;
    bool extended;
    std::uint8_t data[8];
  };
  std::mt19937 rng(7);
  std::vector<Frame> frames(frameCount);
  for (Frame& f : frames) {
    const Message& m = db.messages[rng() % db.messages.size()];
    // Only the low byte, the source address, is replaced, so an identifier ending in FE may be
    // sent ending in 37. A lookup by exact identifier would miss nearly all of these frames.
    f.id = m.j1939 ? (m.id & ~0xFFU) | (rng() & 0xFF) : m.id;
    f.extended = m.extended;
    for (auto& b : f.data) {
      b = static_cast<std::uint8_t>(rng());
    }
  }
  if (!framesPath.empty()) {
    std::ofstream out(framesPath, std::ios::binary);
    char line[64];
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const Frame& f = frames[i];
      // Frames are stamped one microsecond apart: i = 1500000 gives 1703254801.500000. The digit
      // count tells the identifier kinds apart, eight for 29-bit and three for 11-bit.
      int n = std::snprintf(line, sizeof line,
                            f.extended ? "(%zu.%06zu) can0 %08X#" : "(%zu.%06zu) can0 %03X#",
                            1703254800 + i / 1000000, i % 1000000, f.id);
      for (const std::uint8_t b : f.data) {
        n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "%02X", b);
      }
      // The newline takes the place of the terminating zero, and exactly n bytes are written. A
      // line is about 51 characters, well within the buffer.
      line[n++] = '\n';
      out.write(line, n);
    }
  }

  // One vector serves every frame, with room reserved before the clock starts, so that allocation
  // stays out of the decoding time.
  std::vector<DecodedSignal> out;
  out.reserve(64);
  double best = 0;
  std::size_t signals = 0;
  // Summing the values and printing the sum keeps the compiler from dropping the decoding as
  // unused work. It runs on over all five rounds, while the signal count starts again in each.
  double checksum = 0;
  for (int round = 0; round < 5; ++round) {
    signals = 0;
    const auto t0 = Clock::now();
    for (const Frame& f : frames) {
      // The lookup is inside the timed part, so the rate covers finding the message as well as
      // decoding it.
      const Message* m = db.Find(f.id, f.extended);
      if (m == nullptr) {
        continue;
      }
      signals += Decode(*m, f.data, 8, out);
      for (const DecodedSignal& d : out) {
        checksum += d.value;
      }
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    best = std::max(best, static_cast<double>(signals) / s);
  }
  // The frame rate is the best signal rate scaled by frames per signal: 123 M signals/s at eight
  // signals a frame is about 15.4 M frames/s.
  std::printf(
      "decode: %zu frames, %zu signals a round: best %.1f M signals/s, %.2f M frames/s (checksum "
      "%g)\n",
      frames.size(), signals, best / 1e6,
      best / 1e6 * static_cast<double>(frames.size()) / static_cast<double>(signals), checksum);
  return 0;
}
