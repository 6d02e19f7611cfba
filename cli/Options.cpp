#include "cli/Options.h"

#include "can/Frame.h"
#include "trace/FileSink.h"
#include "trace/Replayer.h"
#include "trace/TraceFormats.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace tarvik::cli {
namespace {

struct CommandName {
  std::string_view name;
  Command command;
  std::string_view summary;  // the overview's one line
  std::string_view help;
};

constexpr std::string_view kCommonHelp =
    "Adapter options:\n"
    "  --simulate              the simulated adapter and bus instead of a real adapter\n"
    "  --device SERIAL         the adapter with this serial number (default: the first)\n"
    "  --bitrate KBIT          10, 20, 33.3, 50, 83.3, 100 (default), 125, 250, 500, 800, 1000\n"
    "  --listen-only           do not acknowledge or send on the bus\n"
    "  --transceiver MODE      high (default), low, onewire, onewire-high, onewire-wake\n"
    "  --filter TAG/MASK       the adapter's acceptance filter, hex (8 digits: 29-bit)\n";

constexpr std::array kCommands = {
    CommandName{"list", Command::List, "print the serial number of every adapter found",
                "usage: tarvik-cli list [--simulate]\n"
                "Prints the serial number of every adapter found, one a line, with the\n"
                "serial port it has where the system shows one (/dev/ttyUSB0).\n"},
    CommandName{"dump", Command::Dump, "print the frames on the bus, as candump does",
                "usage: tarvik-cli dump [-L] [-f FILTERS] [-n COUNT] [-t a|A|d|z] [-x] [-a] [-c]\n"
                "                       [--database DB] [adapter options]\n"
                "Prints every frame the adapter reports, as candump does, until COUNT frames\n"
                "or Ctrl+C.\n"
                "  -L          log lines: (1703254800.123456) tarvik0 1FE#0102\n"
                "  -f FILTERS  candump's filters, comma-separated, in hex (an optional 0x):\n"
                "                ID:MASK   passes when received & MASK == ID & MASK\n"
                "                ID~MASK   passes when they differ\n"
                "                #ERRMASK  shows error frames: #FFFFFFFF all, #0 none\n"
                "                j         every ID filter must pass, not any one\n"
                "              An ID of 8 digits is a 29-bit filter. Every data frame passes\n"
                "              until an ID filter is given; error frames only with #ERRMASK.\n"
                "  -n COUNT    stop after COUNT frames\n"
                "  -t TYPE     time stamps: a absolute, A absolute with the local date,\n"
                "              d delta, z from zero (also -ta, -tA, -td, -tz)\n"
                "  -x          each frame's direction: RX received, TX sent by this adapter\n"
                "  -a          the data's printable bytes as text beside it\n"
                "  -c          colour by identifier: -c the interface name, -cc the frame too,\n"
                "              -ccc the whole line\n"
                "  --database DB  each frame's message and signals from the CAN database DB\n"
                "              (.dbc) after its line: \" :: Message(Signal: value unit, ...)\"\n"
                "-x, -a and -c change the human-readable lines only, not -L's.\n"},
    CommandName{
        "send", Command::Send, "send one frame, or one every period, as cansend does",
        "usage: tarvik-cli send ID#DATA | ID#R[LEN] [--period MS] [adapter options]\n"
        "       tarvik-cli send --database DB MESSAGE [NAME=VALUE ...] [--period MS] [...]\n"
        "Sends one frame, as cansend does: 3 hex digits for an 11-bit identifier or 8\n"
        "for a 29-bit one, '#', then up to 8 data bytes (one '.' may come before each)\n"
        "or R and a requested length: 1FE#0102, 123#11.22.33, 18FEF100#R3.\n"
        "Refused on purpose, as the adapter cannot send them: CAN FD frames (ID##...)\n"
        "and the _DLC suffix (ID#1122334455667788_9), since it sends classic frames\n"
        "with their true length only; error frames (an ID with 20000000 set), which\n"
        "the bus controllers make and no node sends.\n"
        "  --period MS  send it every MS milliseconds (1..65535) until Ctrl+C\n"
        "  --database DB  send MESSAGE NAME=VALUE ... instead: the message of the CAN\n"
        "               database DB (.dbc) with its signals set by physical value or\n"
        "               value-table text (EngineSpeed=1000 Gear=Neutral); the others\n"
        "               take their start values\n"},
    CommandName{
        "gen", Command::Gen, "send generated frames, as cangen does",
        "usage: tarvik-cli gen [-g GAP] [-I MODE] [-L MODE] [-D MODE] [-e] [-R] [-n COUNT] [-q]\n"
        "                      [adapter options]\n"
        "Sends generated frames, as cangen does, until COUNT frames or Ctrl+C.\n"
        "  -g GAP   milliseconds between frames (default 200)\n"
        "  -I MODE  identifier: r random (default), i increasing, or a hex identifier\n"
        "  -L MODE  length: r random (default), i increasing, or 0..8\n"
        "  -D MODE  data: r random (default), i increasing, or hex bytes (e.g. 11223344)\n"
        "  -e       29-bit identifiers\n"
        "  -R       remote frames\n"
        "  -n COUNT stop after COUNT frames\n"
        "  -q       no final line (frames sent, time taken) on standard error\n"},
    CommandName{"play", Command::Play, "send the frames of a trace file with their timing",
                "usage: tarvik-cli play FILE [--fast] [--max-gap SECONDS] [-q] [adapter options]\n"
                "Sends the frames of a .log, .asc or .blf file with their recorded timing.\n"
                "  --fast             as fast as the bus takes them\n"
                "  --max-gap SECONDS  shorten longer gaps between frames to SECONDS (e.g. 0.5)\n"
                "  -q                 no final line on standard error\n"
                "A wait of 10 s or more for the next frame is told on standard error.\n"},
    CommandName{"record", Command::Record, "record the frames on the bus to a trace file",
                "usage: tarvik-cli record FILE [-f FILTERS] [-n COUNT] [--split-size MB]\n"
                "                         [--split-time MINUTES] [-q] [adapter options]\n"
                "Records every frame to FILE (.log, .asc, .pcapng, .csv, .blf) until COUNT\n"
                "frames or Ctrl+C.\n"
                "  -f FILTERS  record only what passes them: candump's filters, as dump's -f\n"
                "              (tarvik-cli dump --help); without -f every report is kept,\n"
                "              error reports too\n"
                "  -n COUNT    stop after COUNT frames\n"
                "  --split-size MB  --split-time MINUTES\n"
                "              split the recording into files of at most about MB megabytes\n"
                "              (1 MB = 1,000,000 bytes) or MINUTES minutes each, numbered\n"
                "              FILE_001.blf, FILE_002.blf, ...; each a whole file of its format\n"
                "  -q          no final line on standard error\n"},
    CommandName{"convert", Command::Convert, "convert a trace file to another format",
                "usage: tarvik-cli convert IN OUT [--database DB]\n"
                "Converts a .log, .asc or .blf file to .log, .asc, .pcapng, .csv or .blf. IN\n"
                "or OUT may be - for standard input or output, as candump -L lines (.log):\n"
                "  tarvik-cli dump -L --simulate | tarvik-cli convert - run.pcapng\n"
                "  --database DB  OUT.csv gets one row a frame and one column a signal of the CAN\n"
                "               database DB (.dbc): time, id, message, then the signals of the\n"
                "               messages in IN (of all messages when IN is -)\n"},
    CommandName{
        "decode", Command::Decode, "print candump lines with their signals from a database",
        "usage: tarvik-cli decode DATABASE [FILE] [--json]\n"
        "Reads candump lines (-L's log lines or candump's own) from FILE or standard\n"
        "input and prints each one followed by its message and signals from the CAN\n"
        "database DATABASE (.dbc):\n"
        "  (1703254800.123456) can0 0CF004FE#F0FF7D401FFFFFFF :: EEC1(EngineSpeed: 1000 rpm)\n"
        "  tarvik-cli dump -L --simulate | tarvik-cli decode engine.dbc\n"
        "Lines that hold no frame are printed as they are.\n"
        "  --json  one JSON object a frame line: {\"t\": seconds or null, \"id\": number,\n"
        "          \"extended\": bool, \"message\": name or null, \"signals\": {name: number},\n"
        "          \"labels\": {name: value-table text}}\n"},
    CommandName{"serve", Command::Serve,
                "offer the adapter to network clients (socketcand protocol)",
                "usage: tarvik-cli serve [--listen ADDRESS] [--port PORT] [--max-clients N]\n"
                "                        [adapter options]\n"
                "Offers the adapter as the bus can0 in the socketcand protocol (text over TCP),\n"
                "as python-can's socketcand interface and other tools speak it, until Ctrl+C:\n"
                "  python3 -m can.logger -i socketcand -c can0 --host=127.0.0.1 --port=29536\n"
                "Every client gets every frame (in rawmode); a client that reads too slowly is\n"
                "dropped with a note here. Comings, goings and refusals are told on standard\n"
                "error.\n"
                "  --listen ADDRESS  the address to listen on (default 127.0.0.1: this machine\n"
                "                    only; 0.0.0.0 or :: for every network, with no password)\n"
                "  --port PORT       the TCP port (default 29536; 0: a free one, told at start)\n"
                "  --max-clients N   clients at once, 1..1024 (default 16); the next is refused\n"},
};

constexpr std::size_t kSummaryColumn = 10;

bool UsesAdapter(Command c) {
  return c == Command::Dump || c == Command::Send || c == Command::Gen || c == Command::Play ||
         c == Command::Record || c == Command::Serve;
}

// Accepts the text only if from_chars consumes all of it: "12x", " 12" and "+12" give nothing, and
// so does a number too large for T. With the unsigned types used here, "-1" fails as well.
template <typename T>
std::optional<T> ParseDecimal(std::string_view text) {
  T value{};
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) {
    return std::nullopt;
  }
  return value;
}

std::optional<adapter::Transceiver> ParseTransceiver(std::string_view text) {
  struct Name {
    std::string_view name;
    adapter::Transceiver value;
  };
  // "onewire" and "onewire-normal" are two names for one mode; the match is exact, including case.
  static constexpr std::array kNames = {
      Name{"high", adapter::Transceiver::HighSpeed},
      Name{"low", adapter::Transceiver::LowSpeed},
      Name{"onewire", adapter::Transceiver::OneWireNormal},
      Name{"onewire-normal", adapter::Transceiver::OneWireNormal},
      Name{"onewire-high", adapter::Transceiver::OneWireHigh},
      Name{"onewire-wake", adapter::Transceiver::OneWireWake},
  };
  for (const Name& n : kNames) {
    if (n.name == text) {
      return n.value;
    }
  }
  return std::nullopt;
}

std::optional<int> ParseBitRate(std::string_view text) {
  // "33.3" and "83.3" are the list's texts; anything else is a whole or
  // decimal number of kbit/s.
  double kbit = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, kbit);
  // Written as !(kbit > 0) because from_chars can read "nan", which compares false with everything
  // and would slip through kbit <= 0.
  if (ec != std::errc() || ptr != end || !(kbit > 0) || kbit > 1e7) {
    return std::nullopt;
  }
  // The table is searched in bit/s, so 33.3 becomes 33300. Rounding matters because 83.3 has no
  // exact binary form and the product may fall just below 83300. A rate without a row gives an
  // empty result, which Common reports.
  return adapter::BitRateRow(static_cast<std::uint32_t>(std::lround(kbit * 1000.0)));
}

struct Parser {
  explicit Parser(const std::vector<std::string>& a) : args(a) {}

  const std::vector<std::string>& args;
  std::size_t next = 1;
  Options options;
  std::string error;

  bool Fail(std::string message) {
    error = std::move(message);
    return false;
  }

  // Consumes the following argument whatever it looks like: in "-n -L" the count's text is "-L",
  // which Count then refuses. The view points into `args`, so what must last is copied into
  // `options`.
  std::optional<std::string_view> Value(std::string_view option) {
    if (next >= args.size()) {
      error = std::string(option) + " needs a value";
      return std::nullopt;
    }
    return std::string_view(args[next++]);
  }

  bool GenMode(std::string_view text, cli::GenMode& mode, std::string_view what) {
    if (text == "r") {
      mode = cli::GenMode::Random;
    } else if (text == "i") {
      mode = cli::GenMode::Increment;
    } else {
      mode = cli::GenMode::Fixed;
      if (what == "-I") {
        const auto id = ParseHex(text);
        if (!id) {
          return Fail("-I takes r, i or a hex identifier: '" + std::string(text) + "'");
        }
        options.gen.fixedId = *id;
      } else if (what == "-L") {
        const auto n = ParseDecimal<unsigned>(text);
        if (!n || *n > 8) {
          return Fail("-L takes r, i or a length 0..8: '" + std::string(text) + "'");
        }
        options.gen.fixedLength = static_cast<std::uint8_t>(*n);
      } else {
        std::string err;
        const auto frame = ParseFrameArgument("000#" + std::string(text), err);
        if (!frame) {
          return Fail("-D takes r, i or up to 8 hex bytes: '" + std::string(text) + "'");
        }
        options.gen.fixedData.assign(frame->data.begin(), frame->data.begin() + frame->length);
      }
    }
    return true;
  }

  bool Common(std::string_view arg) {
    if (arg == "--simulate") {
      options.simulate = true;
    } else if (arg == "--device") {
      const auto v = Value(arg);
      if (!v || v->empty()) {
        return Fail("--device needs a serial number");
      }
      options.device = std::string(*v);
    } else if (arg == "--bitrate") {
      const auto v = Value(arg);
      if (!v) {
        return false;
      }
      const auto row = ParseBitRate(*v);
      if (!row) {
        return Fail(
            "--bitrate must be one of 10, 20, 33.3, 50, 83.3, 100, 125, 250, 500, 800, "
            "1000 (kbit/s): '" +
            std::string(*v) + "'");
      }
      options.bus.bitRateRow = *row;
    } else if (arg == "--listen-only") {
      options.bus.listenOnly = true;
    } else if (arg == "--transceiver") {
      const auto v = Value(arg);
      if (!v) {
        return false;
      }
      const auto t = ParseTransceiver(*v);
      if (!t) {
        return Fail("--transceiver must be high, low, onewire, onewire-high or onewire-wake: '" +
                    std::string(*v) + "'");
      }
      options.bus.transceiver = *t;
    } else if (arg == "--filter") {
      const auto v = Value(arg);
      if (!v) {
        return false;
      }
      const std::size_t slash = v->find('/');
      const auto tag =
          slash == std::string_view::npos ? std::nullopt : ParseHex(v->substr(0, slash));
      const auto mask =
          slash == std::string_view::npos ? std::nullopt : ParseHex(v->substr(slash + 1));
      if (!tag || !mask) {
        return Fail("--filter is TAG/MASK in hex (e.g. 7E0/7FF): '" + std::string(*v) + "'");
      }
      const bool extended = slash == 8 || v->size() - slash - 1 == 8;
      if (*tag > MaxId(extended) || *mask > MaxId(extended)) {
        return Fail("--filter's tag and mask must fit the identifier type: '" + std::string(*v) +
                    "'");
      }
      options.acceptance = {*tag, *mask, extended, false};
    } else {
      return Fail("unknown option '" + std::string(arg) + "' (see --help)");
    }
    return true;
  }

  bool ServeOption(std::string_view arg) {
    const auto v = Value(arg);
    if (!v) {
      return false;
    }
    if (arg == "--listen") {
      if (v->empty()) {
        return Fail("--listen needs an address (e.g. 127.0.0.1 or 0.0.0.0)");
      }
      options.listenAddress = std::string(*v);
      return true;
    }
    const auto n = ParseDecimal<std::uint32_t>(*v);
    if (arg == "--port") {
      if (!n || *n > 65535) {
        return Fail("--port takes 0..65535: '" + std::string(*v) + "'");
      }
      options.port = static_cast<std::uint16_t>(*n);
      return true;
    }
    if (!n || *n == 0 || *n > 1024) {
      return Fail("--max-clients takes 1..1024: '" + std::string(*v) + "'");
    }
    options.maxClients = *n;
    return true;
  }

  // Zero is refused here, so a count given with -n is at least 1.
  bool Count() {
    const auto v = Value("-n");
    if (!v) {
      return false;
    }
    const auto n = ParseDecimal<std::uint64_t>(*v);
    if (!n || *n == 0) {
      return Fail("-n takes a count of 1 or more: '" + std::string(*v) + "'");
    }
    options.count = *n;
    return true;
  }

  // Keeps both the text and the parsed list. A second -f replaces the first instead of adding to
  // it.
  bool Filters(std::string_view v) {
    options.filterText = std::string(v);
    std::string err;
    const auto f = FrameFilter::Parse(v, err);
    if (!f) {
      return Fail(err);
    }
    options.filter = *f;
    return true;
  }

  bool Option(std::string_view arg) {
    const Command c = options.command;
    if ((c == Command::Dump || c == Command::Record) && arg == "-f") {
      const auto v = Value(arg);
      return v && Filters(*v);
    }
    if ((c == Command::Dump || c == Command::Record || c == Command::Gen) && arg == "-n") {
      return Count();
    }
    if (c == Command::Dump && arg == "-L") {
      options.logFormat = true;
      return true;
    }
    if (c == Command::Dump && arg.substr(0, 2) == "-t") {
      // candump's users write "-ta" as often as "-t a".
      const auto v = arg.size() > 2 ? std::optional(arg.substr(2)) : Value(arg);
      if (!v) {
        return false;
      }
      if (*v == "a") {
        options.view.stamps = TimeStamps::Absolute;
      } else if (*v == "A") {
        options.view.stamps = TimeStamps::AbsoluteDate;
      } else if (*v == "d") {
        options.view.stamps = TimeStamps::Delta;
      } else if (*v == "z") {
        options.view.stamps = TimeStamps::Zero;
      } else {
        return Fail("-t takes a, A, d or z: '" + std::string(*v) + "'");
      }
      return true;
    }
    if (c == Command::Dump && arg == "-x") {
      options.view.direction = true;
      return true;
    }
    if (c == Command::Dump && arg == "-a") {
      options.view.ascii = true;
      return true;
    }
    if (c == Command::Dump && arg.size() >= 2 &&
        arg.find_first_not_of('c', 1) == std::string_view::npos) {
      // -c, -cc, -c -c: each one more of the line in colour, three at most.
      options.view.colour = std::min(3, options.view.colour + static_cast<int>(arg.size() - 1));
      return true;
    }
    if (c == Command::Send && arg == "--period") {
      const auto v = Value(arg);
      if (!v) {
        return false;
      }
      const auto ms = ParseDecimal<std::uint32_t>(*v);
      if (!ms || *ms == 0 || *ms > 65535) {
        return Fail("--period takes 1..65535 milliseconds: '" + std::string(*v) + "'");
      }
      options.periodMs = *ms;
      return true;
    }
    if ((c == Command::Gen || c == Command::Play || c == Command::Record) &&
        (arg == "-q" || arg == "--quiet")) {
      options.quiet = true;
      return true;
    }
    if (c == Command::Record && (arg == "--split-size" || arg == "--split-time")) {
      const auto v = Value(arg);
      if (!v) {
        return false;
      }
      double amount = 0;
      const auto* end = v->data() + v->size();
      const auto [ptr, ec] = std::from_chars(v->data(), end, amount);
      const bool size = arg == "--split-size";
      // Up to a million MB (a terabyte) or minutes (about two years).
      if (ec != std::errc() || ptr != end || !(amount > 0) || amount > 1e6) {
        return Fail(std::string(arg) + (size ? " takes megabytes" : " takes minutes") +
                    " above 0 (e.g. 100 or 0.5): '" + std::string(*v) + "'");
      }
      const trace::SplitLimits limits = trace::SplitLimitsOf(size ? amount : 0, size ? 0 : amount);
      if (size) {
        options.split.maxBytes = limits.maxBytes;
      } else {
        options.split.maxDurationUs = limits.maxDurationUs;
      }
      return true;
    }
    if (c == Command::Play && arg == "--max-gap") {
      const auto v = Value(arg);
      if (!v) {
        return false;
      }
      double seconds = 0;
      const auto* end = v->data() + v->size();
      const auto [ptr, ec] = std::from_chars(v->data(), end, seconds);
      // At most the longest a replay waits at all (a century).
      if (ec != std::errc() || ptr != end || !(seconds > 0) ||
          seconds > static_cast<double>(trace::kLongestReplayWait.count()) / 1e6) {
        return Fail("--max-gap takes seconds above 0 (e.g. 5 or 0.5): '" + std::string(*v) + "'");
      }
      options.maxGap =
          std::max(std::chrono::microseconds(1),
                   std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1e6)));
      return true;
    }
    if ((c == Command::Dump || c == Command::Send || c == Command::Convert) &&
        arg == "--database") {
      const auto v = Value(arg);
      if (!v || v->empty()) {
        return Fail("--database needs a CAN database file (.dbc)");
      }
      options.databasePath = std::string(*v);
      return true;
    }
    if (c == Command::Serve && (arg == "--listen" || arg == "--port" || arg == "--max-clients")) {
      return ServeOption(arg);
    }
    if (c == Command::Decode && arg == "--json") {
      options.json = true;
      return true;
    }
    if (c == Command::Play && arg == "--fast") {
      options.asFast = true;
      return true;
    }
    if (c == Command::Gen) {
      if (arg == "-e") {
        options.gen.extended = true;
        return true;
      }
      if (arg == "-R") {
        options.gen.remote = true;
        return true;
      }
      if (arg == "-g") {
        const auto v = Value(arg);
        if (!v) {
          return false;
        }
        const auto gap = ParseDecimal<std::uint32_t>(*v);
        if (!gap || *gap > 3600000) {
          return Fail("-g takes milliseconds 0..3600000: '" + std::string(*v) + "'");
        }
        options.gen.gapMs = *gap;
        return true;
      }
      if (arg == "-I" || arg == "-L" || arg == "-D") {
        const auto v = Value(arg);
        if (!v) {
          return false;
        }
        cli::GenMode& mode = arg == "-I"   ? options.gen.idMode
                             : arg == "-L" ? options.gen.lengthMode
                                           : options.gen.dataMode;
        return GenMode(*v, mode, arg);
      }
    }
    if (UsesAdapter(c) || (c == Command::List && arg == "--simulate")) {
      if (c == Command::List) {
        options.simulate = true;
        return true;
      }
      return Common(arg);
    }
    return Fail("unknown option '" + std::string(arg) + "' (see --help)");
  }

  // Lets an output name without a known format fail as a usage error, before the command runs.
  bool Writable(std::string_view path) {
    if (!trace::FormatForPath(path)) {
      return Fail("the file must end in " + trace::WritableExtensions() + ": '" +
                  std::string(path) + "'");
    }
    return true;
  }

  bool Positional(std::string_view arg, std::size_t index) {
    switch (options.command) {
      case Command::Send:
        // With --database: MESSAGE NAME=VALUE ... (checked once all is read).
        if (index == 0 && arg.find('#') == std::string_view::npos) {
          options.messageName = std::string(arg);
          return true;
        }
        if (index > 0 && !options.messageName.empty()) {
          options.signalValues.emplace_back(arg);
          return true;
        }
        if (index == 0) {
          std::string err;
          const auto frame = ParseFrameArgument(arg, err);
          if (!frame) {
            return Fail(err);
          }
          options.frame = *frame;
          return true;
        }
        break;
      case Command::Play:
        if (index == 0) {
          options.inPath = std::string(arg);
          return true;
        }
        break;
      case Command::Record:
        if (index == 0) {
          options.outPath = std::string(arg);
          return Writable(arg);
        }
        break;
      case Command::Decode:
        if (index == 0) {
          options.databasePath = std::string(arg);
          return true;
        }
        if (index == 1) {
          options.inPath = std::string(arg);
          return true;
        }
        break;
      case Command::Convert:
        if (index == 0) {
          options.inPath = std::string(arg);
          const auto format = trace::FormatForPath(arg);
          if (arg != trace::kStandardStream && (!format || !trace::CanRead(*format))) {
            return Fail("convert reads " + trace::ReadableExtensions() + " files: '" +
                        std::string(arg) + "'");
          }
          return true;
        }
        if (index == 1) {
          options.outPath = std::string(arg);
          return arg == trace::kStandardStream || Writable(arg);
        }
        break;
      default:
        break;
    }
    return Fail("unexpected argument '" + std::string(arg) + "' (see --help)");
  }

  bool Run() {
    if (args.size() < 2) {
      return Fail(
          "no command given (list, dump, send, gen, play, record, convert, decode, serve; "
          "see --help or --version)");
    }
    const std::string_view name = args[1];
    if (name == "--version" || name == "-V") {
      options.command = Command::Version;
      return args.size() == 2 || Fail("--version takes nothing after it");
    }
    if (name == "--help" || name == "-h" || name == "help") {
      options.command = Command::Help;
      if (args.size() > 2) {
        for (const CommandName& c : kCommands) {
          if (c.name == args[2]) {
            options.helpFor = c.command;
          }
        }
      }
      return true;
    }
    bool known = false;
    for (const CommandName& c : kCommands) {
      if (c.name == name) {
        options.command = c.command;
        known = true;
      }
    }
    if (!known) {
      return Fail("unknown command '" + std::string(name) +
                  "' (list, dump, send, gen, play, record, convert, decode, serve)");
    }
    std::size_t positional = 0;
    next = 2;
    while (next < args.size()) {
      const std::string_view arg = args[next++];
      if (arg == "--help" || arg == "-h") {
        options.helpFor = options.command;
        options.command = Command::Help;
        return true;
      }
      const bool ok =
          arg.size() > 1 && arg.front() == '-' ? Option(arg) : Positional(arg, positional++);
      if (!ok) {
        return false;
      }
    }
    const std::size_t needed =
        options.command == Command::Convert ? 2
        : (options.command == Command::Send || options.command == Command::Play ||
           options.command == Command::Record || options.command == Command::Decode)
            ? 1
            : 0;
    if (positional < needed) {
      return Fail(std::string(name) + ": missing argument (see tarvik-cli " + std::string(name) +
                  " --help)");
    }
    if (options.command == Command::Send && !options.messageName.empty() &&
        options.databasePath.empty()) {
      return Fail("send MESSAGE NAME=VALUE ... needs --database DB; a frame is ID#DATA: '" +
                  options.messageName + "'");
    }
    if (options.command == Command::Send && options.messageName.empty() &&
        !options.databasePath.empty()) {
      return Fail("send --database DB takes MESSAGE NAME=VALUE ..., not ID#DATA");
    }
    if (options.command == Command::Convert && !options.databasePath.empty() &&
        options.outPath != trace::kStandardStream &&
        trace::FormatForPath(options.outPath) != trace::TraceFormat::Csv) {
      return Fail("convert --database writes a .csv table: '" + options.outPath + "'");
    }
    // Checked once every option is read: -e may come after -I.
    const GenOptions& g = options.gen;
    if (options.command == Command::Gen && g.idMode == cli::GenMode::Fixed &&
        g.fixedId > MaxId(g.extended)) {
      return Fail(std::string("-I identifier is larger than ") + (g.extended ? "1FFFFFFF" : "7FF"));
    }
    return true;
  }
};

}  // namespace

// Gives either the options or the message, never both: on failure the half-filled options are
// dropped.
ParseResult ParseCommandLine(const std::vector<std::string>& args) {
  Parser parser(args);
  if (!parser.Run()) {
    return {std::nullopt, parser.error};
  }
  return {parser.options, {}};
}

std::string HelpText(Command command) {
  std::string text;
  if (command == Command::Help) {
    text =
        "usage: tarvik-cli COMMAND [OPTIONS]   (tarvik-cli COMMAND --help: its options)\n"
        "       tarvik-cli --version\n"
        "Commands:\n";
    for (const CommandName& c : kCommands) {
      text += "  ";
      text += c.name;
      text.append(kSummaryColumn - c.name.size(), ' ');
      text += c.summary;
      text += "\n";
    }
    text += "Adapter options (dump, send, gen, play, record, serve):";
    text += kCommonHelp.substr(kCommonHelp.find('\n'));
    text += "Exit codes: 0 done, 1 device or I/O failure, 2 usage error.\n";
    return text;
  }
  for (const CommandName& c : kCommands) {
    if (c.command == command) {
      text = std::string(c.help);
      if (UsesAdapter(command)) {
        text += kCommonHelp;
      }
    }
  }
  return text;
}

std::string VersionText() {
  return std::string("tarvik-cli ") + TARVIK_CLI_VERSION + "\n";
}

}  // namespace tarvik::cli
