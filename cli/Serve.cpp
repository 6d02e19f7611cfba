#include "cli/Serve.h"

#include <chrono>
#include <thread>

#include "cli/SocketcandServer.h"

namespace tarvik::cli {
namespace {

using namespace std::chrono_literals;

bool Loopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address == "localhost";
}

}  // namespace

int RunServe(const Options& options, adapter::Session& session, const CliIo& io) {
  ServeSettings settings;
  settings.address = options.listenAddress;
  settings.port = options.port;
  settings.maxClients = options.maxClients;
  SocketcandServer server(session, settings, [&io](std::string_view line) {
    io.err("tarvik-cli: " + std::string(line));
  });
  std::string error;
  if (!server.Start(error)) {
    io.err("tarvik-cli: " + error);
    return kExitFailure;
  }
  const std::string where = settings.address.find(':') != std::string::npos
                                ? "[" + settings.address + "]:" + std::to_string(server.Port())
                                : settings.address + ":" + std::to_string(server.Port());
  io.err("tarvik-cli: serving adapter " + session.Serial() + " as " + settings.busName + " on " +
         where + " (socketcand protocol, at most " + std::to_string(settings.maxClients) +
         " clients); Ctrl+C ends");
  if (!Loopback(settings.address)) {
    io.err("tarvik-cli: " + settings.address +
           " may be reached from other machines, and the protocol asks no password: anyone "
           "who reaches the port can send on the bus");
  }
  while (!io.interrupted() && !server.SessionEnded()) {
    std::this_thread::sleep_for(20ms);
  }
  server.Stop();
  const ServeCounts counts = server.Counts();
  if (server.SessionEnded() && !io.interrupted()) {
    io.err("tarvik-cli: the adapter is gone");
    return kExitFailure;
  }
  io.err("tarvik-cli: serve: " + std::to_string(counts.accepted) + " clients served, " +
         std::to_string(counts.refused) + " refused, " + std::to_string(counts.dropped) +
         " dropped for reading too slowly");
  return kExitDone;
}

}  // namespace tarvik::cli
