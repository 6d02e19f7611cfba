"""python-can interface for Tarvik USB CAN adapters and their simulator.

Registered as the python-can interface ``tarvik``::

    import can
    with can.Bus(interface="tarvik", channel="sim", bitrate=500000) as bus:
        bus.send(can.Message(arbitration_id=0x123, data=[1, 2, 3], is_extended_id=False))
        print(bus.recv(timeout=1.0))

The channel is an adapter's serial number, ``"sim"`` (a simulated adapter on a
simulated bus with a few nodes sending) or ``"sim:bare"`` (only a node that
acknowledges); without one, the first adapter listed (never the simulator).
The C library is found through the environment variable ``TARVIK_LIBRARY``
(the path of ``libtarvik.so`` or ``tarvik.dll``), beside this package, or on
the system's library path.
"""

from .bus import BIT_RATES, TarvikBus, TarvikPeriodicTask

__all__ = ["BIT_RATES", "TarvikBus", "TarvikPeriodicTask"]
