// The simulator: virtual adapters on a virtual CAN bus, reached through the
// driver layer like a real adapter. It lets the program run without hardware,
// it is the test bed for the thread and window tests, and it generates load for
// the benchmarks. sim/README.md describes the adapter model and the control
// protocol.
//
// One header per unit, all of them here: the clock (SimClock.h), the bus
// (VirtualBus.h), the adapter's state (AdapterState.h), the driver backend
// (SimDriver.h) and its operation names (DriverOp.h), the control protocol
// (ControlProtocol.h), ready-made nodes (Nodes.h), the demo (Demo.h) and
// where a program simulates: its own bus or the machine's (MachineBus.h).
#pragma once

#include "sim/AdapterState.h"
#include "sim/ControlProtocol.h"
#include "sim/Demo.h"
#include "sim/DriverOp.h"
#include "sim/MachineBus.h"
#include "sim/Nodes.h"
#include "sim/SimClock.h"
#include "sim/SimDriver.h"
#include "sim/VirtualBus.h"
