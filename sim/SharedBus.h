// A simulated bus that several channels of one process share: each channel
// is an adapter of its own on it, as two adapters plugged into one real bus
// are. The bus host serves the machine's bus with one of these, and the C
// interface's "sim" channels join one per name.
#pragma once

#include <memory>
#include <string>

#include "sim/BusChannel.h"
#include "sim/SimDriver.h"

namespace tarvik::sim {

class SharedBus;

// Another adapter on `bus`: one a channel that ended gave back, plugged in
// afresh, or a new one (TVK0A417 first, then TVK0A418, ...). Null when the
// simulator refuses it.
std::unique_ptr<BusChannel> JoinBus(const std::shared_ptr<SharedBus>& bus);

// The bus of that name in this process, made at the first join and ended by
// the last channel's end: "sim" is the demo's bus (its adapter and nodes),
// "sim:bare" a bus with only a node that acknowledges, at 500 kbit/s. Null for
// any other name.
std::unique_ptr<BusChannel> JoinProcessBus(const std::string& name);

// A bus of its own: the demo's, or a bare one.
std::shared_ptr<SharedBus> MakeSharedBus(bool demo);

// The simulator under a shared bus, for its records and faults.
SimDriver& SharedBusDriver(SharedBus& bus);

}  // namespace tarvik::sim
