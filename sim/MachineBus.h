// Where the simulator runs when a program is asked to simulate: on the
// machine's bus, which every process of the user joins (BusHost.h), or on a
// bus of the process's own.
//
// TARVIK_SIM_BUS chooses:
//   unset or empty   the machine's bus, at $XDG_RUNTIME_DIR/tarvik-simbus.sock
//                    (or /tmp/tarvik-UID/simbus.sock, in a folder only the
//                    user may enter); on Windows the host's file at
//                    %LOCALAPPDATA%\Tarvik\simbus
//   "private"        a bus of the process's own, as the tests want
//   /an/absolute/path  the machine's bus at that socket (or host's file, C:\...)
//                    instead: a bus of a test's own, shared by the processes
//                    it starts
// TARVIK_SIM_CONTROL set also means a bus of the process's own: the control
// socket drives the simulator inside this process.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "link/FtDriver.h"
#include "sim/BusChannel.h"

namespace tarvik::sim {

// The socket of the machine's bus; nullopt for a bus of the process's own.
// `error` is set (and nullopt returned) when the user's private folder is not
// private.
std::optional<std::string> MachineBusPath(std::string& error);

// Joins the machine's bus at `path`, starting its host when nobody serves it
// yet. Null with `error` when it cannot be had.
std::unique_ptr<BusChannel> JoinMachineBus(const std::string& path, std::string& error);

// The demo to simulate on, for the window's Simulate switch and the console
// program's --simulate: an adapter on the machine's bus, or, when that is not
// wanted, the demo on a bus of this process's own (see StartDemoSimulation).
// When the machine's bus is wanted and cannot be had, the own bus is used and
// `note` says why.
std::unique_ptr<FtDriver> StartSimulation(std::string& note);

}  // namespace tarvik::sim
