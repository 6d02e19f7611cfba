#include "cli/Commands.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "adapter/AdapterSession.h"
#include "can/Frame.h"
#include "cli/Decode.h"
#include "cli/FinalLine.h"
#include "cli/Serve.h"
#include "link/DeviceList.h"
#include "trace/CandumpFormat.h"
#include "trace/Convert.h"
#include "trace/FileSink.h"
#include "trace/Replayer.h"
#include "trace/TraceFormats.h"

namespace tarvik::cli {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using trace::TraceRecord;

constexpr std::string_view kInterfaceName = trace::kDefaultInterfaceName;
// How long a frame handed to the adapter may take to be reported as sent: a
// frame waits for the bus at worst a few hundred frame times at 10 kbit/s.
constexpr auto kEchoWait = 2s;
// How often a waiting command looks at Ctrl+C.
constexpr auto kPoll = 100ms;
// How often play looks at its replay's progress (and at Ctrl+C).
constexpr auto kProgressPoll = 20ms;
// Recorded bytes are handed to the disk at least this often, so a crash or
// a pulled plug leaves a readable file.
constexpr auto kFlushEvery = 1s;
// A backlog of 65536 bytes is written without waiting for kFlushEvery, which bounds memory use on
// a busy bus.
constexpr std::size_t kFlushBytes = 1U << 16;

class Run {
public:
  Run(const Options& options, FtDriver* driver, const CliIo& io)
      : options_(options), driver_(driver), io_(io) {}

  int Execute() {
    // A database that cannot be used stops the command before an adapter opens.
    if (!options_.databasePath.empty() && options_.command != Command::Decode) {
      database_ = LoadDatabaseTelling(options_.databasePath, io_);
      if (!database_) {
        return kExitFailure;
      }
    }
    if (database_ && options_.command == Command::Send) {
      std::string error;
      const auto frame =
          EncodeMessage(*database_, options_.messageName, options_.signalValues, error);
      if (!frame) {
        return Fail(error);
      }
      encoded_ = *frame;
    }
    switch (options_.command) {
      case Command::Help:
        return io_.out(HelpText(options_.helpFor)) ? kExitDone : OutputFailed();
      case Command::Version:
        return io_.out(VersionText()) ? kExitDone : OutputFailed();
      case Command::List:
        return List();
      case Command::Convert:
        return Convert();
      case Command::Decode:
        return RunDecode(options_, io_);
      case Command::Dump:
        return Open() ? Dump() : kExitFailure;
      case Command::Record:
        return Record();
      case Command::Send:
        return Open() ? Send() : kExitFailure;
      case Command::Gen:
        return Open() ? Gen() : kExitFailure;
      case Command::Play:
        return Play();
      case Command::Serve:
        return Open() ? RunServe(options_, *session_, io_) : kExitFailure;
    }
    return kExitUsage;
  }

  ~Run() {
    if (session_) {
      session_->Close();
    }
  }

  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

private:
  // Returns the failure code so that a caller can report and leave in one statement. Callers that
  // return bool ignore the value.
  int Fail(const std::string& message) {
    io_.err("tarvik-cli: " + message);
    return kExitFailure;
  }

  std::string OutputError() const { return io_.outError ? io_.outError() : std::string(); }

  int OutputFailed() {
    const std::string why = OutputError();
    return why.empty() ? kExitFailure : Fail("writing standard output: " + why);
  }

  std::vector<std::string> Serials() { return ListDeviceSerials(*driver_); }

  std::string PortOf(const std::string& serial) const {
    return io_.portOf ? io_.portOf(serial) : std::string();
  }

  std::string NoAdapterFound() const {
    std::string text = "no adapter found";
    if (!io_.noAdapterHint.empty()) {
      text += " (" + io_.noAdapterHint + ")";
    }
    return text + "; --simulate uses the simulated adapter and bus";
  }

  // One adapter a line: its serial number, and after a tab its port where
  // the system shows one ("FT4ABCDE\t/dev/ttyUSB0").
  int List() {
    const auto serials = Serials();
    if (serials.empty()) {
      // Not a failure: the answer to the question is "none".
      io_.err("tarvik-cli: " + NoAdapterFound());
      return kExitDone;
    }
    std::string text;
    for (const std::string& s : serials) {
      text += s;
      const std::string port = PortOf(s);
      if (!port.empty()) {
        text += '\t';
        text += port;
      }
      text += '\n';
    }
    return io_.out(text) ? kExitDone : OutputFailed();
  }

  bool Open() {
    std::string serial = options_.device;
    if (serial.empty()) {
      const auto serials = Serials();
      if (serials.empty()) {
        Fail(NoAdapterFound());
        return false;
      }
      serial = serials.front();
    }
    const adapter::Status opened = adapter::Session::Open(*driver_, serial, {}, session_);
    if (opened != adapter::Status::Ok) {
      const std::string port = PortOf(serial);
      std::string text = "cannot open adapter " + serial;
      if (!port.empty()) {
        text += " (" + port + ")";
      }
      text += std::string(": ") + adapter::StatusText(opened);
      // A port the user may not open looks the same as one in use.
      if (!port.empty() && opened == adapter::Status::InUse) {
        text += ", or " + port + " is not readable and writable for you (see its group)";
      }
      Fail(text);
      return false;
    }
    const adapter::Status setUp = session_->Setup(options_.bus, options_.acceptance);
    if (setUp != adapter::Status::Ok) {
      Fail("cannot set up adapter " + serial + ": " + adapter::StatusText(setUp));
      return false;
    }
    return true;
  }

  // Sleeps until `until`, waking for Ctrl+C; false when interrupted.
  bool SleepUntil(Clock::time_point until) {
    while (!io_.interrupted()) {
      const auto now = Clock::now();
      if (now >= until) {
        return true;
      }
      // Sleeps in pieces of at most kPoll: a wait of 250 ms becomes about 100, 100 and 50 ms, with
      // a look at Ctrl+C between them. A time already past returns true without sleeping.
      std::this_thread::sleep_for(std::min<Clock::duration>(until - now, kPoll));
    }
    return false;
  }

  // Hands `frame` to slot 0 and waits for the adapter to report it sent, so
  // that the next frame never replaces one still waiting for the bus.
  // Records that arrive meanwhile are dropped: these commands only send.
  bool SendConfirmed(adapter::TxFrame frame) {
    return SendConfirmed(
        frame, [this] { return io_.interrupted(); }, nullptr);
  }

  // The same, stopped by `stopped`; why it failed goes to `failure` when
  // given, else to standard error.
  bool SendConfirmed(adapter::TxFrame frame, const std::function<bool()>& stopped,
                     std::string* failure) {
    const auto fail = [&](std::string why) {
      if (failure != nullptr) {
        *failure = std::move(why);
      } else {
        Fail(why);
      }
      return false;
    };
    frame.reportBack = true;
    const adapter::Status s = session_->Transmit(frame, {0, 0, false});
    if (s != adapter::Status::Ok) {
      return fail(std::string("cannot send: ") + adapter::StatusText(s));
    }
    const auto until = Clock::now() + kEchoWait;
    std::array<TraceRecord, 64> batch{};
    while (Clock::now() < until && !stopped()) {
      std::size_t got = 0;
      const adapter::Status r = session_->Receive(batch, got, kPoll);
      if (r == adapter::Status::NotPresent || r == adapter::Status::Closed) {
        return fail("the adapter is gone");
      }
      for (std::size_t i = 0; i < got; ++i) {
        const TraceRecord& rec = batch[i];
        if (rec.Is(trace::kTx) && rec.id == frame.id &&
            rec.Is(trace::kExtended) == frame.extended) {
          return true;
        }
      }
    }
    if (stopped()) {
      return false;
    }
    return fail(
        "the adapter did not report the frame as sent (no other node on the bus, "
        "listen-only, or a wrong bit rate?)");
  }

  static adapter::TxFrame ToTx(const ParsedFrame& f) {
    adapter::TxFrame tx;
    static_cast<CanFrame&>(tx) = f;
    return tx;
  }

  static adapter::TxFrame ToTx(const TraceRecord& r) {
    adapter::TxFrame tx;
    tx.id = r.id;
    tx.extended = r.Is(trace::kExtended);
    tx.remote = r.Is(trace::kRemote);
    // Limits the length to the eight data bytes a frame can hold, as a record may claim more.
    tx.length = static_cast<std::uint8_t>(std::min<int>(r.length, 8));
    std::copy(r.data.begin(), r.data.end(), tx.data.begin());
    return tx;
  }

  int Send() {
    adapter::TxFrame tx = ToTx(encoded_ ? *encoded_ : options_.frame);
    if (!options_.periodMs) {
      if (SendConfirmed(tx)) {
        return kExitDone;
      }
      // The frame may not have gone out: Stop empties its slot.
      return io_.interrupted() ? Fail("interrupted before the adapter reported the frame as sent")
                               : kExitFailure;
    }
    const adapter::Status s = session_->Transmit(tx, {0, *options_.periodMs, true});
    if (s != adapter::Status::Ok) {
      return Fail(std::string("cannot send: ") + adapter::StatusText(s));
    }
    std::array<TraceRecord, 256> batch{};
    while (!io_.interrupted()) {
      std::size_t got = 0;
      const adapter::Status r = session_->Receive(batch, got, kPoll);
      if (r == adapter::Status::NotPresent || r == adapter::Status::Closed) {
        return Fail("the adapter is gone");
      }
    }
    return kExitDone;
  }

  int Gen() {
    const GenOptions& g = options_.gen;
    std::mt19937 random(std::random_device{}());
    // The parser refused a fixed identifier wider than its type.
    const std::uint32_t idLimit = MaxId(g.extended);
    std::uint32_t nextId = 0;
    std::uint8_t nextLength = 0;
    std::uint64_t counter = 0;
    std::uint64_t sent = 0;
    const auto started = Clock::now();
    const auto finish = [&] {
      SayFinalLine(options_, io_,
                   FinalLineText("gen", sent, "sent", Clock::now() - started, io_.interrupted()));
      return kExitDone;
    };
    for (std::uint64_t n = 0; options_.count == 0 || n < options_.count; ++n) {
      if (io_.interrupted()) {
        break;
      }
      adapter::TxFrame tx;
      tx.extended = g.extended;
      tx.remote = g.remote;
      switch (g.idMode) {
        case GenMode::Random:
          tx.id = std::uniform_int_distribution<std::uint32_t>(0, idLimit)(random);
          break;
        case GenMode::Increment:
          tx.id = nextId;
          nextId = nextId == idLimit ? 0 : nextId + 1;
          break;
        case GenMode::Fixed:
          tx.id = g.fixedId;
          break;
      }
      switch (g.lengthMode) {
        case GenMode::Random:
          tx.length = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 8)(random));
          break;
        case GenMode::Increment:
          tx.length = nextLength;
          nextLength = static_cast<std::uint8_t>((nextLength + 1) % 9);
          break;
        case GenMode::Fixed:
          tx.length = g.fixedLength;
          break;
      }
      switch (g.dataMode) {
        case GenMode::Random:
          for (auto& b : tx.data) {
            b = static_cast<std::uint8_t>(random());
          }
          break;
        case GenMode::Increment:
          for (std::size_t i = 0; i < tx.data.size(); ++i) {
            tx.data[i] = static_cast<std::uint8_t>(counter >> (8 * i));
          }
          ++counter;
          break;
        case GenMode::Fixed:
          // A fixed payload sets the length too, as cangen's -D does.
          std::copy(g.fixedData.begin(), g.fixedData.end(), tx.data.begin());
          if (g.lengthMode != GenMode::Fixed) {
            tx.length = static_cast<std::uint8_t>(g.fixedData.size());
          }
          break;
      }
      const auto due = Clock::now() + std::chrono::milliseconds(g.gapMs);
      if (!SendConfirmed(tx)) {
        return io_.interrupted() ? finish() : kExitFailure;
      }
      ++sent;
      if (!SleepUntil(due)) {
        break;
      }
    }
    return finish();
  }

  // The replay's sender: opens the adapter once the file is known to hold
  // frames to send, then sends each one confirmed, on the replay's thread.
  class SessionSender final : public trace::FrameSender {
  public:
    explicit SessionSender(Run& run) : run_(run) {}
    std::string Prepare() override {
      if (!run_.Open()) {
        openFailed_ = true;  // Open said why
        return "the adapter could not be opened";
      }
      return {};
    }
    bool Send(const TraceRecord& record) override {
      failure_.clear();
      return run_.SendConfirmed(
          ToTx(record), [this] { return cancelled_.load(); }, &failure_);
    }
    void Cancel() override { cancelled_ = true; }
    [[nodiscard]] std::string Failure() const override { return failure_; }
    [[nodiscard]] bool OpenFailed() const { return openFailed_; }

  private:
    Run& run_;
    std::atomic<bool> cancelled_{false};
    std::string failure_;
    bool openFailed_ = false;
  };

  int Play() {
    trace::Replayer replayer;
    replayer.SetMaxGap(options_.maxGap);
    SessionSender sender(*this);
    const auto started = Clock::now();
    const std::string error = replayer.Start(
        options_.inPath, sender,
        options_.asFast ? trace::ReplayTiming::AsFast : trace::ReplayTiming::Recorded);
    if (!error.empty()) {
      return Fail(error);
    }
    bool skipsTold = false;
    auto waitToldAt = static_cast<std::size_t>(-1);  // frames sent when the wait was told
    bool interrupted = false;
    for (;;) {
      const trace::ReplayProgress p = replayer.Progress();
      if (!skipsTold && p.phase != trace::ReplayProgress::Phase::Reading) {
        skipsTold = true;
        if (p.skippedCount != 0) {
          trace::ReadResult skips;
          skips.skipped = p.skipped;
          skips.skippedCount = p.skippedCount;
          skips.skipsAtBytes = p.skipsAtBytes;
          io_.err("tarvik-cli: " + options_.inPath + ": " + trace::DescribeSkipped(skips));
        }
      }
      if (p.waiting && p.waitLeft >= trace::kLongReplayWait && waitToldAt != p.sent) {
        waitToldAt = p.sent;
        io_.err("tarvik-cli: next frame in " + trace::DescribeWait(p.waitLeft) + " (frame " +
                std::to_string(p.sent + 1) + " of " + std::to_string(p.total) +
                "; --max-gap SECONDS shortens such gaps)");
      }
      if (!p.Active()) {
        break;
      }
      if (io_.interrupted()) {
        interrupted = true;
        replayer.Abort();
        break;
      }
      std::this_thread::sleep_for(kProgressPoll);
    }
    replayer.Wait();
    const trace::ReplayProgress p = replayer.Progress();
    using Phase = trace::ReplayProgress::Phase;
    if (p.phase == Phase::Failed || p.phase == Phase::NothingToSend) {
      return sender.OpenFailed() ? kExitFailure : Fail(p.message);
    }
    std::string what = "sent";
    if (p.gapsShortened != 0) {
      what += " (" + std::to_string(p.gapsShortened) + (p.gapsShortened == 1 ? " gap" : " gaps") +
              " shortened)";
    }
    SayFinalLine(options_, io_,
                 FinalLineText("play", p.sent, what, Clock::now() - started, interrupted));
    return kExitDone;
  }

  int Convert() {
    if (database_) {
      return ConvertWithDatabase(options_, *database_, io_);
    }
    const trace::ConvertResult result = trace::Convert(options_.inPath, options_.outPath);
    const std::string in =
        options_.inPath == trace::kStandardStream ? "standard input" : options_.inPath;
    if (!result.skipped.empty()) {
      io_.err("tarvik-cli: " + in + ": " + result.skipped);
    }
    if (!result.error.empty()) {
      return Fail(result.error);
    }
    if (result.moved != 0) {
      io_.err("tarvik-cli: " + std::to_string(result.moved) +
              (result.moved == 1 ? " frame was earlier than the first and is"
                                 : " frames were earlier than the first and are") +
              " written at 0.000000 in " + options_.outPath +
              " (a .asc file cannot hold a time before its first)");
    }
    if (result.written == 0) {
      return Fail(in + " holds no frame to convert");
    }
    return kExitDone;
  }

  // A recording without -f keeps every report, error reports too, as the
  // window's recording does; what dump shows follows candump's filters.
  bool Wanted(const TraceRecord& r) const {
    if (options_.command == Command::Record && options_.filter.Empty()) {
      return true;
    }
    return options_.filter.Passes(r);
  }

  // Takes records until the count is reached, Ctrl+C, or the adapter goes;
  // `take` sees each record that passes the filter, `afterBatch` runs after
  // every wait for records, and either stops the loop by returning false.
  // Returns kExitFailure only when the adapter went away.
  int Receive(const std::function<bool(const TraceRecord&)>& take,
              const std::function<bool()>& afterBatch) {
    std::array<TraceRecord, 512> batch{};
    std::uint64_t taken = 0;
    while (!io_.interrupted()) {
      std::size_t got = 0;
      const adapter::Status s = session_->Receive(batch, got, kPoll);
      if (s == adapter::Status::NotPresent) {
        afterBatch();
        return Fail("the adapter is gone");
      }
      if (s == adapter::Status::Closed) {
        break;
      }
      for (std::size_t i = 0; i < got; ++i) {
        if (!Wanted(batch[i])) {
          continue;
        }
        if (!take(batch[i]) || (options_.count != 0 && ++taken == options_.count)) {
          afterBatch();
          return kExitDone;
        }
      }
      if (!afterBatch()) {
        return kExitDone;
      }
    }
    afterBatch();
    return kExitDone;
  }

  void ReportDrops() {
    const auto dropped = session_->Counts().dropped;
    if (dropped != 0) {
      io_.err("tarvik-cli: " + std::to_string(dropped) +
              " frames were dropped: the output did not keep up");
    }
  }

  int Dump() {
    std::string text;
    CandumpHumanWriter human(options_.view, kInterfaceName);
    std::vector<signals::DecodedSignal> decoded;
    bool outputOpen = true;
    const int code = Receive(
        [&](const TraceRecord& r) {
          const std::size_t lineStart = text.size();
          if (options_.logFormat) {
            trace::AppendCandumpLine(text, r, kInterfaceName);
          } else {
            human.Append(text, r);
          }
          if (database_) {
            AppendSignalsToLine(text, lineStart, r, *database_, decoded);
          }
          return true;
        },
        [&] {
          if (!text.empty() && outputOpen) {
            outputOpen = io_.out(text);
          }
          text.clear();
          // A closed output (a reader that ended) is the end of the dump, not
          // a failure; any other failed write is.
          return outputOpen;
        });
    ReportDrops();
    if (!outputOpen && !OutputError().empty()) {
      return OutputFailed();
    }
    return code;
  }

  int Record() {
    // The parser let only a known extension through.
    const auto format = trace::FormatForPath(options_.outPath);
    if (!format) {
      return kExitUsage;
    }
    trace::SplitPlan plan(options_.outPath, options_.split);
    // A name that can never be a file is refused before the adapter opens.
    if (const std::string why = trace::RefusedFileReason(plan.Path(), true); !why.empty()) {
      return Fail("cannot create " + plan.Path() + ": " + why);
    }
    // The adapter first: creating the file empties one that is there, which
    // must not happen for a recording that cannot start. Frames arriving
    // meanwhile wait in the session's queue.
    if (!Open()) {
      return kExitFailure;
    }
    // Ctrl+C while the adapter was being set up: the recording never
    // started, and a file already there stays as it was.
    if (io_.interrupted()) {
      Fail("interrupted before the recording started; " + plan.Path() + " was not touched");
      return kExitInterrupted;
    }
    const auto started = Clock::now();
    std::string error;
    std::unique_ptr<trace::FileSink> file = trace::OpenFileForWriting(plan.Path(), error);
    if (!file) {
      return Fail(error);
    }
    const std::string first = plan.Path();
    std::unique_ptr<trace::TraceWriter> writer = trace::MakeWriter(*format);
    std::string bytes;
    std::uint64_t fileBytes = 0;  // handed to the current file
    auto lastFlush = Clock::now();
    bool failed = false;
    const auto flush = [&](bool force) {
      if (failed) {
        return false;
      }
      if (!force && bytes.size() < kFlushBytes && Clock::now() - lastFlush < kFlushEvery) {
        return true;
      }
      // What a compressed format holds back goes out too, so the file on
      // disk has every frame up to now.
      writer->Flush(bytes);
      lastFlush = Clock::now();
      if (bytes.empty()) {
        return true;
      }
      if (!file->Write(bytes.data(), bytes.size())) {
        failed = true;
        Fail("writing " + plan.Path() + ": " + file->Error());
        return false;
      }
      fileBytes += bytes.size();
      bytes.clear();
      return true;
    };
    // At a limit: this file ended whole and closed, the next one opened.
    std::int64_t lastUs = 0;
    const auto nextFile = [&] {
      writer->Finish(bytes, lastUs);
      if (!flush(true)) {
        return false;
      }
      if (!file->Close()) {
        failed = true;
        Fail("closing " + plan.Path() + ": " + file->Error());
        return false;
      }
      file = trace::OpenFileForWriting(plan.Next(), error);
      if (!file) {
        failed = true;
        Fail(error);
        return false;
      }
      writer = trace::MakeWriter(*format);
      fileBytes = 0;
      return true;
    };
    std::uint64_t written = 0;
    int code = Receive(
        [&](const TraceRecord& r) {
          if (!trace::IsWritable(r)) {
            return true;
          }
          if (plan.Due(fileBytes + bytes.size() + writer->Held(), r.hostTimeUs) && !nextFile()) {
            return false;
          }
          writer->Write(bytes, r);
          plan.Took(r.hostTimeUs);
          lastUs = r.hostTimeUs;
          ++written;
          return true;
        },
        [&] { return flush(false); });
    if (failed) {
      code = kExitFailure;
    } else {
      const auto nowUs = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
      const auto dropped = session_->Counts().dropped;
      if (dropped != 0) {
        writer->Note(bytes, std::to_string(dropped) + " frames not written: the disk fell behind",
                     nowUs);
      }
      writer->Finish(bytes, nowUs);
      if (!flush(true)) {
        code = kExitFailure;
      }
    }
    ReportDrops();
    if (file && !file->Close() && !failed) {
      code = Fail("closing " + plan.Path() + ": " + file->Error());
    }
    if (!failed && code == kExitDone) {
      const std::string where = plan.Files() > 1 ? "written to " + std::to_string(plan.Files()) +
                                                       " files, " + first + " to " + plan.Path()
                                                 : "written to " + plan.Path();
      SayFinalLine(
          options_, io_,
          FinalLineText("record", written, where, Clock::now() - started, io_.interrupted()));
    }
    return failed ? kExitFailure : code;
  }

  const Options& options_;
  FtDriver* driver_;
  const CliIo& io_;
  std::unique_ptr<adapter::Session> session_;
  std::optional<signals::Database> database_;
  std::optional<ParsedFrame> encoded_;
};

bool NeedsDriver(Command c) {
  return c != Command::Help && c != Command::Version && c != Command::Convert &&
         c != Command::Decode;
}

}  // namespace

// The Run is destroyed on return, which closes the session while the caller's driver still exists.
int RunCommand(const Options& options, FtDriver* driver, const CliIo& io) {
  Run run(options, driver, io);
  return run.Execute();
}

int RunCli(
    const std::vector<std::string>& args,
    const std::function<std::unique_ptr<FtDriver>(bool simulate, std::string& error)>& makeDriver,
    const CliIo& io) {
  const ParseResult parsed = ParseCommandLine(args);
  if (!parsed.options) {
    io.err("tarvik-cli: " + parsed.error);
    return kExitUsage;
  }
  const Options& options = *parsed.options;
  std::unique_ptr<FtDriver> driver;
  // Help and Convert go on with a null driver, so they work on a machine where the adapter's
  // driver cannot be loaded.
  if (NeedsDriver(options.command)) {
    std::string error;
    driver = makeDriver(options.simulate, error);
    if (!driver) {
      io.err("tarvik-cli: " + error);
      return kExitFailure;
    }
  }
  return RunCommand(options, driver.get(), io);
}

}  // namespace tarvik::cli
