"""The python-can bus over a Tarvik adapter session."""

import ctypes
import inspect
import logging
import math
import struct
import threading
import time
import weakref
from collections import deque

import can
from can.broadcastmanager import (
    LimitedDurationCyclicSendTaskABC,
    ModifiableCyclicTaskABC,
    RestartableCyclicTaskABC,
)

from . import _library as L

#: The adapter's bit rates (bits per second), the rows of the window's list.
BIT_RATES = (10000, 20000, 33333, 50000, 83333, 100000, 125000, 250000, 500000, 800000, 1000000)
# The list's own texts for the two fractional rates.
_BIT_RATE_ALIASES = {33300: 33333, 83300: 83333}

_TRANSCEIVERS = {
    "high": 0,
    "low": 1,
    "one_wire_normal": 2,
    "one_wire_high": 3,
    "one_wire_wake": 4,
}

# Slot 0 takes the frames of send(); periodic tasks get the others.
_PERIODIC_SLOTS = range(1, 8)
_MAX_PERIOD_MS = 0xFFFF
_BATCH = 256
# The longest time-out the library takes (a C int of milliseconds); longer
# ones wait without limit.
_MAX_TIMEOUT_MS = 2**31 - 1
# One tarvik_frame: host time, adapter time (skipped), id, flags, length,
# present, reserved, data, and the padding to 32 bytes.
_FRAMES = struct.Struct("<q4xIBBBx8s4x")
_LOG = logging.getLogger("can.bus")
# The longest channel tarvik_open takes, in bytes of UTF-8.
MAX_CHANNEL_BYTES = 51
_FILTER_SETTLE = 0.05
# Message's leading parameters, in the order they are passed by position on
# the receive path (cheaper than keywords); checked, so that another
# python-can that orders them otherwise gets keywords instead.
_POSITIONAL = (
    "timestamp arbitration_id is_extended_id is_remote_frame is_error_frame channel dlc data is_fd is_rx"
).split()
_BY_POSITION = list(inspect.signature(can.Message).parameters)[: len(_POSITIONAL)] == _POSITIONAL


def _make_message(*args):
    return can.Message(**dict(zip(_POSITIONAL, args)))


_MESSAGE = can.Message if _BY_POSITION else _make_message


def _check(code, what):
    """Raises the python-can exception that fits a failed call."""
    if code >= 0:
        return code
    if code == L.E_NOT_PRESENT:
        # The library's text speaks of sessions; a python user has a bus.
        raise can.CanOperationError(
            f"{what}: the adapter is not present (unplugged?); this bus stays so even when it is "
            "plugged in again: shut it down and open a new bus",
            code,
        )
    text = f"{what}: {L.error_text(code)}"
    if code == L.E_INVALID_ARGUMENT or code == L.E_BIT_RATE:
        raise ValueError(text)
    raise can.CanOperationError(text, code)


def _listed_adapters(lib):
    """The serial numbers of the attached adapters, in the library's order."""
    size = 4096
    while True:
        buffer = ctypes.create_string_buffer(size)
        count = lib.tarvik_list(buffer, size)
        if count == L.E_NO_DRIVER:
            raise can.CanInterfaceNotImplementedError(L.error_text(count), count)
        _check(count, "list")
        serials = [s for s in buffer.value.decode("ascii", "replace").split("\n") if s]
        # A full buffer may have cut the list short.
        if len(serials) >= count or size >= 1 << 20:
            return serials
        size *= 4


def _checked_channel(channel):
    """The channel as tarvik_open takes it; ValueError for one it cannot be."""
    if not isinstance(channel, str):
        raise ValueError(
            "channel must be a serial number, 'sim', 'sim:bare' or "
            f"'socketcand://HOST:PORT/BUS', not {channel!r}"
        )
    if "\0" in channel:
        raise ValueError(f"channel {channel!r} holds a NUL character")
    encoded = channel.encode("utf-8")
    if len(encoded) > MAX_CHANNEL_BYTES:
        raise ValueError(
            f"channel {channel[:20]!r}... is {len(encoded)} bytes long; "
            f"a channel is at most {MAX_CHANNEL_BYTES}"
        )
    return encoded


def _close(lib, session):
    lib.tarvik_close(session)


def _checked_period(period):
    """A period in seconds that a task can keep: positive and finite."""
    try:
        good = not isinstance(period, bool) and math.isfinite(period) and period > 0
    except TypeError:
        good = False
    if not good:
        raise ValueError(f"period must be a positive finite number of seconds, not {period!r}")
    return period


_TRUE_TEXTS = ("1", "true", "yes", "on")
_FALSE_TEXTS = ("0", "false", "no", "off", "")


def _flag(value, name):
    """A yes/no argument, also as the text a python-can config file gives it
    ("False" is a non-empty string, which bool() takes for true)."""
    if isinstance(value, str):
        text = value.strip().lower()
        if text in _TRUE_TEXTS:
            return True
        if text in _FALSE_TEXTS:
            return False
        raise ValueError(f"{name} must be true or false, not {value!r}")
    return bool(value)


def _timeout_ms(timeout):
    """python-can's seconds (None: without limit) as the library's milliseconds."""
    if timeout is None:
        return -1
    ms = timeout * 1000 + 0.999
    return -1 if ms >= _MAX_TIMEOUT_MS else max(0, int(ms))


def _frame_flags(msg):
    flags = 0
    if msg.is_extended_id:
        flags |= L.SEND_EXTENDED
    if msg.is_remote_frame:
        flags |= L.SEND_REMOTE
    return flags


def _check_message(msg):
    if msg.is_fd:
        raise ValueError("the adapter does not send CAN FD frames")
    if msg.is_error_frame:
        raise ValueError("the adapter does not send error frames")
    limit = 0x1FFFFFFF if msg.is_extended_id else 0x7FF
    if not 0 <= msg.arbitration_id <= limit:
        kind = "29-bit" if msg.is_extended_id else "11-bit"
        raise ValueError(f"identifier 0x{msg.arbitration_id:X} does not fit {kind}")
    if not 0 <= msg.dlc <= 8 or len(msg.data) > 8:
        raise ValueError(f"a CAN frame carries at most 8 bytes, not {max(msg.dlc, len(msg.data))}")


def _payload(msg):
    data = bytes(msg.data)
    length = msg.dlc if msg.is_remote_frame else len(data)
    buffer = (ctypes.c_uint8 * 8).from_buffer_copy(data.ljust(8, b"\0"))
    return buffer, length


class TarvikBus(can.BusABC):
    """A Tarvik USB CAN adapter, or its simulator, as a python-can bus.

    :param channel: the adapter's serial number (at most 51 bytes), ``"sim"`` or
        ``"sim:bare"``, ``"socketcand://HOST:PORT/BUS"`` (a served adapter); None or ``""``: the first adapter listed (an error when
        none is connected; the simulator is only ever opened by name)
    :param bitrate: one of :data:`BIT_RATES` (bits per second)
    :param transceiver: ``"high"`` (high speed), ``"low"``, ``"one_wire_normal"``,
        ``"one_wire_high"`` or ``"one_wire_wake"``
    :param listen_only: receive without acknowledging or sending
    :param receive_own_messages: the adapter reports each frame it sent
        (``is_rx`` False)

    The two yes/no arguments may also be texts, as a python-can config file
    gives them: ``true``/``false``, ``yes``/``no``, ``on``/``off``, ``1``/``0``.
    """

    def __init__(
        self,
        channel=None,
        can_filters=None,
        bitrate=500000,
        transceiver="high",
        listen_only=False,
        receive_own_messages=False,
        **kwargs,
    ):
        if kwargs.get("fd"):
            raise ValueError("the adapter does not speak CAN FD")
        if channel is not None and channel != "":
            encoded = _checked_channel(channel)
        try:
            bitrate = int(bitrate)
        except (TypeError, ValueError):
            raise ValueError(
                f"bitrate must be a number of bits per second, not {bitrate!r}"
            ) from None
        bitrate = _BIT_RATE_ALIASES.get(bitrate, bitrate)
        if bitrate not in BIT_RATES:
            raise ValueError(
                f"bitrate {bitrate} is not one of the adapter's bit rates: "
                + ", ".join(str(rate) for rate in BIT_RATES)
            )
        listen_only = _flag(listen_only, "listen_only")
        receive_own_messages = _flag(receive_own_messages, "receive_own_messages")
        if transceiver not in _TRANSCEIVERS:
            raise ValueError(
                f"transceiver {transceiver!r} is not one of: " + ", ".join(_TRANSCEIVERS)
            )
        lib = L.library()
        if channel is None or channel == "":
            adapters = _listed_adapters(lib)
            if not adapters:
                raise can.CanInitializationError(
                    "no adapter is connected (give channel='sim' for the simulator)"
                )
            channel = adapters[0]
            encoded = _checked_channel(channel)
        session = ctypes.c_void_p()
        code = lib.tarvik_open(encoded, ctypes.byref(session))
        if code == L.E_NO_DRIVER:
            raise can.CanInterfaceNotImplementedError(L.error_text(code), code)
        if code != L.OK:
            raise can.CanInitializationError(f"cannot open {channel!r}: {L.error_text(code)}", code)
        self._lib = lib
        self._session = session
        self._closed = False
        # A bus dropped without shutdown() closes its session when it is
        # collected (or at exit), so that no adapter stays open and no thread
        # of the library stays behind. It holds nothing of the bus itself.
        self._finalizer = weakref.finalize(self, _close, lib, session)
        self._own = bool(receive_own_messages)
        # Receive buffers: each call takes one of its own, as two threads may
        # be waiting in the library at once.
        self._spare_frames = [(L.Frame * _BATCH)()]
        self._pending = deque()
        self._hardware_filtered = False
        self._filtered_since = 0.0
        self._slots_lock = threading.Lock()
        self._free_slots = list(_PERIODIC_SLOTS)
        self.channel = channel
        self.channel_info = f"Tarvik adapter {channel} at {bitrate} bit/s"
        try:
            super().__init__(channel=channel, can_filters=can_filters, **kwargs)
            _check(
                lib.tarvik_setup(
                    session, bitrate, _TRANSCEIVERS[transceiver], int(bool(listen_only))
                ),
                "set-up",
            )
        except Exception:
            self._close_session()
            raise

    # ---- sending ----

    def send(self, msg, timeout=None):
        """Loads the frame into slot 0 once the previous one went out.

        A slot holds one frame, so this waits up to `timeout` seconds (None:
        without limit) for the adapter to report the previous frame as sent,
        and raises CanOperationError when it does not (no other node on the
        bus, listen-only, a wrong bit rate, a paused adapter); the frame is
        then not sent, and the next send waits for the previous one again.
        """
        _check_message(msg)
        buffer, length = _payload(msg)
        flags = _frame_flags(msg) | (L.SEND_ECHO if self._own else 0)
        _check(
            self._lib.tarvik_send_wait(
                self._live(), msg.arbitration_id, flags, buffer, length, _timeout_ms(timeout)
            ),
            "send",
        )

    def flush_tx_buffer(self):
        """Gives up the frame still waiting in slot 0 (one that cannot go
        out: listen-only, no other node), so the next send goes at once.
        Periodic tasks keep their slots."""
        _check(self._lib.tarvik_abort(self._live(), 0), "flush")

    def _send_periodic_internal(self, msgs, period, duration=None):
        period_ms = round(_checked_period(period) * 1000)
        if isinstance(msgs, can.Message):
            msgs = [msgs]
        if len(msgs) == 1 and 1 <= period_ms <= _MAX_PERIOD_MS:
            slot = self._take_slot()
            if slot is not None:
                return TarvikPeriodicTask(self, slot, msgs, period, duration)
        # Several messages in turn, or a period the adapter cannot keep:
        # python-can's own thread sends them.
        return super()._send_periodic_internal(msgs, period, duration)

    def _take_slot(self):
        with self._slots_lock:
            return self._free_slots.pop(0) if self._free_slots else None

    def _give_slot(self, slot):
        with self._slots_lock:
            if slot not in self._free_slots:
                self._free_slots.append(slot)
                self._free_slots.sort()

    def _load_slot(self, slot, msg, period_ms):
        _check_message(msg)
        buffer, length = _payload(msg)
        flags = _frame_flags(msg) | L.SEND_PERIODIC | (L.SEND_ECHO if self._own else 0)
        _check(
            self._lib.tarvik_send_slot(
                self._live(), slot, period_ms, msg.arbitration_id, flags, buffer, length
            ),
            "periodic send",
        )

    def _abort_slot(self, slot):
        if not self._closed:
            _check(self._lib.tarvik_abort(self._session, slot), "abort")

    # ---- receiving ----

    def recv(self, timeout=None):
        # Frames already taken from the library and already filtered by the
        # adapter need none of BusABC.recv's waiting or filtering: hand them
        # straight over (unless its logging of each frame is wanted).
        pending = self._pending
        try:
            if (
                pending
                and self._hardware_filtered
                and pending[0].timestamp >= self._filtered_since
                and not _LOG.isEnabledFor(self.RECV_LOGGING_LEVEL)
            ):
                return pending.popleft()
        except IndexError:  # another thread took the last one
            pass
        return super().recv(timeout)

    def _recv_internal(self, timeout):
        pending = self._pending
        if not pending:
            if timeout is None:
                timeout_ms = -1
            else:
                timeout_ms = timeout * 1000 + 0.999
                timeout_ms = -1 if timeout_ms >= _MAX_TIMEOUT_MS else max(0, int(timeout_ms))
            spares = self._spare_frames
            try:
                frames = spares.pop()
            except IndexError:
                frames = (L.Frame * _BATCH)()
            try:
                got = self._lib.tarvik_receive_many(self._live(), frames, _BATCH, timeout_ms)
                if got == L.E_TIMEOUT or got == L.E_CLOSED:
                    return None, False
                _check(got, "receive")
                # One pass over the raw records is much cheaper than reading the
                # ctypes structures field by field.
                channel = self.channel
                message = _MESSAGE
                raw = memoryview(frames).cast("B")[: got * _FRAMES.size]
                for host_us, can_id, flags, length, present, data in _FRAMES.iter_unpack(raw):
                    pending.append(
                        message(
                            host_us / 1e6,
                            can_id,
                            flags & 0x02 != 0,  # extended
                            flags & 0x04 != 0,  # remote
                            flags & 0x08 != 0,  # error report
                            channel,
                            length,
                            data[:present],
                            False,
                            not flags & 0x01,  # not our own frame reported back
                        )
                    )
            finally:
                spares.append(frames)
        try:
            msg = pending.popleft()
        except IndexError:  # another thread took the last one
            return None, False
        return msg, self._hardware_filtered and msg.timestamp >= self._filtered_since

    def _message(self, frame):
        flags = frame.flags
        return can.Message(
            timestamp=frame.host_time_us / 1e6,
            arbitration_id=frame.id,
            is_extended_id=bool(flags & L.FRAME_EXTENDED),
            is_remote_frame=bool(flags & L.FRAME_REMOTE),
            is_error_frame=bool(flags & L.FRAME_ERROR),
            dlc=frame.length,
            data=bytes(frame.data[: frame.present]),
            channel=self.channel,
            is_rx=not flags & L.FRAME_TX,
            check=False,
        )

    # ---- filters ----

    def _apply_filters(self, filters):
        """One filter of a known identifier type goes to the adapter itself;
        anything else passes the adapter and is filtered here."""
        self._filters = filters
        tag, mask, flags, exact = 0, 0, 0, not filters
        if filters and len(filters) == 1 and "extended" in filters[0]:
            f = filters[0]
            extended = bool(f["extended"])
            limit = 0x1FFFFFFF if extended else 0x7FF
            can_id, can_mask = f["can_id"], f["can_mask"]
            # The adapter compares identifier bits only, and with a mask of 0
            # passes both identifier types; bits above the type's width match
            # no frame when can_id has them under the mask.
            if can_mask & limit and not can_id & can_mask & ~limit:
                tag, mask = can_id & can_mask & limit, can_mask & limit
                flags = L.FILTER_EXTENDED if extended else 0
                exact = True
        _check(self._lib.tarvik_set_filter(self._live(), tag, mask, flags), "filter")
        # Frames read before the adapter took the new filter (and a margin for
        # those on their way) are filtered here.
        self._filtered_since = time.time() + _FILTER_SETTLE
        self._hardware_filtered = exact

    # ---- the end ----

    def shutdown(self):
        if self._closed:
            return
        try:
            super().shutdown()
        finally:
            self._close_session()

    def _close_session(self):
        if not self._closed:
            self._closed = True
            self._finalizer()
            self._session = None

    def _live(self):
        if self._closed:
            raise can.CanOperationError("the bus is shut down")
        return self._session

    # ---- counters and the simulator ----

    def counter(self, which):
        value = ctypes.c_uint64()
        _check(self._lib.tarvik_counter(self._live(), which, ctypes.byref(value)), "counter")
        return value.value

    @property
    def dropped(self):
        """Received frames dropped because nobody took them in time."""
        return self.counter(L.COUNT_DROPPED)

    def sim_inject(self, msg):
        """Simulator only: another node puts `msg` on the bus."""
        _check_message(msg)
        buffer, length = _payload(msg)
        _check(
            self._lib.tarvik_sim_inject(
                self._live(), msg.arbitration_id, _frame_flags(msg), buffer, length
            ),
            "inject",
        )

    def sim_traffic(self):
        """Simulator only: the frames the bus carried since the last call, as
        messages; this adapter's own have is_rx False."""
        out = []
        frames = (L.Frame * 4096)()
        while True:
            got = _check(self._lib.tarvik_sim_traffic(self._live(), frames, 4096), "traffic")
            for i in range(got):
                message = self._message(frames[i])
                message.is_rx = not frames[i].flags & L.FRAME_TX
                out.append(message)
            if got < 4096:
                return out

    def sim_bus_load(self, length):
        """Simulator only: keep the bus 100 % busy with frames of 0 or 8 bytes; None stops it."""
        _check(
            self._lib.tarvik_sim_bus_load(self._live(), -1 if length is None else length), "load"
        )

    def sim_plug(self, plugged):
        """Simulator only: unplug the adapter (False) or plug it in again (True)."""
        _check(self._lib.tarvik_sim_plug(self._live(), int(bool(plugged))), "plug")

    def sim_set_bus_bitrate(self, bitrate):
        """Simulator only: fix the bus's bit rate (0: follow the set-up)."""
        _check(self._lib.tarvik_sim_set_bus_bitrate(self._live(), bitrate), "bus bit rate")

    def sim_closed_handle_calls(self):
        value = ctypes.c_uint64()
        _check(self._lib.tarvik_sim_closed_handle_calls(self._live(), ctypes.byref(value)), "calls")
        return value.value

    @staticmethod
    def _detect_available_configs():
        configs = [{"interface": "tarvik", "channel": "sim"}]
        try:
            lib = L.library()
        except can.CanInterfaceNotImplementedError:
            return []
        try:
            serials = _listed_adapters(lib)
        except (can.CanError, ValueError):
            serials = []  # the simulator needs no driver
        configs += [{"interface": "tarvik", "channel": serial} for serial in serials]
        return configs


class _SlotSending:
    """What stands for the sending thread of python-can's own periodic tasks:
    the adapter sends from its slot, and this tells whether it still does.
    join() waits until the task stops (by stop(), its duration or shutdown),
    as a thread's join waits for the thread to end."""

    daemon = True

    def __init__(self, name):
        self.name = name
        self._ended = threading.Event()

    def is_alive(self):
        return not self._ended.is_set()

    def join(self, timeout=None):
        self._ended.wait(timeout)

    def _end(self):
        self._ended.set()

    def __repr__(self):
        state = "sending" if self.is_alive() else "stopped"
        return f"<{type(self).__name__} {self.name!r} {state}>"


class TarvikPeriodicTask(
    LimitedDurationCyclicSendTaskABC, ModifiableCyclicTaskABC, RestartableCyclicTaskABC
):
    """A periodic message sent by the adapter itself from one of its slots.

    It has the attributes of python-can's ThreadBasedCyclicSendTask that mean
    something here: ``bus``, ``stopped``, ``end_time`` (on the
    time.perf_counter() clock, None without a duration), ``period_ms`` and
    ``thread``, which is no Python thread (the adapter sends) but offers
    ``is_alive()``, ``join(timeout)``, ``name`` and ``daemon`` for the slot's
    sending; ``slot`` is the adapter's slot (1 to 7) while it runs.
    """

    def __init__(self, bus, slot, messages, period, duration):
        super().__init__(messages, period, duration)
        self.bus = bus
        self.slot = slot
        self.period_ms = round(period * 1000)
        self.stopped = True
        self.thread = None
        self.end_time = None
        self._timer = None
        self.start()

    def start(self):
        if not self.stopped:
            return
        if self.slot is None:
            self.slot = self.bus._take_slot()
            if self.slot is None:
                raise can.CanOperationError("every slot of the adapter is in use")
        try:
            self.bus._load_slot(self.slot, self.messages[0], self.period_ms)
        except Exception:
            self.bus._give_slot(self.slot)
            self.slot = None
            raise
        self.stopped = False
        self.thread = _SlotSending(
            f"Adapter slot {self.slot} for 0x{self.messages[0].arbitration_id:X}"
        )
        if self.duration is not None:
            self.end_time = time.perf_counter() + self.duration
            self._timer = threading.Timer(self.duration, self.stop)
            self._timer.daemon = True
            self._timer.start()
        else:
            self.end_time = None

    def modify_data(self, messages):
        messages = self._check_and_convert_messages(messages)
        self._check_modified_messages(messages)
        self.messages = messages
        if not self.stopped:
            self.bus._load_slot(self.slot, messages[0], self.period_ms)

    def stop(self):
        if self._timer is not None:
            self._timer.cancel()
            self._timer = None
        if self.stopped:
            return
        self.stopped = True
        slot, self.slot = self.slot, None
        try:
            self.bus._abort_slot(slot)
        finally:
            self.bus._give_slot(slot)
            self.thread._end()
