// The codec on the command line, for the checks against other decoders:
//
//   signals_probe decode DB.dbc < frames    one "ID#DATA" a line (eight hex
//       digits: 29-bit) -> {"id": 291, "extended": false, "message": ...}
//   signals_probe encode DB.dbc MESSAGE NAME=VALUE...  -> the data in hex
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "signals/Codec.h"
#include "signals/DbcReader.h"
#include "signals/DecodedText.h"

using namespace tarvik::signals;

namespace {

// Takes either case and gives 0 to 15, or -1 for a character that is no hex digit.
int Hex(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Writes one JSON object for each line that holds a '#', in input order; other lines give no
// output.
int DecodeLines(const Database& db) {
  std::string line;
  std::vector<DecodedSignal> decoded;
  while (std::getline(std::cin, line)) {
    const auto hash = line.find('#');
    if (hash == std::string::npos) {
      continue;
    }
    const std::uint32_t id =
        static_cast<std::uint32_t>(std::stoul(line.substr(0, hash), nullptr, 16));
    // The number of digits decides, not the value: "123#" is an 11-bit identifier, "00000123#" the
    // same number as a 29-bit one.
    const bool extended = hash > 3;
    std::vector<std::uint8_t> data;
    // Takes whole pairs only, so a single character left at the end is not read. For "1FE#0102" i
    // is 4 and then 6, giving 01 and 02.
    for (std::size_t i = hash + 1; i + 1 < line.size(); i += 2) {
      data.push_back(static_cast<std::uint8_t>(Hex(line[i]) * 16 + Hex(line[i + 1])));
    }
    const Message* m = db.Find(id, extended);
    // The vector is reused, so without this a frame of no known message would carry the signals of
    // the one before.
    decoded.clear();
    if (m != nullptr) {
      Decode(*m, data.data(), data.size(), decoded);
    }
    std::string out = "{\"id\": " + std::to_string(id) +
                      ", \"extended\": " + (extended ? "true" : "false") + ", ";
    // Continues the object opened above, with a null message when the identifier is not in the
    // database.
    AppendDecodedJson(out, m, decoded);
    out += "}\n";
    std::fputs(out.c_str(), stdout);
  }
  return 0;
}

}  // namespace

// Exits with 2 when the arguments are wrong, and with 1 when the file, the message or the encoding
// fails.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: signals_probe decode DB | encode DB MESSAGE NAME=VALUE...\n", stderr);
    return 2;
  }
  const LoadResult loaded = LoadDbcFile(argv[2]);
  if (!loaded.database) {
    std::fprintf(stderr, "%s\n", loaded.error.c_str());
    return 1;
  }
  // Refers into loaded, which has to live as long as db and the message found in it.
  const Database& db = *loaded.database;
  const std::string command = argv[1];
  if (command == "decode") {
    return DecodeLines(db);
  }
  // Encoding needs a message name, but the list of values may be empty.
  if (command != "encode" || argc < 4) {
    return 2;
  }
  const Message* m = db.FindByName(argv[3]);
  if (m == nullptr) {
    std::fprintf(stderr, "no message %s\n", argv[3]);
    return 1;
  }
  std::vector<SignalValue> values;
  for (int i = 4; i < argc; ++i) {
    SignalValue v;
    if (!ParseSignalValue(argv[i], v)) {
      return 2;
    }
    values.push_back(std::move(v));
  }
  const EncodeResult r = Encode(*m, values);
  if (!r.Ok()) {
    std::fprintf(stderr, "%s\n", r.error.c_str());
    return 1;
  }
  // Two digits for each byte, so 5 is printed as 05 and the bytes stay apart.
  for (const std::uint8_t b : r.data) {
    std::printf("%02X", b);
  }
  std::printf("\n");
  return 0;
}
