/*
 * Plays one seeded schedule against the dialog, with a simulated driver, window and settings, and
 * judges how it went. Planner turns the seed into a complete Plan before anything starts, so a
 * seed repeats its plan, though not the exact interleaving of threads. RunSchedule then presses
 * buttons on the calling thread, which acts as the dialog's, while World changes the simulator and
 * dismisses boxes on a second thread. The dialog reaches the simulator through RecordingDriver,
 * whose log puts presses, reads and writes in one order. The final checks run only after the
 * dialog is destroyed and the world has stopped.
 */
#include "Schedule.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <utility>

#include "CountModel.h"
#include "RecordingDriver.h"
#include "res/TarvikResources.h"
#include "sim/Simulator.h"
#include "tests/support/MemoryProfile.h"
#include "tests/support/MemoryWindow.h"
#include "ui/CDlgMain.h"
#include "ui/Messages.h"

namespace tarvik::fault {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// The waits the program itself takes when it closes with an adapter: 200 ms,
// then Stop's three 50 ms steps.
constexpr Ms kSpecifiedCloseWaits{350};

// Random actions pick the first two; the third is used only by AddAdapter.
const char* const kSerials[] = {"FLT00001", "FLT00002", "FLT00003"};

// ---- the plan -------------------------------------------------------------

struct Edit {
  enum class Kind { Type, Click, Select } kind = Kind::Type;
  int id = 0;
  std::wstring text;
  int index = 0;
};

// The edits are made before the button is pressed, outside the press's marks in the log.
struct Press {
  Ms at{0};
  // A button id, or 0 for a second WM_SHOWWINDOW, or an id no control has.
  int id = 0;
  std::vector<Edit> edits;
};

// One flat record serves all kinds, so a field has meaning only for some of them. For example, n
// goes to FailRule::Once, to ShortWrites or, cut to a byte, to StartReportLoad.
struct WorldAction {
  enum class Kind {
    Unplug,
    Plug,
    AddAdapter,
    FailOnce,
    FailAlways,
    ClearFailures,
    ShortWrites,
    FullWrites,
    Inject,
    Report,
    LoadOn,
    LoadOff,
  } kind = Kind::Inject;
  Ms at{0};
  std::size_t device = 0;  // index into kSerials
  bool allDevices = false;
  sim::DriverOp op = sim::DriverOp::Read;
  std::uint32_t n = 1;
  std::vector<std::uint8_t> bytes;
  std::uint8_t code = 0;
  double rate = 0;
};

// Times are offsets from the start that RunSchedule takes. Both lists must be sorted by time,
// because they are walked once from front to back.
struct Plan {
  Ms closeAt{1000};
  std::size_t adapters = 1;
  bool listener = false;
  bool holdBoxes = false;
  Ms dismissDelay{0};
  ReportDisplay display = ReportDisplay::Deferred;
  bool closeByRequest = false;
  double unplugInCalls = 0;
  std::vector<Press> presses;
  std::vector<WorldAction> world;
};

// Layout: FA F5, code, length, payload, check byte, AF 5F. The check is the XOR of everything from
// the code on, so code 11 with payload 01 gives 0B ^ 01 ^ 01 = 0B, and the frame is FA F5 0B 01 01
// 0B AF 5F. The length is a single byte, so a payload may have at most 255 bytes.
std::vector<std::uint8_t> Frame(std::uint8_t code, const std::vector<std::uint8_t>& payload,
                                bool spoil) {
  std::vector<std::uint8_t> f(payload.size() + 4);
  f[0] = 0xFA;
  f[1] = 0xF5;
  f[2] = code;
  f[3] = static_cast<std::uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), f.begin() + 4);
  std::uint8_t check = 0;
  for (std::size_t i = 2; i < f.size(); ++i) {
    check ^= f[i];
  }
  // The complement differs from the right value in every bit, so a spoilt frame can't pass by
  // chance.
  f.push_back(spoil ? static_cast<std::uint8_t>(~check) : check);
  f.push_back(0xAF);
  f.push_back(0x5F);
  return f;
}

// All choices come from one generator in the order of the code. Adding, removing or moving a draw
// therefore changes the plans of existing seeds, and a seed noted from an earlier failure no
// longer reproduces it.
class Planner {
public:
  explicit Planner(std::uint64_t seed) : rng_(seed) {}

  Plan Make() {
    Plan plan;
    plan.closeAt = Ms(Between(300, 2500));
    // The second draw applies only to the 90% left by the first: 10% of plans have no adapter, 18%
    // have two and 72% have one.
    plan.adapters = Chance(0.1) ? 0 : Chance(0.2) ? 2 : 1;
    plan.listener = Chance(0.5);
    plan.holdBoxes = Chance(0.35);
    plan.dismissDelay = Ms(Between(0, 60));
    plan.display = Chance(0.85) ? ReportDisplay::Deferred : ReportDisplay::Direct;
    plan.closeByRequest = Chance(0.3);
    // Half of the plans never unplug inside a call, a quarter use 0.002 and a quarter 0.02.
    plan.unplugInCalls = Chance(0.5) ? 0.0 : Chance(0.5) ? 0.002 : 0.02;

    // The upper limit grows with the running time: a close at 300 ms allows up to 3 presses, one
    // at 2500 ms up to 21.
    const int presses = Between(0, static_cast<int>(plan.closeAt.count() / 120) + 1);
    for (int i = 0; i < presses; ++i) {
      plan.presses.push_back(MakePress(plan.closeAt));
    }
    std::sort(plan.presses.begin(), plan.presses.end(),
              [](const Press& a, const Press& b) { return a.at < b.at; });

    // The world goes on a little past the close, so faults also meet the
    // close path.
    const int actions = Between(0, static_cast<int>(plan.closeAt.count() / 30) + 2);
    for (int i = 0; i < actions; ++i) {
      // An action paired with this one, such as plugging back, may fall later still. Actions not
      // yet due when the world stops are not carried out.
      AddWorld(plan, Ms(Between(0, static_cast<int>(plan.closeAt.count()) + 300)));
    }
    // Now and then the driver refuses the receive notification: text 112,
    // then the program closes its window itself.
    if (Chance(0.08)) {
      WorldAction refuse;
      refuse.kind = WorldAction::Kind::FailOnce;
      refuse.op = sim::DriverOp::SetEventNotification;
      refuse.allDevices = true;
      refuse.at = Ms(Between(0, static_cast<int>(plan.closeAt.count())));
      plan.world.push_back(refuse);
    }
    // The sort must be stable: an unplug and its plug can have the same time, and swapping them
    // would leave the adapter out.
    std::stable_sort(plan.world.begin(), plan.world.end(),
                     [](const WorldAction& a, const WorldAction& b) { return a.at < b.at; });
    return plan;
  }

private:
  // Both ends are included, and lo must not exceed hi.
  int Between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  // Returns a reference into the list, so with a temporary list the result must be copied within
  // the same expression, as the calls here do. An empty list is not allowed, since the upper bound
  // would become -1.
  template <typename T>
  const T& Pick(const std::vector<T>& from) {
    return from[static_cast<std::size_t>(Between(0, static_cast<int>(from.size()) - 1))];
  }
  std::vector<std::uint8_t> Bytes(int lo, int hi) {
    std::vector<std::uint8_t> b(static_cast<std::size_t>(Between(lo, hi)));
    for (auto& x : b) {
      // Mostly bytes of the frame format, so false starts are common.
      x = Chance(0.3) ? Pick(std::vector<std::uint8_t>{0xFA, 0xF5, 0xAF, 0x5F, 0x00, 0x0B})
                      : static_cast<std::uint8_t>(Between(0, 255));
    }
    return b;
  }

  Press MakePress(Ms closeAt) {
    Press p;
    p.at = Ms(Between(0, static_cast<int>(closeAt.count())));
    // Repeating an id raises its weight: Transmit has 3 of the 15 entries, so a fifth of these
    // picks, and Abort has one.
    const std::vector<int> buttons = {IDC_INIT,      IDC_INIT,     IDC_TRANSMIT, IDC_TRANSMIT,
                                      IDC_TRANSMIT,  IDC_ABORT,    IDC_PAUSE,    IDC_STOP,
                                      IDC_STOP,      IDC_CLEAR,    IDC_CLEAR,    IDC_HIGH_SPEED,
                                      IDC_LOW_SPEED, IDC_ONE_WIRE, IDC_ONE_WIRE};
    p.id = Chance(0.03) ? (Chance(0.5) ? 0 : 999) : Pick(buttons);
    const int edits = Chance(0.5) ? 0 : Between(1, 4);
    for (int i = 0; i < edits; ++i) {
      Edit e;
      // Cases 0 to 5 get one draw in eight each; 6 and 7 both reach the default, which gets a
      // quarter.
      switch (Between(0, 7)) {
        case 0:
          e = {Edit::Kind::Type, IDC_PERIOD,
               Pick(std::vector<std::wstring>{L"", L"0", L"1", L"5", L"100", L"1000", L"65536",
                                              L"-3", L"x"}),
               0};
          break;
        case 1:
          e = {Edit::Kind::Type, IDC_TX_ID,
               Pick(std::vector<std::wstring>{L"1FE", L"7FF", L"1FFFFFFF", L"-1", L"", L"0x123",
                                              L"FFFFFFFFA"}),
               0};
          break;
        case 2:
          e = {Edit::Kind::Type, IDC_TX_DATA,
               Pick(std::vector<std::wstring>{L"01 02", L"", L"11 22 33 44 55 66 77 88 99 AA",
                                              L"1 2 3", std::wstring(49, L'F')}),
               0};
          break;
        case 3:
          e = {Edit::Kind::Type, Chance(0.5) ? IDC_TAG : IDC_MASK,
               Pick(std::vector<std::wstring>{L"0", L"7E0", L"7FF", L"1FFFFFFF", L"zz"}), 0};
          break;
        case 4:
          e = {Edit::Kind::Click,
               Pick(std::vector<int>{IDC_PERIODIC, IDC_REMOTE, IDC_SHOW_TX, IDC_LISTENING,
                                     IDC_TYPE_20A, IDC_TYPE_20B}),
               L"", 0};
          break;
        case 5:
          e = {Edit::Kind::Select, IDC_BIT_RATE, L"", Between(-1, 11)};
          break;
        default:
          // Transmit's usual set-up: periodic, shown back, short period.
          e = {Edit::Kind::Type, IDC_PERIOD, Pick(std::vector<std::wstring>{L"2", L"10", L"50"}),
               0};
          break;
      }
      p.edits.push_back(e);
    }
    return p;
  }

  // The thresholds split 0..99 into shares: 16% unplug, 2% add an adapter, 10% fail once, 4% fail
  // always, 4% short writes, 20% reports, 24% injected bytes and 20% load. Kinds that need an
  // opposite action later add both themselves and return; the others reach the push at the end.
  void AddWorld(Plan& plan, Ms at) {
    WorldAction a;
    a.at = at;
    a.device = static_cast<std::size_t>(Between(0, 1));
    const int pick = Between(0, 99);
    if (pick < 16) {
      a.kind = WorldAction::Kind::Unplug;
      plan.world.push_back(a);
      // Mostly plugged back a little later.
      if (Chance(0.85)) {
        // In the other 15% nothing is planned to bring the adapter back, though the Plug of
        // another pair may do so.
        WorldAction back = a;
        back.kind = WorldAction::Kind::Plug;
        back.at = at + Ms(Between(0, 400));
        plan.world.push_back(back);
      }
      return;
    }
    if (pick < 18) {
      a.kind = WorldAction::Kind::AddAdapter;
      a.device = 2;
    } else if (pick < 28) {
      a.kind = WorldAction::Kind::FailOnce;
      a.allDevices = Chance(0.3);
      // The cast relies on DriverOp values running without gaps from 0 to kDriverOpCount - 1.
      a.op = static_cast<sim::DriverOp>(Between(0, static_cast<int>(sim::kDriverOpCount) - 1));
      a.n = static_cast<std::uint32_t>(Between(1, 20));
    } else if (pick < 32) {
      a.kind = WorldAction::Kind::FailAlways;
      a.allDevices = Chance(0.3);
      a.op = static_cast<sim::DriverOp>(Between(0, static_cast<int>(sim::kDriverOpCount) - 1));
      plan.world.push_back(a);
      WorldAction off = a;
      // World::Do calls ClearFailures without a target, so the end of this period is not limited
      // to its own device or operation.
      off.kind = WorldAction::Kind::ClearFailures;
      off.at = at + Ms(Between(10, 300));
      plan.world.push_back(off);
      return;
    } else if (pick < 36) {
      a.kind = WorldAction::Kind::ShortWrites;
      a.n = static_cast<std::uint32_t>(Between(0, 30));
      plan.world.push_back(a);
      WorldAction off = a;
      off.kind = WorldAction::Kind::FullWrites;
      off.at = at + Ms(Between(10, 400));
      plan.world.push_back(off);
      return;
    } else if (pick < 56) {
      a.kind = WorldAction::Kind::Report;
      a.code = Pick(std::vector<std::uint8_t>{11, 11, 11, 12, 13, 13, 5, 14});
      a.bytes = Bytes(0, 22);
      // The size test protects the write to index 10. Reports that are shorter, or that fall in
      // the other 30%, keep their random bytes.
      if (a.bytes.size() >= 11 && Chance(0.7)) {
        a.bytes[2] = static_cast<std::uint8_t>(Between(0, 59));
        a.bytes[10] = static_cast<std::uint8_t>(Between(0, 8) | (Chance(0.3) ? 0x10 : 0));
      }
    } else if (pick < 80) {
      a.kind = WorldAction::Kind::Inject;
      switch (Between(0, 5)) {
        case 0:  // garbage, false starts among it
          a.bytes = Bytes(1, 120);
          break;
        case 1: {  // a frame with a spoilt check byte
          a.bytes = Frame(11, Bytes(11, 19), true);
          break;
        }
        case 2: {  // a frame split over two deliveries, the rest a little later
          const auto whole = Frame(Chance(0.5) ? 11 : 13, Bytes(0, 19), false);
          // The cut lies between 1 and size - 1, so neither part is empty: the shortest frame has
          // 7 bytes and is cut after 1 to 6 of them.
          const auto cut = static_cast<std::size_t>(Between(1, static_cast<int>(whole.size()) - 1));
          a.bytes.assign(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
          WorldAction rest = a;
          rest.bytes.assign(whole.begin() + static_cast<std::ptrdiff_t>(cut), whole.end());
          rest.at = at + Ms(Between(0, 150));
          plan.world.push_back(rest);
          break;
        }
        case 3:  // a header with a length whose trailer never comes
          // Only the four header bytes are sent, so whatever arrives next stands where the
          // announced 20 to 255 payload bytes should be.
          a.bytes = {0xFA, 0xF5, 0x0B, static_cast<std::uint8_t>(Between(20, 255))};
          break;
        case 4:  // several whole frames at once
          // Frames here have 18 to 26 bytes, so one delivery holds between 36 and 780. About one
          // frame in twenty is spoilt, which puts bad frames directly between good ones.
          for (int i = Between(2, 30); i > 0; --i) {
            const auto f = Frame(Chance(0.8) ? 11 : 13, Bytes(11, 19), Chance(0.05));
            a.bytes.insert(a.bytes.end(), f.begin(), f.end());
          }
          break;
        default: {  // a flood of noise, sometimes past the buffer's size
          const bool past = Chance(0.3);
          // The larger range lies on both sides of 65536, the limit RunSchedule checks
          // receiveCount against, so a single delivery can exceed it.
          a.bytes = Bytes(past ? 65000 : 2000, past ? 70000 : 6000);
          break;
        }
      }
    } else {
      a.kind = WorldAction::Kind::LoadOn;
      a.rate = Pick(std::vector<double>{500, 5000, 21277});
      a.n = Chance(0.5) ? 0 : 8;
      plan.world.push_back(a);
      WorldAction off = a;
      off.kind = WorldAction::Kind::LoadOff;
      off.at = at + Ms(Between(50, 800));
      plan.world.push_back(off);
      return;
    }
    // Reached only by kinds that have not pushed their main action yet; without the returns above,
    // paired actions would be added twice.
    plan.world.push_back(a);
  }

  std::mt19937_64 rng_;
};

// ---- running it -------------------------------------------------------------

enum MarkTag : int { kPressBegin = 1, kPressEnd, kReadingBegin, kReadingEnd };

// Begin and end are the log's sequence numbers just before and after the press was dispatched, so
// what the handler itself did lies between them.
struct PressRecord {
  int id = 0;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// The world's thread: the plan's actions at their times, and the user who
// dismisses held error boxes after a short look.
class World {
public:
  // The thread starts in the constructor's body, when the members it uses exist. Plan, simulator
  // and window are held by reference and must outlive this object.
  World(const Plan& plan, sim::SimDriver& sim, test::MemoryWindow& window, Clock::time_point start)
      : plan_(plan), sim_(sim), window_(window), start_(start) {
    thread_ = std::thread([this] { Run(); });
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  ~World() { Stop(); }

  // May be called twice, as happens when RunSchedule stops the world and the destructor runs
  // later: the second call finds nothing to join. Once it returns, no further action or dismissal
  // can happen.
  void Stop() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  std::uint64_t Faults() const { return faults_.load(); }

private:
  void Run() {
    std::size_t next = 0;
    std::optional<Clock::time_point> boxSeen;
    std::unique_lock lock(mutex_);
    while (!stop_) {
      const auto now = Clock::now();
      // The lock is released during an action so that Stop can set its flag meanwhile. This inner
      // loop does not look at the flag, so actions already due in this pass are still carried out.
      while (next < plan_.world.size() && start_ + plan_.world[next].at <= now) {
        lock.unlock();
        Do(plan_.world[next++]);
        lock.lock();
      }
      if (window_.OpenBoxCount() > 0) {
        if (!boxSeen) {
          boxSeen = now;
        }
        // The delay counts from the first pass that saw an open box. Dismissing one resets it, so
        // with several boxes open each gets a delay of its own; with a delay of 0 a box goes in
        // the pass that finds it.
        if (now - *boxSeen >= plan_.dismissDelay) {
          window_.DismissOneBox();
          boxSeen.reset();
        }
      } else {
        boxSeen.reset();
      }
      // New boxes are noticed by polling, so even with no action due the loop must wake every 2
      // ms; Stop cuts the wait short.
      wake_.wait_for(lock, 2ms);
    }
  }

  void Do(const WorldAction& a) {
    // Counts actions of every kind, also the ones that mend something, such as Plug or FullWrites.
    faults_.fetch_add(1);
    const std::string serial = kSerials[a.device];
    const std::string_view target = a.allDevices ? sim::kAllDevices : std::string_view(serial);
    switch (a.kind) {
      case WorldAction::Kind::Unplug:
        sim_.Unplug(serial);
        break;
      case WorldAction::Kind::Plug:
        sim_.Plug(serial);
        break;
      case WorldAction::Kind::AddAdapter:
        sim_.AddAdapter(serial);
        break;
      case WorldAction::Kind::FailOnce:
        sim_.Fail(target, a.op, sim::FailRule::Once(a.n));
        break;
      case WorldAction::Kind::FailAlways:
        sim_.Fail(target, a.op, sim::FailRule::EveryCall());
        break;
      case WorldAction::Kind::ClearFailures:
        sim_.ClearFailures();
        break;
      case WorldAction::Kind::ShortWrites:
        sim_.ShortWrites(serial, a.n);
        break;
      case WorldAction::Kind::FullWrites:
        sim_.ShortWrites(serial, std::nullopt);
        break;
      case WorldAction::Kind::Inject:
        sim_.Inject(serial, a.bytes);
        break;
      case WorldAction::Kind::Report:
        sim_.QueueReport(serial, a.code, a.bytes);
        break;
      case WorldAction::Kind::LoadOn:
        sim_.StartReportLoad(serial, a.rate, static_cast<std::uint8_t>(a.n));
        break;
      case WorldAction::Kind::LoadOff:
        sim_.StopReportLoad(serial);
        break;
    }
  }

  const Plan& plan_;
  sim::SimDriver& sim_;
  test::MemoryWindow& window_;
  Clock::time_point start_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<std::uint64_t> faults_{0};
  std::thread thread_;
};

// The emptyings and Clears the dialog's presses asked for, as windows of the
// recorder's sequence.
std::vector<TimedEvent> EventsOf(const std::vector<PressRecord>& presses,
                                 const RecordingDriver& recorder) {
  std::vector<TimedEvent> events;
  // Events come out in the order of the presses. Buttons other than Init, Stop and Clear add none.
  for (const PressRecord& p : presses) {
    const RecordingDriver::Writes writes = recorder.WritesBetween(p.begin, p.end);
    if (p.id == IDC_INIT) {
      // Init empties the buffer before its first frame, when it found an
      // adapter; without a write we cannot tell whether it did.
      if (writes.any) {
        // The first write narrows the window: a press from 10 to 20 whose first write begins at 14
        // gives 10..14. A narrower window leaves fewer possible placements and so a stricter count
        // check.
        events.push_back({TimedEvent::Kind::Empty, p.begin, writes.firstBegin});
      } else {
        events.push_back({TimedEvent::Kind::MaybeEmpty, p.begin, p.end});
      }
    } else if (p.id == IDC_STOP) {
      // Stop empties it after its last frame.
      if (writes.any) {
        // The mirror image of Init: if the last write of the press 10..20 ended at 17, the window
        // is 17..20.
        events.push_back({TimedEvent::Kind::Empty, writes.lastEnd, p.end});
      } else {
        events.push_back({TimedEvent::Kind::MaybeEmpty, p.begin, p.end});
      }
    } else if (p.id == IDC_CLEAR) {
      events.push_back({TimedEvent::Kind::Clear, p.begin, p.end});
    }
  }
  return events;
}

std::string Describe(const Plan& plan) {
  std::ostringstream out;
  out << "close at " << plan.closeAt.count() << " ms"
      << (plan.closeByRequest ? " by the close request" : " by WM_CLOSE") << ", " << plan.adapters
      << " adapter(s)" << (plan.listener ? " and a listener" : "")
      << (plan.display == ReportDisplay::Direct ? ", direct display" : ", deferred display")
      << (plan.holdBoxes ? ", boxes held " + std::to_string(plan.dismissDelay.count()) + " ms" : "")
      << ", unplug in calls " << plan.unplugInCalls << ", " << plan.presses.size() << " presses, "
      << plan.world.size() << " world actions";
  return out.str();
}

}  // namespace

// Builds the plan anew from the seed without running it; RunSchedule gets the same plan because it
// starts its Planner the same way.
std::string DescribeSchedule(std::uint64_t seed) {
  return Describe(Planner(seed).Make());
}

// The calling thread becomes the dialog's thread until this returns. Simulator, window and
// settings are local, so schedules on different threads do not share them. Failures are collected
// instead of ending the run, so one report can list several.
ScheduleReport RunSchedule(std::uint64_t seed, const ScheduleOptions& options) {
  ScheduleReport report;
  report.seed = seed;
  const Plan plan = Planner(seed).Make();
  auto fail = [&report](std::string what) { report.failures.push_back(std::move(what)); };

  sim::SimOptions simOptions;
  simOptions.recordCalls = false;
  sim::SimDriver sim(simOptions);
  for (std::size_t i = 0; i < plan.adapters; ++i) {
    sim.AddAdapter(kSerials[i]);
  }
  // The second serial exists unplugged when the plan starts with one, so the
  // world can plug it in.
  if (plan.adapters < 2) {
    // With no adapter at the start this is the only serial the simulator knows, until AddAdapter
    // brings in the third.
    sim.AddAdapter(kSerials[1], false);
  }
  if (plan.listener) {
    sim.AddNode(sim::MakeListenerNode());
  }

  // Derives a different seed for the recorder. With the plain seed, its generator, which is of the
  // same type as the Planner's, would repeat the numbers the plan was made from.
  RecordingDriver recorder(sim, seed * 0x9E3779B97F4A7C15ULL + 1);
  recorder.SetUnplugInCalls(plan.unplugInCalls);
  test::MemoryWindow window;
  window.SetDialogThread(std::this_thread::get_id());
  window.SetHoldBoxes(plan.holdBoxes);
  test::MemoryProfile profile;

  std::atomic<std::uint32_t> maxReceiveCount{0};
  std::vector<PressRecord> presses;
  std::optional<Clock::time_point> closeBegin;
  std::optional<Clock::time_point> closeEnd;
  std::size_t boxesBeforeClose = 0;

  // Held by pointer so that its destruction can be timed on its own below. It refers to the
  // recorder, window and profile, which must therefore be declared before it.
  auto dialog = std::make_unique<CDlgMain>(
      nullptr, DlgServices{recorder, window, profile, CompiledStringResources(), SystemClock()},
      DlgOptions{plan.display});
  auto dispatch = [&](std::uint32_t message, std::uintptr_t wParam) {
    std::intptr_t result = 0;
    // The pointer is already null while reset() runs the destructor, so a message sent from there
    // is dropped.
    if (dialog) {
      dialog->ProcessWindowMessage(message, wParam, 0, result);
    }
  };
  auto close = [&] {
    // Only the first close sets the start time and the number of earlier boxes; a repeated close
    // must not shorten the measured time.
    if (!closeBegin) {
      closeBegin = Clock::now();
      boxesBeforeClose = window.BoxCount();
    }
    dispatch(kWmClose, 0);
    if (!closeEnd) {
      closeEnd = Clock::now();
    }
  };
  window.SetCloseHandler(close);
  auto sample = [&] {
    // Needs a living dialog, so it is used only before the reset below. The maximum covers the
    // sampled moments, not every value in between.
    const std::uint32_t held = dialog->ReceiveCount();
    if (held > maxReceiveCount.load()) {
      maxReceiveCount.store(held);
    }
  };
  auto ended = [&] { return window.EndDialogCount() > 0; };

  const auto start = Clock::now();
  // Uses the same start as the presses, so the two lists of the plan run on one time line.
  World world(plan, sim, window, start);
  auto waitUntil = [&](Clock::time_point until) {
    // Waits inside the window's dispatch instead of sleeping, since window calls from the workers
    // need this thread to serve them.
    window.WaitDispatching([&] {
      sample();
      return ended() || Clock::now() >= until;
    });
  };

  dispatch(kWmInitDialog, 0);
  dispatch(kWmShowWindow, 1);
  for (const Press& press : plan.presses) {
    waitUntil(start + press.at);
    // The program may have ended the dialog itself during the wait; the remaining presses then
    // have no dialog to go to.
    if (ended()) {
      break;
    }
    for (const Edit& e : press.edits) {
      switch (e.kind) {
        case Edit::Kind::Type:
          window.TypeText(e.id, e.text);
          break;
        case Edit::Kind::Click:
          window.Click(e.id);
          break;
        case Edit::Kind::Select:
          window.SetListSelection(e.id, e.index);
          break;
      }
    }
    // The mark is set after the edits and directly before the dispatch, which keeps the window
    // given to the count check as narrow as possible.
    PressRecord record{press.id, recorder.Mark(kPressBegin), 0};
    if (press.id == 0) {
      dispatch(kWmShowWindow, 1);
    } else {
      if (press.id == IDC_HIGH_SPEED || press.id == IDC_LOW_SPEED || press.id == IDC_ONE_WIRE) {
        window.Click(press.id);
      }
      dispatch(kWmCommand, MakeCommandParam(press.id, kBnClicked));
    }
    record.end = recorder.Mark(kPressEnd);
    presses.push_back(record);
    ++report.presses;
    sample();
  }
  waitUntil(start + plan.closeAt);

  // The counters are read while the program runs on, as a user would read them.
  std::optional<TimedEvent> reading;
  std::uint64_t frames = 0;
  std::uint64_t errors = 0;
  // With direct display, or when the dialog has already ended, no reading is taken and the
  // counters stay unchecked.
  if (!ended() && plan.display == ReportDisplay::Deferred) {
    // Marks on both sides of the two reads are needed because the receiver goes on counting: a
    // chunk whose window overlaps them may or may not be included in the values.
    const std::uint64_t lo = recorder.Mark(kReadingBegin);
    frames = dialog->FramesCounted();
    errors = dialog->ErrorsCounted();
    reading = TimedEvent{TimedEvent::Kind::Reading, lo, recorder.Mark(kReadingEnd)};
  }

  // Must be read before the close below, after which an ended dialog would no longer show who
  // ended it.
  report.closedByProgram = ended();
  if (!ended()) {
    if (plan.closeByRequest) {
      window.PostClose();
    } else {
      close();
    }
  }
  // The close request is served by the dialog's dispatch; a close that never
  // ends is a hang, reported after a bound far above any specified wait.
  const auto giveUp = Clock::now() + 20s;
  window.WaitDispatching([&] { return ended() || Clock::now() >= giveUp; });
  if (!ended()) {
    fail("the dialog did not end within 20 s of the close");
  }

  // Asked before the reset, because the answer comes from the dialog.
  if (!dialog->WorkersEnded()) {
    fail("a worker thread was still running after the close");
  }
  const auto destroyBegin = Clock::now();
  // The world is still running here, so faults can also meet the destructor. It is stopped
  // straight afterwards, before the checks look at the simulator and the window.
  dialog.reset();
  const auto destroyed = Clock::now() - destroyBegin;
  world.Stop();

  // Time: the specified waits, the boxes the user kept open meanwhile on the
  // dialog's thread, and the slack.
  std::size_t closeBoxes = 0;
  const auto boxes = window.Boxes();
  for (std::size_t i = boxesBeforeClose; i < boxes.size(); ++i) {
    // Only boxes opened on this thread since the close began are counted, as a worker's box does
    // not hold up the dialog's thread by itself.
    closeBoxes += boxes[i].thread == std::this_thread::get_id() ? 1U : 0U;
  }
  if (closeBegin && closeEnd) {
    report.closeTime = std::chrono::duration_cast<Ms>(*closeEnd - *closeBegin);
    // For example, with 1000 ms of slack, a dismiss delay of 60 ms and two boxes, the bound is 350
    // + 1000 + 2 * (60 + 20) = 1510 ms. The extra 20 ms for each box leave room for the world's
    // polling.
    const Ms bound = kSpecifiedCloseWaits + options.slack +
                     Ms(static_cast<long>(closeBoxes) * (plan.dismissDelay.count() + 20));
    if (report.closeTime > bound) {
      fail("closing took " + std::to_string(report.closeTime.count()) + " ms, more than " +
           std::to_string(bound.count()) + " ms");
    }
  }
  if (destroyed > options.slack) {
    fail("destroying the dialog took " +
         std::to_string(std::chrono::duration_cast<Ms>(destroyed).count()) + " ms");
  }

  if (sim.ClosedHandleCalls() != 0) {
    fail(std::to_string(sim.ClosedHandleCalls()) + " driver calls on closed or unknown handles");
  }
  // The dialog is gone by now, so a handle still open has no owner left to close it.
  for (const std::string& serial : sim.AllAdapters()) {
    const auto state = sim.State(serial);
    if (state && state->open) {
      fail("the handle of " + serial + " was left open");
    }
  }
  if (window.StarvedCalls() != 0) {
    fail(std::to_string(window.StarvedCalls()) +
         " window calls waited for a dialog thread that "
         "did not dispatch");
  }
  if (window.ThreadRuleViolations() != 0) {
    fail("window dispatch from a thread not the dialog's");
  }
  if (window.OpenBoxCount() != 0) {
    fail("an error box was still open at the end");
  }
  // Exactly 65536 is allowed: that is a full buffer, not an overrun.
  if (maxReceiveCount.load() > 65536) {
    fail("receiveCount reached " + std::to_string(maxReceiveCount.load()));
  }

  const std::vector<Chunk> chunks = recorder.Chunks();
  for (const Chunk& c : chunks) {
    report.bytesRead += c.bytes.size();
  }
  report.boxes = boxes.size();
  report.faults = world.Faults();

  if (reading) {
    std::vector<TimedEvent> events = EventsOf(presses, recorder);
    // The reading goes last because its marks were set after the last press, which keeps the
    // events in sequence order.
    events.push_back(*reading);
    const CountRange range = CountsAfter(chunks, events);
    report.countsChecked = true;
    report.framesCounted = frames;
    report.errorsCounted = errors;
    if (!range.explained) {
      fail("no placement of the presses explains the stream (a fault of the test)");
    } else {
      // Both ends of the range are allowed. It is a range because a chunk and an emptying whose
      // windows overlap could have happened in either order.
      if (frames < range.minFrames || frames > range.maxFrames) {
        fail("Count: " + std::to_string(frames) + ", the reports read allow " +
             std::to_string(range.minFrames) + ".." + std::to_string(range.maxFrames));
      }
      if (errors < range.minErrors || errors > range.maxErrors) {
        fail("Errors: " + std::to_string(errors) + ", the reports read allow " +
             std::to_string(range.minErrors) + ".." + std::to_string(range.maxErrors));
      }
    }
  }
  if (!report.failures.empty()) {
    // The plan's summary is put first, and only when something failed, because callers take an
    // empty list as success.
    report.failures.insert(report.failures.begin(), Describe(plan));
  }
  return report;
}

}  // namespace tarvik::fault
