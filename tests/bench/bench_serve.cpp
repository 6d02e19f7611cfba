// tarvik-cli serve's server at the bus ceiling: a simulated adapter reporting
// 21,277 frames a second (the most a 1 Mbit/s bus carries), served on the
// loopback address to 1 and to 8 clients in turn, interleaved. Prints, for
// each run: frames missing at every client, the CPU of the server's threads
// (the adapter's receive thread, the network, fan-out and sender threads) as
// a share of one core and per client, and each frame's delay from the
// simulated adapter queuing it to a client reading it (median, p99, max).
//
//   tarvik_bench_serve [--seconds S] [--rounds N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adapter/AdapterSession.h"
#include "cli/SocketcandServer.h"
#include "e2e/ProcessStats.h"
#include "platform/net/NetSocket.h"
#include "remote/Socketcand.h"
#include "sim/Simulator.h"

namespace {

using namespace std::chrono_literals;
using namespace tarvik;
using SteadyClock = std::chrono::steady_clock;

constexpr char kSerial[] = "BENCH1";
constexpr double kCeiling = 21277;

struct ClientResult {
  std::vector<std::uint32_t> sequences;
  std::vector<std::int64_t> receivedNs;  // steady clock, beside each sequence
};

// Reads frames until `stop`, keeping each load frame's sequence and when it
// was read.
void RunClient(std::uint16_t port, const std::atomic<bool>& ready, const std::atomic<bool>& stop,
               std::atomic<int>& inRawMode, ClientResult& result) {
  std::string error;
  const net::Handle s = net::Connect("127.0.0.1", port, 5000, error);
  if (s == net::kInvalid) {
    std::fprintf(stderr, "bench_serve: %s\n", error.c_str());
    std::exit(1);
  }
  const std::string hello = "< open can0 >< rawmode >";
  net::Send(s, hello.data(), hello.size());
  remote::ElementReader reader;
  std::vector<remote::ElementReader::Item> items;
  std::vector<char> buffer(1U << 16);
  int oks = 0;
  while (!stop.load()) {
    std::vector<net::PollEntry> p = {{s}};
    net::Poll(p, 20);
    bool closed = false;
    const long n = net::Receive(s, buffer.data(), buffer.size(), closed);
    if (n < 0 || closed) {
      break;
    }
    if (n == 0) {
      continue;
    }
    const std::int64_t now = SteadyClock::now().time_since_epoch().count();
    items.clear();
    reader.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), items);
    for (const auto& item : items) {
      if (item.text == " ok " && ++oks == 2) {
        ++inRawMode;
        continue;
      }
      if (!ready.load() || item.text.size() < 40) {
        continue;
      }
      const auto parsed = remote::ParseElement(item.text);
      if (!parsed.command || parsed.command->verb != remote::Verb::Frame ||
          parsed.command->frame.id != 0x7E0) {
        continue;
      }
      const auto& d = parsed.command->frame.data;
      result.sequences.push_back((std::uint32_t{d[0]} << 24) | (std::uint32_t{d[1]} << 16) |
                                 (std::uint32_t{d[2]} << 8) | d[3]);
      result.receivedNs.push_back(now);
    }
  }
  net::Close(s);
}

double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) {
    return 0;
  }
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  return v[i];
}

void Run(int clients, std::chrono::seconds seconds) {
  sim::SimOptions options;
  options.busBitRate = 1000000;
  sim::SimDriver sim(options);
  sim.AddAdapter(kSerial);
  const auto before = bench::ProcessThreads();
  std::unique_ptr<adapter::Session> session;
  if (adapter::Session::Open(sim, kSerial, {}, session) != adapter::Status::Ok) {
    std::fprintf(stderr, "bench_serve: cannot open the simulated adapter\n");
    std::exit(1);
  }
  adapter::BusSettings bus;
  bus.bitRateRow = *adapter::BitRateRow(1000000);
  session->Setup(bus, {});
  cli::ServeSettings settings;
  settings.port = 0;
  std::atomic<std::uint64_t> notes{0};
  cli::SocketcandServer server(*session, settings, [&](std::string_view line) {
    if (line.find("dropped") != std::string_view::npos) {
      std::fprintf(stderr, "bench_serve: %.*s\n", static_cast<int>(line.size()), line.data());
    }
    ++notes;
  });
  std::string error;
  if (!server.Start(error)) {
    std::fprintf(stderr, "bench_serve: %s\n", error.c_str());
    std::exit(1);
  }
  std::set<bench::ThreadId> serverThreads;
  for (const auto t : bench::ProcessThreads()) {
    if (before.count(t) == 0) {
      serverThreads.insert(t);
    }
  }
  std::atomic<bool> ready{false};
  std::atomic<bool> stop{false};
  std::atomic<int> inRawMode{0};
  std::vector<ClientResult> results(static_cast<std::size_t>(clients));
  std::vector<std::thread> threads;
  for (auto& r : results) {
    threads.emplace_back([&, port = server.Port()] { RunClient(port, ready, stop, inRawMode, r); });
  }
  while (inRawMode.load() < clients) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(300ms);  // past the settling after rawmode
  ready = true;
  bench::CpuMeter meter({{"server", serverThreads}});
  meter.Start();
  sim.StartReportLoad(kSerial, kCeiling, 8);
  std::this_thread::sleep_for(seconds);
  sim.StopReportLoad(kSerial);
  meter.Stop();
  std::this_thread::sleep_for(500ms);  // what is on its way arrives
  stop = true;
  for (auto& t : threads) {
    t.join();
  }
  // The load's sequences run from 0; the last one any client saw ends it.
  std::uint32_t last = 0;
  for (const auto& r : results) {
    for (const auto s : r.sequences) {
      last = std::max(last, s);
    }
  }
  const std::uint64_t expected = std::uint64_t{last} + 1;
  std::uint64_t worstMissing = 0;
  std::uint64_t totalMissing = 0;
  std::vector<double> delaysUs;
  for (const auto& r : results) {
    std::vector<std::uint32_t> seen = r.sequences;
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    const std::uint64_t missing = expected - seen.size();
    worstMissing = std::max(worstMissing, missing);
    totalMissing += missing;
    // The simulator keeps when the last 65,536 reports were queued.
    for (std::size_t i = 0; i < r.sequences.size(); i += 7) {
      if (r.sequences[i] + 65536U <= last) {
        continue;
      }
      const auto queued = sim.ReportQueuedAt(kSerial, r.sequences[i]);
      if (queued) {
        delaysUs.push_back(static_cast<double>(r.receivedNs[i] - queued->count()) / 1000.0);
      }
    }
  }
  const double rate = static_cast<double>(expected) / meter.WallSeconds();
  const double share = meter.GroupShare("server") * 100.0;
  const double p50 = Percentile(delaysUs, 0.5);
  const double p99 = Percentile(delaysUs, 0.99);
  const double worst = delaysUs.empty() ? 0 : delaysUs.back();
  std::printf(
      "%d client%s  %8llu frames (%6.0f/s)  missing: worst client %llu, all %llu  "
      "server CPU %5.1f %% of a core (%4.1f %% per client)  delay us: median %6.0f  p99 %6.0f  "
      "max %6.0f  (%zu samples)  session drops %llu\n",
      clients, clients == 1 ? " " : "s", static_cast<unsigned long long>(expected), rate,
      static_cast<unsigned long long>(worstMissing), static_cast<unsigned long long>(totalMissing),
      share, share / clients, p50, p99, worst, delaysUs.size(),
      static_cast<unsigned long long>(session->Counts().dropped));
  std::fflush(stdout);
  server.Stop();
  session->Close();
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) {
      seconds = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--rounds") == 0) {
      rounds = std::atoi(argv[i + 1]);
    }
  }
  std::printf("serve at %.0f frames/s, %d s a run, 1 and 8 clients interleaved, %d rounds\n",
              kCeiling, seconds, rounds);
  for (int r = 0; r < rounds; ++r) {
    Run(1, std::chrono::seconds(seconds));
    Run(8, std::chrono::seconds(seconds));
  }
  return 0;
}
