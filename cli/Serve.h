// tarvik-cli serve: the adapter offered to network clients in the socketcand
// protocol until Ctrl+C or until the adapter goes (cli/SocketcandServer.h).
#pragma once

#include "adapter/AdapterSession.h"
#include "cli/Commands.h"
#include "cli/Options.h"

namespace tarvik::cli {

// `session` is open and set up. Returns the exit code.
int RunServe(const Options& options, adapter::Session& session, const CliIo& io);

}  // namespace tarvik::cli
