#include "cli/SocketcandServer.h"

#include <algorithm>
#include <system_error>

#include "base/ThreadStart.h"

namespace tarvik::cli {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr int kPollMs = 20;
constexpr auto kReceiveWait = 50ms;
constexpr auto kSendSlice = 100ms;
// Once-only frames waiting for the adapter, from every client together.
constexpr std::size_t kMostQueuedSends = 1024;
// Read per client per turn, so one busy client cannot starve the others.
constexpr std::size_t kReadPerTurn = 64U << 10;

std::string IdText(const remote::Frame& f) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  const int digits = f.extended ? 8 : 3;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    text += kHex[(f.id >> shift) & 0xFU];
  }
  return text;
}

bool SameId(const remote::Frame& a, const remote::Frame& b) {
  return a.id == b.id && a.extended == b.extended;
}

bool Echoes(const trace::TraceRecord& r, const remote::Frame& f) {
  return r.id == f.id && r.Is(trace::kExtended) == f.extended && !r.Is(trace::kRemote) &&
         r.length == f.length &&
         std::equal(f.data.begin(), f.data.begin() + f.length, r.data.begin());
}

adapter::TxFrame ToTx(const remote::Frame& f) {
  adapter::TxFrame tx;
  tx.id = f.id;
  tx.extended = f.extended;
  tx.length = f.length;
  tx.data = f.data;
  tx.reportBack = true;
  return tx;
}

}  // namespace

SocketcandServer::SocketcandServer(adapter::Session& session, ServeSettings settings, Note note)
    : session_(session), settings_(std::move(settings)), note_(std::move(note)) {}

SocketcandServer::~SocketcandServer() {
  Stop();
}

bool SocketcandServer::Start(std::string& error) {
  if (!sockets_.Ok()) {
    error = "the system's sockets cannot be used";
    return false;
  }
  listener_ = net::Listen(settings_.address, settings_.port, port_, error);
  if (listener_ == net::kInvalid) {
    return false;
  }
  try {
    network_ = StartThread([this] { NetworkLoop(); });
    fanOut_ = StartThread([this] { FanOutLoop(); });
    sender_ = StartThread([this] { SenderLoop(); });
  } catch (const std::system_error&) {
    error = "cannot start the server's threads";
    started_ = true;
    Stop();
    return false;
  }
  started_ = true;
  return true;
}

void SocketcandServer::Stop() {
  if (!started_) {
    if (listener_ != net::kInvalid) {
      net::Close(listener_);
      listener_ = net::kInvalid;
    }
    return;
  }
  started_ = false;
  stop_.store(true);
  {
    const std::lock_guard lock(sendMutex_);
    sendReady_.notify_all();
  }
  for (std::thread* t : {&network_, &fanOut_, &sender_}) {
    if (t->joinable()) {
      t->join();
    }
  }
  // Every thread is gone: what is left is this thread's alone.
  for (auto& c : clients_) {
    net::Close(c->socket);
  }
  clients_.clear();
  net::Close(listener_);
  listener_ = net::kInvalid;
}

ServeCounts SocketcandServer::Counts() const {
  const std::lock_guard lock(mutex_);
  ServeCounts c = counts_;
  c.connected = clients_.size();
  return c;
}

void SocketcandServer::Say(const std::string& line) {
  const std::lock_guard lock(noteMutex_);
  if (note_) {
    note_(line);
  }
}

void SocketcandServer::NetworkLoop() {
  std::vector<net::PollEntry> entries;
  std::vector<Client*> polled;
  while (!stop_.load()) {
    entries.clear();
    polled.clear();
    entries.push_back({listener_});
    {
      const std::lock_guard lock(mutex_);
      const SteadyTime now = SteadyClock::now();
      for (auto& c : clients_) {
        entries.push_back({c->socket, !c->out.empty() && now >= c->holdUntil});
        polled.push_back(c.get());
      }
    }
    if (!net::Poll(entries, kPollMs)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      continue;
    }
    if (entries[0].readable) {
      AcceptAll();
    }
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if (entries[i + 1].readable) {
        ReadFrom(*polled[i]);
      }
    }
    {
      // Bytes held back or left over by the fan-out go now.
      const std::lock_guard lock(mutex_);
      const SteadyTime now = SteadyClock::now();
      for (auto& c : clients_) {
        FlushLocked(*c, now);
      }
    }
    RemoveFinished();
  }
}

void SocketcandServer::AcceptAll() {
  for (;;) {
    std::string peer;
    const net::Handle s = net::Accept(listener_, peer);
    if (s == net::kInvalid) {
      return;
    }
    std::unique_lock lock(mutex_);
    if (clients_.size() >= settings_.maxClients) {
      ++counts_.refused;
      lock.unlock();
      const std::string refusal =
          remote::FormatError("too many clients: at most " + std::to_string(settings_.maxClients));
      net::Send(s, refusal.data(), refusal.size());
      net::ShutDown(s);
      net::Close(s);
      Say("refused a client from " + peer + ": " + std::to_string(settings_.maxClients) +
          " clients are connected (--max-clients)");
      continue;
    }
    auto client = std::make_unique<Client>();
    client->number = nextNumber_++;
    client->socket = s;
    client->peer = peer;
    client->out = "< hi >";
    Client& c = *client;
    clients_.push_back(std::move(client));
    ++counts_.accepted;
    FlushLocked(c, SteadyClock::now());
    lock.unlock();
    Say("client " + std::to_string(c.number) + " (" + peer + ") connected");
  }
}

void SocketcandServer::ReadFrom(Client& client) {
  std::array<char, 16384> chunk{};
  std::vector<remote::ElementReader::Item> items;
  std::size_t taken = 0;
  while (taken < kReadPerTurn && !stop_.load()) {
    bool closed = false;
    const long n = net::Receive(client.socket, chunk.data(), chunk.size(), closed);
    if (n < 0 || closed) {
      const std::lock_guard lock(mutex_);
      client.gone = true;
      return;
    }
    if (n == 0) {
      return;
    }
    taken += static_cast<std::size_t>(n);
    items.clear();
    client.reader.Feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)), items);
    for (const auto& item : items) {
      Handle(client, item);
    }
  }
}

void SocketcandServer::Handle(Client& client, const remote::ElementReader::Item& item) {
  using Kind = remote::ElementReader::Kind;
  switch (item.kind) {
    case Kind::Garbage:
      Reply(client, remote::FormatError("expected a command between < and >"));
      return;
    case Kind::CutShort:
      Reply(client, remote::FormatError("a command cut short by the start of another"));
      return;
    case Kind::TooLong:
      Reply(client, remote::FormatError("a command longer than " +
                                        std::to_string(remote::kMaxElement) + " characters"));
      return;
    case Kind::Element:
      break;
  }
  const remote::Parsed parsed = remote::ParseElement(item.text);
  if (!parsed.command) {
    Reply(client, remote::FormatError(parsed.error));
    return;
  }
  Command(client, *parsed.command);
}

void SocketcandServer::Command(Client& client, const remote::Command& c) {
  using remote::Verb;
  Mode mode = Mode::Closed;
  {
    const std::lock_guard lock(mutex_);
    mode = client.mode;
  }
  switch (c.verb) {
    case Verb::Echo:
      Reply(client, "< echo >");
      return;
    case Verb::Hi:
    case Verb::Ok:
    case Verb::Frame:
    case Verb::Error:
      Reply(client, remote::FormatError("that is the server's element, not a command"));
      return;
    case Verb::Open:
      if (mode != Mode::Closed) {
        Reply(client, remote::FormatError("the bus is open already"));
      } else if (c.name != settings_.busName) {
        Reply(client, remote::FormatError("no bus " + c.name + " here: this server has " +
                                          settings_.busName));
      } else {
        {
          const std::lock_guard lock(mutex_);
          client.mode = Mode::Bcm;
        }
        Reply(client, "< ok >");
      }
      return;
    default:
      break;
  }
  if (mode == Mode::Closed) {
    Reply(client, remote::FormatError("open the bus first: open " + settings_.busName));
    return;
  }
  switch (c.verb) {
    case Verb::RawMode: {
      Reply(client, "< ok >");
      const std::lock_guard lock(mutex_);
      client.mode = Mode::Raw;
      client.holdUntil = SteadyClock::now() + settings_.rawModeSettle;
      return;
    }
    case Verb::BcmMode: {
      {
        const std::lock_guard lock(mutex_);
        client.mode = Mode::Bcm;
      }
      Reply(client, "< ok >");
      return;
    }
    case Verb::ControlMode:
    case Verb::IsotpMode:
      Reply(client, remote::FormatError("only rawmode and bcmmode are served"));
      return;
    case Verb::Send: {
      std::unique_lock lock(sendMutex_);
      if (sendQueue_.size() >= kMostQueuedSends) {
        lock.unlock();
        Reply(client, remote::FormatError("frame not sent: " + std::to_string(kMostQueuedSends) +
                                          " frames wait for the bus already"));
        return;
      }
      sendQueue_.push_back({client.number, c.frame});
      sendReady_.notify_one();
      return;
    }
    case Verb::Add:
    case Verb::Update:
    case Verb::Delete:
      if (const std::string why = PeriodicCommand(client, c); !why.empty()) {
        Reply(client, remote::FormatError(why));
      }
      return;
    case Verb::Filter:
    case Verb::Subscribe:
    case Verb::Unsubscribe: {
      if (mode != Mode::Bcm) {
        Reply(client,
              remote::FormatError("filter, subscribe and unsubscribe are commands of bcmmode"));
        return;
      }
      bool known = true;
      {
        const std::lock_guard lock(mutex_);
        auto& filters = client.filters;
        const auto same = std::find_if(filters.begin(), filters.end(),
                                       [&](const RxFilter& f) { return SameId(f.match, c.frame); });
        if (c.verb == Verb::Unsubscribe) {
          known = same != filters.end();
          if (known) {
            filters.erase(same);
          }
        } else {
          RxFilter f;
          f.match = c.frame;
          if (c.verb == Verb::Subscribe) {
            f.match.length = 0;
          }
          f.gapUs = c.periodUs;
          if (same != filters.end()) {
            *same = f;
          } else {
            filters.push_back(f);
          }
        }
      }
      if (!known) {
        Reply(client, remote::FormatError("no filter for " + IdText(c.frame)));
      }
      return;
    }
    default:
      return;
  }
}

std::string SocketcandServer::PeriodicCommand(Client& client, const remote::Command& c) {
  using remote::Verb;
  std::unique_lock lock(jobsMutex_);
  std::size_t slot = 0;
  for (std::size_t s = 1; s < jobs_.size(); ++s) {
    if (jobs_[s].owner == client.number && SameId(jobs_[s].frame, c.frame)) {
      slot = s;
    }
  }
  if (c.verb == Verb::Delete || c.verb == Verb::Update) {
    if (slot == 0) {
      return "no cyclic frame " + IdText(c.frame) + " of this client";
    }
    const std::uint32_t period = jobs_[slot].periodMs;
    lock.unlock();
    const adapter::Status s =
        c.verb == Verb::Delete
            ? session_.Abort(static_cast<std::uint8_t>(slot))
            : session_.Transmit(ToTx(c.frame), {static_cast<std::uint8_t>(slot), period, true});
    if (s != adapter::Status::Ok) {
      return std::string("the adapter did not take it: ") + adapter::StatusText(s);
    }
    lock.lock();
    if (c.verb == Verb::Delete) {
      jobs_[slot] = {};
    } else {
      jobs_[slot].frame = c.frame;
    }
    return {};
  }
  // Add. The adapter counts its periods in whole milliseconds.
  if (c.periodUs % 1000 != 0 || c.periodUs < 1000 ||
      c.periodUs > static_cast<std::int64_t>(adapter::kMaxPeriodMs) * 1000) {
    return "the adapter sends every 1 to 65535 ms, in whole milliseconds";
  }
  if (slot == 0) {
    for (std::size_t s = 1; s < jobs_.size() && slot == 0; ++s) {
      if (jobs_[s].owner == 0) {
        slot = s;
      }
    }
  }
  if (slot == 0) {
    return "no free periodic slot: the adapter has 7 and all are in use";
  }
  const auto period = static_cast<std::uint32_t>(c.periodUs / 1000);
  // Taken before the adapter hears of it, so no other client takes it meanwhile.
  const Job before = jobs_[slot];
  jobs_[slot] = {client.number, c.frame, period};
  lock.unlock();
  const adapter::Status s =
      session_.Transmit(ToTx(c.frame), {static_cast<std::uint8_t>(slot), period, true});
  if (s != adapter::Status::Ok) {
    lock.lock();
    jobs_[slot] = before;
    return std::string("the adapter did not take it: ") + adapter::StatusText(s);
  }
  return {};
}

void SocketcandServer::Reply(Client& client, std::string_view text) {
  const std::lock_guard lock(mutex_);
  client.out += text;
  // An answer is never held back, even while frames wait.
  if (SteadyClock::now() < client.holdUntil) {
    const SteadyTime hold = client.holdUntil;
    client.holdUntil = {};
    FlushLocked(client, SteadyClock::now());
    client.holdUntil = hold;
  } else {
    FlushLocked(client, SteadyClock::now());
  }
  CheckBacklogLocked(client);
}

void SocketcandServer::ReplyTo(std::uint64_t number, std::string_view text) {
  const std::lock_guard lock(mutex_);
  for (auto& c : clients_) {
    if (c->number == number && !c->gone && !c->dropped) {
      c->out += text;
      FlushLocked(*c, SteadyClock::now());
      CheckBacklogLocked(*c);
    }
  }
}

void SocketcandServer::FlushLocked(Client& client, SteadyTime now) {
  if (client.out.empty() || client.gone || client.dropped || now < client.holdUntil) {
    return;
  }
  std::size_t done = 0;
  while (done < client.out.size()) {
    const long n = net::Send(client.socket, client.out.data() + done, client.out.size() - done);
    if (n < 0) {
      client.gone = true;
      break;
    }
    if (n == 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  client.out.erase(0, done);
}

void SocketcandServer::CheckBacklogLocked(Client& client) {
  // Bytes held back after rawmode are bounded by the settling time, not the
  // client's reading.
  if (client.out.size() <= settings_.maxBacklog || client.dropped ||
      SteadyClock::now() < client.holdUntil) {
    return;
  }
  client.dropped = true;
  ++counts_.dropped;
  // Wakes the network thread's poll; the socket is closed there.
  net::ShutDown(client.socket);
}

void SocketcandServer::RemoveFinished() {
  std::vector<std::unique_ptr<Client>> finished;
  {
    const std::lock_guard lock(mutex_);
    for (auto it = clients_.begin(); it != clients_.end();) {
      if ((*it)->gone || (*it)->dropped) {
        finished.push_back(std::move(*it));
        it = clients_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished) {
    Forget(*c);
    net::Close(c->socket);
    if (c->dropped) {
      Say("client " + std::to_string(c->number) + " (" + c->peer +
          ") dropped: it read too slowly (" + std::to_string(c->out.size()) +
          " bytes waited for it)");
    } else {
      Say("client " + std::to_string(c->number) + " (" + c->peer + ") left");
    }
  }
}

void SocketcandServer::Forget(Client& client) {
  // Its cyclic frames stop with it, as a closed socket's would.
  std::vector<std::uint8_t> slots;
  {
    const std::lock_guard lock(jobsMutex_);
    for (std::size_t s = 1; s < jobs_.size(); ++s) {
      if (jobs_[s].owner == client.number) {
        slots.push_back(static_cast<std::uint8_t>(s));
      }
    }
  }
  for (const std::uint8_t s : slots) {
    session_.Abort(s);
    const std::lock_guard lock(jobsMutex_);
    jobs_[s] = {};
  }
  const std::lock_guard lock(sendMutex_);
  std::erase_if(sendQueue_, [&](const SendJob& j) { return j.client == client.number; });
}

std::uint64_t SocketcandServer::OriginOf(const trace::TraceRecord& record) {
  {
    const std::lock_guard lock(sendMutex_);
    const auto it = std::find_if(inFlight_.begin(), inFlight_.end(),
                                 [&](const SendJob& j) { return Echoes(record, j.frame); });
    if (it != inFlight_.end()) {
      const std::uint64_t client = it->client;
      inFlight_.erase(it);
      return client;
    }
  }
  const std::lock_guard lock(jobsMutex_);
  for (std::size_t s = 1; s < jobs_.size(); ++s) {
    if (jobs_[s].owner != 0 && Echoes(record, jobs_[s].frame)) {
      return jobs_[s].owner;
    }
  }
  return 0;
}

bool SocketcandServer::PassesLocked(Client& client, const trace::TraceRecord& r) {
  for (RxFilter& f : client.filters) {
    if (f.match.id != r.id || f.match.extended != r.Is(trace::kExtended)) {
      continue;
    }
    bool changed = !f.seen || f.match.length == 0 || r.length != f.lastLength;
    for (std::size_t i = 0; i < f.match.length && !changed; ++i) {
      changed = ((r.data[i] ^ f.last[i]) & f.match.data[i]) != 0;
    }
    if (!changed || (f.seen && f.gapUs > 0 && r.hostTimeUs - f.lastUs < f.gapUs)) {
      return false;
    }
    f.seen = true;
    f.lastLength = r.length;
    f.last = r.data;
    f.lastUs = r.hostTimeUs;
    return true;
  }
  return false;
}

void SocketcandServer::FanOutLoop() {
  std::array<trace::TraceRecord, 512> batch{};
  std::vector<std::string> texts;
  std::vector<std::uint64_t> origins;
  std::string raw;
  while (!stop_.load()) {
    std::size_t got = 0;
    const adapter::Status s = session_.Receive(batch, got, kReceiveWait);
    if (s == adapter::Status::NotPresent || s == adapter::Status::Closed) {
      sessionEnded_.store(true);
      return;
    }
    if (got == 0) {
      continue;
    }
    texts.assign(got, {});
    origins.assign(got, 0);
    for (std::size_t i = 0; i < got; ++i) {
      const trace::TraceRecord& r = batch[i];
      if (r.Is(trace::kError) || r.Is(trace::kNoIdentifier) || r.Is(trace::kRemote) ||
          r.length > 8 || r.present < r.length) {
        continue;
      }
      remote::Frame f;
      f.id = r.id;
      f.extended = r.Is(trace::kExtended);
      f.length = r.length;
      f.data = r.data;
      remote::AppendFrame(texts[i], f, r.hostTimeUs);
      if (r.Is(trace::kTx)) {
        origins[i] = OriginOf(r);
      }
    }
    const std::lock_guard lock(mutex_);
    const SteadyTime now = SteadyClock::now();
    for (auto& c : clients_) {
      if (c->mode == Mode::Closed || c->gone || c->dropped) {
        continue;
      }
      for (std::size_t i = 0; i < got; ++i) {
        if (texts[i].empty() || origins[i] == c->number) {
          continue;
        }
        if (c->mode == Mode::Raw || PassesLocked(*c, batch[i])) {
          c->out += texts[i];
        }
      }
      FlushLocked(*c, now);
      CheckBacklogLocked(*c);
    }
  }
}

void SocketcandServer::SenderLoop() {
  for (;;) {
    SendJob job;
    {
      std::unique_lock lock(sendMutex_);
      sendReady_.wait(lock, [this] { return stop_.load() || !sendQueue_.empty(); });
      if (stop_.load()) {
        return;
      }
      job = sendQueue_.front();
      sendQueue_.pop_front();
      // Before the adapter has it: its echo may come before SendOnce returns.
      inFlight_.push_back(job);
      // An echo that never came (a frame lost to a bus error) is forgotten
      // in time.
      constexpr std::size_t kMostInFlight = 64;
      if (inFlight_.size() > kMostInFlight) {
        inFlight_.pop_front();
      }
    }
    const auto until = SteadyClock::now() + settings_.sendWait;
    adapter::Status s = adapter::Status::TimedOut;
    while (!stop_.load()) {
      s = session_.SendOnce(ToTx(job.frame), kSendSlice);
      if (s != adapter::Status::TimedOut || SteadyClock::now() >= until) {
        break;
      }
    }
    if (s == adapter::Status::Ok) {
      continue;
    }
    {
      const std::lock_guard lock(sendMutex_);
      const auto it = std::find_if(inFlight_.begin(), inFlight_.end(), [&](const SendJob& j) {
        return j.client == job.client && j.frame == job.frame;
      });
      if (it != inFlight_.end()) {
        inFlight_.erase(it);
      }
    }
    if (stop_.load()) {
      return;
    }
    ReplyTo(job.client,
            remote::FormatError(
                std::string("frame ") + IdText(job.frame) + " not sent: " +
                (s == adapter::Status::TimedOut
                     ? "the adapter did not get the previous frame onto the bus (no other node, "
                       "or listen-only?)"
                     : adapter::StatusText(s))));
  }
}

}  // namespace tarvik::cli
