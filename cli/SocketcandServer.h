// tarvik-cli serve: one adapter session offered to network clients in the
// socketcand protocol (remote/Socketcand.h), so that tools written for that
// protocol (python-can's socketcand interface among them) reach the adapter
// from another machine.
//
// A client is greeted "< hi >", opens the bus by its name ("< open can0 >"),
// and is then in the broadcast-manager mode: frames reach it through its
// "< filter >" and "< subscribe >" entries; "< rawmode >" passes it every
// frame instead. In either mode "< send >" sends a frame once (through the
// session's paced slot 0), and "< add >", "< update >" and "< delete >" keep
// a frame going every period in one of the adapter's periodic slots 1..7,
// which belong to the client that added them until it deletes them or goes.
// A frame a client sent reaches every other client, not the sender, as on a
// local CAN socket. Error reports and remote frames are not passed on: the
// protocol's frame element has no place for them.
//
// Threads, all three owned here and joined by Stop: the network thread
// (accepts, reads commands, answers, writes what a client's socket did not
// take at once), the fan-out thread (takes the session's records and writes
// them to every client), and the sender (once-only frames, which wait for the
// previous frame's echo). A client's unwritten bytes are bounded: one that
// lets them pass the bound is dropped with a note, so it slows nobody and
// grows nothing.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "adapter/AdapterSession.h"
#include "platform/net/NetSocket.h"
#include "remote/Socketcand.h"

namespace tarvik::cli {

struct ServeSettings {
  std::string address = "127.0.0.1";
  std::uint16_t port = 29536;  // 0: a free one (Port() tells which)
  std::size_t maxClients = 16;
  std::string busName = "can0";
  // A client whose unwritten bytes pass this is dropped.
  std::size_t maxBacklog = 1U << 20;
  // Frames wait this long after "< ok >" to "< rawmode >": some clients read
  // that answer with one fixed-size read and take anything after it in the
  // same read for a wrong answer.
  std::chrono::milliseconds rawModeSettle{100};
  // How long a once-only frame may wait for the adapter to take it.
  std::chrono::milliseconds sendWait{2000};
};

struct ServeCounts {
  std::uint64_t accepted = 0;
  std::uint64_t refused = 0;
  std::uint64_t dropped = 0;  // clients that read too slowly
  std::size_t connected = 0;
};

class SocketcandServer {
public:
  using Note = std::function<void(std::string_view)>;

  // `session` must be set up and outlive the server; `note` gets one line for
  // each client that comes, goes, is refused or dropped (from any thread).
  SocketcandServer(adapter::Session& session, ServeSettings settings, Note note);
  SocketcandServer(const SocketcandServer&) = delete;
  SocketcandServer& operator=(const SocketcandServer&) = delete;
  ~SocketcandServer();

  // Listens and starts the threads; false with `error` when it cannot.
  bool Start(std::string& error);
  // Ends every connection and joins every thread; later calls do nothing.
  void Stop();

  [[nodiscard]] std::uint16_t Port() const { return port_; }
  // The session ended under the server (the adapter went).
  [[nodiscard]] bool SessionEnded() const { return sessionEnded_.load(); }
  [[nodiscard]] ServeCounts Counts() const;

private:
  enum class Mode : std::uint8_t { Closed, Bcm, Raw };
  using SteadyTime = std::chrono::steady_clock::time_point;

  struct RxFilter {
    remote::Frame match;  // id, extended; data bytes: what must change
    std::int64_t gapUs = 0;
    bool seen = false;
    std::uint8_t lastLength = 0;
    std::array<std::uint8_t, 8> last{};
    std::int64_t lastUs = 0;
  };

  struct Client {
    std::uint64_t number = 0;
    net::Handle socket = net::kInvalid;
    std::string peer;
    remote::ElementReader reader;  // the network thread's own
    // Under mutex_:
    Mode mode = Mode::Closed;
    std::string out;
    SteadyTime holdUntil{};
    std::vector<RxFilter> filters;
    bool dropped = false;
    bool gone = false;
  };

  // A periodic slot's job.
  struct Job {
    std::uint64_t owner = 0;  // 0: free
    remote::Frame frame;
    std::uint32_t periodMs = 0;
  };

  struct SendJob {
    std::uint64_t client = 0;
    remote::Frame frame;
  };

  void NetworkLoop();
  void FanOutLoop();
  void SenderLoop();

  void AcceptAll();
  void ReadFrom(Client& client);
  void Handle(Client& client, const remote::ElementReader::Item& item);
  void Command(Client& client, const remote::Command& command);
  std::string PeriodicCommand(Client& client, const remote::Command& command);
  void Reply(Client& client, std::string_view text);
  void ReplyTo(std::uint64_t number, std::string_view text);
  // With mutex_ held: writes what the socket takes of the client's bytes.
  void FlushLocked(Client& client, SteadyTime now);
  // With mutex_ held: drops a client whose unwritten bytes passed the bound.
  void CheckBacklogLocked(Client& client);
  void RemoveFinished();
  void Forget(Client& client);
  // The client whose frame `record` echoes (0: none).
  std::uint64_t OriginOf(const trace::TraceRecord& record);
  bool PassesLocked(Client& client, const trace::TraceRecord& record);
  void Say(const std::string& line);

  adapter::Session& session_;
  const ServeSettings settings_;
  Note note_;
  std::mutex noteMutex_;

  net::SocketsInUse sockets_;
  net::Handle listener_ = net::kInvalid;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> sessionEnded_{false};
  bool started_ = false;

  // The list changes on the network thread only; what the fan-out touches is
  // under mutex_.
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Client>> clients_;
  std::uint64_t nextNumber_ = 1;
  ServeCounts counts_;

  std::mutex jobsMutex_;
  std::array<Job, 8> jobs_{};  // slots 1..7; 0 is the once-only slot

  std::mutex sendMutex_;
  std::condition_variable sendReady_;
  std::deque<SendJob> sendQueue_;
  // Once-only frames handed to the adapter whose echo has not come.
  std::deque<SendJob> inFlight_;

  std::thread network_;
  std::thread fanOut_;
  std::thread sender_;
};

}  // namespace tarvik::cli
