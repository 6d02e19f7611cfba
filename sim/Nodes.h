// Ready-made nodes for the bus: a listener, periodic senders, a responder to
// remote frames and a node that keeps the bus busy.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sim/SimClock.h"
#include "sim/VirtualBus.h"

namespace tarvik::sim {

// Acknowledges everything and sends nothing.
std::unique_ptr<BusNode> MakeListenerNode(std::string name = "listener");

// Sends a frame every `period`, starting at `first`; `make` gives the n-th frame.
std::unique_ptr<BusNode> MakePeriodicNode(std::string name, SimTime period, SimTime first,
                                          std::function<CanFrame(std::uint64_t n)> make);

// Answers a remote frame for one of `answers`' identifiers with the data frame
// `answers` gives (the identifier and type of the request; the requested length).
std::unique_ptr<BusNode> MakeResponderNode(
    std::string name, std::function<std::optional<CanFrame>(const CanFrame& request)> answers);

// Keeps the bus 100 % busy: a standard frame of `length` (0 or 8) bytes the
// moment the previous one ends. Sequence as for SimDriver::StartBusLoad.
std::unique_ptr<BusNode> MakeBusLoadNode(std::string name, std::uint8_t length);

}  // namespace tarvik::sim
