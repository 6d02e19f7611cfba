"""recv() throughput of the tarvik interface beside python-can's own virtual
bus in the same run, and loss at the 1 Mbit/s ceiling of the simulated bus.

    TARVIK_LIBRARY=build/bench/capi/libtarvik.so.1 PYTHONPATH=bindings/python \
        /usr/bin/python3 bindings/python/bench_recv.py [N]

Throughput: N frames wait in each bus's receive queue (the virtual bus: sent
from a second virtual bus on the same channel; tarvik: taken from the
simulated bus by the receive thread, the bus then stopped), then N recv()
calls are timed. Ceiling: the simulated bus is kept 100 % busy with empty
frames (21,277 a second at 1 Mbit/s) for 5 s while one Python thread calls
recv(); every frame the bus carried must arrive, in order.
"""

import sys
import time

import can

import tarvik_can
from tarvik_can import _library as L


def time_recv(bus, n):
    start = time.perf_counter()
    for _ in range(n):
        if bus.recv(1.0) is None:
            raise RuntimeError("a frame was missing")
    return n / (time.perf_counter() - start)


def virtual_rate(n, rounds):
    rates = []
    for r in range(rounds):
        sender = can.Bus(interface="virtual", channel=f"bench{r}")
        receiver = can.Bus(interface="virtual", channel=f"bench{r}")
        msg = can.Message(arbitration_id=0x7E1, is_extended_id=False, data=bytes(8))
        for _ in range(n):
            sender.send(msg)
        rates.append(time_recv(receiver, n))
        sender.shutdown()
        receiver.shutdown()
    return max(rates)


def tarvik_rate(n, rounds):
    rates = []
    for _ in range(rounds):
        with tarvik_can.TarvikBus(channel="sim:bare", bitrate=1000000) as bus:
            bus.sim_bus_load(8)
            while bus.counter(L.COUNT_QUEUED) < n:
                time.sleep(0.05)
            bus.sim_bus_load(None)
            rates.append(time_recv(bus, n))
            if bus.dropped:
                raise RuntimeError("frames were dropped while the queue filled")
    return max(rates)


def ceiling(seconds=5.0, length=0):
    with tarvik_can.TarvikBus(channel="sim:bare", bitrate=1000000) as bus:
        received = 0
        carried = 0
        gaps = 0
        last = None
        bus.sim_bus_load(length)
        start = time.monotonic()
        next_drain = start + 0.5
        stopped = False
        while True:
            msg = bus.recv(0.5)
            now = time.monotonic()
            if msg is not None:
                received += 1
                seq = msg.arbitration_id if length == 0 else int.from_bytes(msg.data[:4], "big")
                if last is not None and seq != (last + 1) % (2048 if length == 0 else 1 << 32):
                    gaps += 1
                last = seq
            if now >= next_drain:
                carried += len(bus.sim_traffic())
                next_drain = now + 0.5
            if not stopped and now - start >= seconds:
                bus.sim_bus_load(None)
                stopped = True
                elapsed = now - start
            if stopped and msg is None:
                carried += len(bus.sim_traffic())
                if received >= carried:
                    break
        return received, carried, gaps, bus.dropped, elapsed


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 50000
    virtual = virtual_rate(n, 3)
    tarvik = tarvik_rate(n, 3)
    print(f"recv throughput, {n} frames waiting, best of 3:")
    print(f"  virtual (python-can {can.__version__}): {virtual:10.0f} frames/s")
    print(f"  tarvik  (sim:bare)         : {tarvik:10.0f} frames/s")
    print(f"  ratio tarvik / virtual     : {tarvik / virtual:10.2f}")
    for length in (0, 8):
        received, carried, gaps, dropped, elapsed = ceiling(length=length)
        print(
            f"1 Mbit/s ceiling, {length}-byte frames, {elapsed:.1f} s: bus carried {carried} "
            f"({carried / elapsed:.0f}/s), received {received}, out of order {gaps}, "
            f"dropped {dropped}, lost {carried - received}"
        )


if __name__ == "__main__":
    main()
