"""The tarvik interface driven by python-can's own code (Bus, Notifier,
Printer, BufferedReader, send_periodic) on the simulated adapter, checked
against what the simulated bus carried."""

import ctypes
import gc
import importlib.metadata
import math
import os
import tempfile
import threading
import time
import unittest
import unittest.mock

import can

import tarvik_can


def wait_for(condition, timeout=5.0):
    until = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > until:
            return False
        time.sleep(0.005)
    return True


def fields(msg):
    return (msg.arbitration_id, msg.is_extended_id, msg.is_remote_frame, msg.dlc, bytes(msg.data))


class OnBareSimulator(unittest.TestCase):
    """A bus on "sim:bare": the adapter and one node that acknowledges."""

    kwargs = {}

    def setUp(self):
        self.bus = can.Bus(interface="tarvik", channel="sim:bare", bitrate=500000, **self.kwargs)
        self.addCleanup(self.close)

    def close(self):
        if not self.bus._closed:
            self.assertEqual(self.bus.sim_closed_handle_calls(), 0)
        self.bus.shutdown()

    def carried(self, timeout=0.3, limit=10.0):
        """Everything the bus carries until it has been quiet for `timeout`."""
        out = []
        until = time.monotonic() + limit
        while time.monotonic() < until:
            time.sleep(timeout)
            more = self.bus.sim_traffic()
            if not more:
                return out
            out += more
        self.fail(f"the bus did not fall quiet within {limit} s")


class Registration(unittest.TestCase):
    def test_entry_point_names_the_bus_class(self):
        points = importlib.metadata.entry_points().select(group="can.interface", name="tarvik")
        self.assertEqual([p.value for p in points], ["tarvik_can:TarvikBus"])
        self.assertEqual(can.interfaces.BACKENDS["tarvik"], ("tarvik_can", "TarvikBus"))

    def test_bus_and_detection(self):
        with can.Bus(interface="tarvik", channel="sim:bare", bitrate=125000) as bus:
            self.assertIsInstance(bus, tarvik_can.TarvikBus)
            self.assertIn("125000", bus.channel_info)
        configs = can.detect_available_configs(interfaces=["tarvik"])
        self.assertIn({"interface": "tarvik", "channel": "sim"}, configs)


class UsageErrors(unittest.TestCase):
    def test_bus_arguments(self):
        cases = [
            (
                {"bitrate": 400000},
                ValueError,
                "400000 is not one of the adapter's bit rates: 10000, 20000, 33333",
            ),
            ({"bitrate": 0}, ValueError, "bit rates"),
            ({"bitrate": 1000001}, ValueError, "bit rates"),
            ({"bitrate": "fast"}, ValueError, "invalid literal"),  # python-can's own check
            ({"transceiver": "medium"}, ValueError, "one_wire_wake"),
            (
                {"channel": "NO-SUCH-ADAPTER"},
                can.CanInitializationError,
                "no adapter with that serial number",
            ),
            ({"channel": 5}, ValueError, "serial number"),
            (
                {"channel": "X" * 51},
                can.CanInitializationError,
                "no adapter with that serial number",
            ),
            ({"channel": "X" * 52}, ValueError, "52 bytes long; a channel is at most 51"),
            ({"channel": "\u00e9" * 26}, ValueError, "52 bytes long"),
            ({"channel": "sim\0"}, ValueError, "NUL"),
            ({"channel": "sim:bare\0x"}, ValueError, "NUL"),
            ({"fd": True}, ValueError, "CAN FD"),
            ({"listen_only": "perhaps"}, ValueError, "listen_only must be true or false"),
            (
                {"receive_own_messages": "2"},
                ValueError,
                "receive_own_messages must be true or false",
            ),
        ]
        for kwargs, error, text in cases:
            with self.subTest(kwargs=kwargs):
                arguments = {
                    "interface": "tarvik",
                    "channel": "sim:bare",
                    "bitrate": 500000,
                    **kwargs,
                }
                with self.assertRaises(error) as caught:
                    can.Bus(**arguments)
                self.assertIn(text, str(caught.exception))

    def test_no_channel_is_the_first_adapter_listed_never_the_simulator(self):
        lib = tarvik_can._library.library()
        listed = ctypes.create_string_buffer(4096)
        if lib.tarvik_list(listed, len(listed)) != 0:
            self.skipTest("an adapter is attached: it would be opened")
        for arguments in ({}, {"channel": None}, {"channel": ""}):
            with self.subTest(arguments=arguments):
                with self.assertRaisesRegex(
                    can.CanInitializationError, "no adapter is connected"
                ) as caught:
                    can.Bus(interface="tarvik", bitrate=500000, **arguments)
                self.assertIn("channel='sim'", str(caught.exception))

    def test_no_channel_opens_the_first_of_the_listed_adapters(self):
        # No adapter is attached here: the list is made up of the simulator's.
        listed = ["sim:bare", "NO-SUCH-ADAPTER"]
        with unittest.mock.patch.object(tarvik_can.bus, "_listed_adapters", return_value=listed):
            with can.Bus(interface="tarvik", bitrate=500000) as bus:
                self.assertEqual(bus.channel, "sim:bare")
                bus.send(can.Message(arbitration_id=0x5, is_extended_id=False))

    def test_the_list_texts_of_the_fractional_rates_are_taken(self):
        for rate in (33300, 33333, 83300, 83333):
            with self.subTest(rate=rate):
                can.Bus(interface="tarvik", channel="sim:bare", bitrate=rate).shutdown()

    def test_messages_the_adapter_cannot_send(self):
        cases = [
            (
                "CAN FD",
                can.Message(arbitration_id=1, is_fd=True, data=b"\1", is_extended_id=False),
                "CAN FD",
            ),
            ("error frame", can.Message(is_error_frame=True), "error frames"),
            (
                "11-bit id 800",
                can.Message(arbitration_id=0x800, is_extended_id=False, check=False),
                "does not fit 11-bit",
            ),
            (
                "29-bit id 20000000",
                can.Message(arbitration_id=0x20000000, check=False),
                "does not fit 29-bit",
            ),
            (
                "nine bytes",
                can.Message(arbitration_id=1, is_extended_id=False, data=bytes(9), check=False),
                "at most 8 bytes",
            ),
        ]
        with can.Bus(interface="tarvik", channel="sim:bare", bitrate=500000) as bus:
            for name, msg, text in cases:
                with self.subTest(name):
                    for attempt in (bus.send, bus.sim_inject, lambda m: bus.send_periodic(m, 0.01)):
                        with self.assertRaises(ValueError) as caught:
                            attempt(msg)
                        self.assertIn(text, str(caught.exception))
            self.assertEqual(bus.sim_traffic(), [])
        with self.assertRaises(can.CanOperationError):
            bus.send(can.Message(arbitration_id=1, is_extended_id=False))
        with self.assertRaises(can.CanOperationError):
            bus.recv(0)

    def test_a_period_that_is_not_a_positive_finite_number(self):
        msg = can.Message(arbitration_id=0x10, is_extended_id=False)
        with can.Bus(interface="tarvik", channel="sim:bare", bitrate=500000) as bus:
            for period in (0, 0.0, -0.01, -1, math.inf, -math.inf, math.nan, "0.1", None):
                with self.subTest(period=period):
                    for msgs in (msg, [msg, msg]):
                        with self.assertRaisesRegex(
                            ValueError, "period must be a positive finite number"
                        ):
                            bus.send_periodic(msgs, period)
            self.assertEqual(bus._periodic_tasks, [])
            time.sleep(0.1)
            self.assertEqual(bus.sim_traffic(), [])

    def test_modified_periodic_messages_keep_their_identifier(self):
        with can.Bus(interface="tarvik", channel="sim:bare", bitrate=500000) as bus:
            task = bus.send_periodic(can.Message(arbitration_id=0x10, is_extended_id=False), 0.05)
            with self.assertRaises(ValueError):
                task.modify_data(can.Message(arbitration_id=0x11, is_extended_id=False))
            task.stop()


class Receiving(OnBareSimulator):
    def test_recv_waits_for_its_timeout(self):
        before = time.monotonic()
        self.assertIsNone(self.bus.recv(0.2))
        self.assertGreaterEqual(time.monotonic() - before, 0.19)
        self.assertIsNone(self.bus.recv(0))

    def test_recv_takes_an_endless_timeout(self):
        inject = threading.Timer(
            0.3, self.bus.sim_inject, [can.Message(arbitration_id=0x42, is_extended_id=False)]
        )
        inject.start()
        try:
            msg = self.bus.recv(float("inf"))
        finally:
            inject.join()
        self.assertEqual(msg.arbitration_id, 0x42)

    def test_threads_receiving_at_once_each_get_frames_of_their_own(self):
        ids = list(range(0x100, 0x10A))
        for can_id in ids:
            self.bus.sim_inject(can.Message(arbitration_id=can_id, is_extended_id=False))
        self.assertTrue(wait_for(lambda: self.bus.counter(tarvik_can._library.COUNT_QUEUED) == 10))
        lib = self.bus._lib
        barrier = threading.Barrier(2, timeout=5)

        class Overlapping:
            """Two readers in the library at once, both back before either
            looks at what it got, as on a busy bus."""

            def __getattr__(self, name):
                return getattr(lib, name)

            def tarvik_receive_many(self, session, frames, count, timeout):
                got = lib.tarvik_receive_many(session, frames, min(count, 5), timeout)
                barrier.wait()
                return got

        got, errors = [], []

        def read():
            try:
                got.append(self.bus.recv(2.0).arbitration_id)
            except Exception as error:  # noqa: BLE001 (reported below)
                errors.append(error)

        self.bus._lib = Overlapping()
        try:
            readers = [threading.Thread(target=read) for _ in range(2)]
            for reader in readers:
                reader.start()
            for reader in readers:
                reader.join(10)
        finally:
            self.bus._lib = lib
        self.assertEqual(errors, [])
        while (msg := self.bus.recv(0.2)) is not None:
            got.append(msg.arbitration_id)
        self.assertEqual(sorted(got), ids)

    def test_frames_from_another_node_arrive_as_they_went_over_the_bus(self):
        sent = [
            can.Message(
                arbitration_id=0x100 + i, is_extended_id=False, data=bytes([i, 0xEE])[: i % 3]
            )
            for i in range(10)
        ]
        sent += [
            can.Message(arbitration_id=0x18FEF100, data=bytes(range(8))),
            can.Message(arbitration_id=0x321, is_extended_id=False, is_remote_frame=True, dlc=4),
        ]
        before = time.time()
        for msg in sent:
            self.bus.sim_inject(msg)
        received = [self.bus.recv(2.0) for _ in sent]
        after = time.time()
        carried = self.carried()
        self.assertEqual([fields(m) for m in carried], [fields(m) for m in sent])
        self.assertEqual([fields(m) for m in received], [fields(m) for m in sent])
        for msg in received:
            self.assertTrue(msg.is_rx)
            self.assertFalse(msg.is_error_frame)
            self.assertEqual(msg.channel, "sim:bare")
            self.assertTrue(before <= msg.timestamp <= after, (before, msg.timestamp, after))
        self.assertIsNone(self.bus.recv(0.1))

    def test_notifier_hands_every_frame_to_every_listener(self):
        reader = can.BufferedReader()
        with tempfile.TemporaryDirectory() as folder:
            printed = os.path.join(folder, "printed.txt")
            printer = can.Printer(file=printed)
            notifier = can.Notifier(self.bus, [reader, printer], timeout=0.05)
            try:
                for i in range(50):
                    self.bus.sim_inject(
                        can.Message(
                            arbitration_id=0x7E0, is_extended_id=False, data=i.to_bytes(4, "big")
                        )
                    )
                got = []
                self.assertTrue(
                    wait_for(
                        lambda: got.extend(iter(lambda: reader.get_message(0), None))
                        or len(got) >= 50
                    )
                )
            finally:
                notifier.stop()
                printer.stop()
            with open(printed) as f:
                lines = f.read().splitlines()
        carried = self.carried()
        self.assertEqual(len(carried), 50)
        self.assertEqual([fields(m) for m in got], [fields(m) for m in carried])
        self.assertEqual(len(lines), 50)
        self.assertTrue(all("7e0" in line.lower() for line in lines), lines[:3])

    def test_a_single_typed_filter_is_the_adapters_and_others_are_done_here(self):
        cases = [
            (
                "adapter",
                [{"can_id": 0x100, "can_mask": 0x7F0, "extended": False}],
                True,
                {0x100, 0x10F},
            ),
            (
                "adapter, 29-bit",
                [{"can_id": 0x18FEF100, "can_mask": 0x1FFFFF00, "extended": True}],
                True,
                {0x18FEF1AA},
            ),
            ("any type", [{"can_id": 0x100, "can_mask": 0x7F0}], False, {0x100, 0x10F, 0x10A}),
            (
                "two filters",
                [
                    {"can_id": 0x200, "can_mask": 0x7FF, "extended": False},
                    {"can_id": 0x10A, "can_mask": 0x1FFFFFFF, "extended": True},
                ],
                False,
                {0x200, 0x10A},
            ),
            ("none", None, True, {0x100, 0x10F, 0x200, 0x10A, 0x18FEF1AA}),
        ]
        frames = [(0x100, False), (0x10F, False), (0x200, False), (0x10A, True), (0x18FEF1AA, True)]
        for name, filters, on_adapter, expected in cases:
            with self.subTest(name):
                self.bus.set_filters(filters)
                self.assertEqual(self.bus._hardware_filtered, on_adapter)
                for can_id, extended in frames:
                    self.bus.sim_inject(can.Message(arbitration_id=can_id, is_extended_id=extended))
                got = set()
                while (msg := self.bus.recv(0.3)) is not None:
                    got.add(msg.arbitration_id)
                self.assertEqual(got, expected)
                if on_adapter:
                    self.assertEqual(self.bus.counter(tarvik_can._library.COUNT_QUEUED), 0)

    def test_a_new_filter_applies_to_frames_already_received(self):
        for _ in range(5):
            self.bus.sim_inject(can.Message(arbitration_id=0x200, is_extended_id=False))
        self.assertTrue(wait_for(lambda: self.bus.counter(tarvik_can._library.COUNT_QUEUED) == 5))
        self.bus.set_filters([{"can_id": 0x100, "can_mask": 0x7FF, "extended": False}])
        self.bus.sim_inject(can.Message(arbitration_id=0x100, is_extended_id=False))
        self.assertEqual(self.bus.recv(2.0).arbitration_id, 0x100)
        self.assertIsNone(self.bus.recv(0.2))

    def test_messages_built_by_keyword_equal_those_built_by_position(self):
        args = (12.5, 0x1FE, False, True, False, "sim:bare", 3, b"", False, False)
        by_keyword = tarvik_can.bus._make_message(*args)
        by_position = can.Message(*args)
        self.assertTrue(by_keyword.equals(by_position, timestamp_delta=None))
        self.assertEqual(
            (by_keyword.is_remote_frame, by_keyword.dlc, by_keyword.is_rx), (True, 3, False)
        )
        self.assertTrue(tarvik_can.bus._BY_POSITION, "python-can 4.1 takes them by position")


class OwnMessages(OnBareSimulator):
    kwargs = {"receive_own_messages": True}

    def test_own_frames_come_back_marked_transmitted(self):
        self.bus.send(can.Message(arbitration_id=0x55, is_extended_id=False, data=b"\x01\x02"))
        msg = self.bus.recv(2.0)
        self.assertIsNotNone(msg)
        self.assertFalse(msg.is_rx)
        self.assertEqual(fields(msg), (0x55, False, False, 2, b"\x01\x02"))


class Sending(OnBareSimulator):
    def test_send_puts_the_frame_on_the_bus_and_not_in_the_receive_queue(self):
        sent = [
            can.Message(arbitration_id=0x123, is_extended_id=False, data=b"\x11\x22\x33"),
            can.Message(arbitration_id=0x1ABCDEF0, data=b""),
            can.Message(arbitration_id=0x7FF, is_extended_id=False, is_remote_frame=True, dlc=8),
        ]
        for msg in sent:
            self.bus.send(msg)
        carried = self.carried()
        self.assertEqual([fields(m) for m in carried], [fields(m) for m in sent])
        self.assertTrue(all(not m.is_rx for m in carried))
        self.assertIsNone(self.bus.recv(0.1))

    def test_yes_and_no_as_a_config_file_gives_them(self):
        # python-can hands a config file's values on as text.
        with can.Bus(
            interface="tarvik",
            channel="sim:bare",
            bitrate=500000,
            listen_only="False",
            receive_own_messages="false",
        ) as bus:
            bus.send(can.Message(arbitration_id=0x321, is_extended_id=False, data=b"\x05"))
            self.assertTrue(wait_for(lambda: bus.sim_traffic()))
            self.assertIsNone(bus.recv(0.1))
        with can.Bus(
            interface="tarvik", channel="sim:bare", bitrate=500000, receive_own_messages="True"
        ) as bus:
            bus.send(can.Message(arbitration_id=0x321, is_extended_id=False, data=b"\x05"))
            msg = bus.recv(2.0)
            self.assertIsNotNone(msg)
            self.assertFalse(msg.is_rx)

    def test_back_to_back_sends_all_go_out_in_order(self):
        # What can.player --ignore-timestamps does.
        sent = [
            can.Message(
                arbitration_id=0x100 + n, is_extended_id=n % 2 == 1, data=bytes([n] * (n % 9))
            )
            for n in range(20)
        ]
        for msg in sent:
            self.bus.send(msg, timeout=2.0)
        self.assertEqual([fields(m) for m in self.carried()], [fields(m) for m in sent])
        self.assertIsNone(self.bus.recv(0.1))

    def test_send_periodic_is_an_adapter_slot_keeping_its_period(self):
        msg = can.Message(arbitration_id=0x18FEF100, data=bytes([1, 2, 3, 4]))
        task = self.bus.send_periodic(msg, 0.01)
        self.assertIsInstance(task, tarvik_can.TarvikPeriodicTask)
        time.sleep(0.3)
        task.modify_data(can.Message(arbitration_id=0x18FEF100, data=bytes([9, 9])))
        time.sleep(0.1)
        task.stop()
        carried = self.carried()
        self.assertTrue(all(m.arbitration_id == 0x18FEF100 and not m.is_rx for m in carried))
        self.assertGreaterEqual(len(carried), 30)
        self.assertLessEqual(len(carried), 45)
        # New data goes out at once and the period starts again from there.
        gaps = [b.timestamp - a.timestamp for a, b in zip(carried, carried[1:]) if a.data == b.data]
        self.assertGreaterEqual(len(gaps), len(carried) - 2)
        self.assertTrue(all(0.007 < g < 0.013 for g in gaps), gaps)
        self.assertEqual(bytes(carried[0].data), bytes([1, 2, 3, 4]))
        self.assertEqual(bytes(carried[-1].data), bytes([9, 9]))
        # Stopped: nothing more.
        self.assertEqual(self.carried(0.1), [])
        # Restarted, it sends again (python-can no longer lists it: stop it itself).
        task.start()
        time.sleep(0.05)
        task.stop()
        self.assertGreaterEqual(len(self.carried()), 3)
        self.assertEqual(self.carried(0.1), [])

    def test_a_duration_ends_the_task_by_itself(self):
        before = time.perf_counter()
        task = self.bus.send_periodic(
            can.Message(arbitration_id=0x42, is_extended_id=False), 0.01, duration=0.2
        )
        self.assertAlmostEqual(task.end_time, before + 0.2, delta=0.1)
        self.assertIsNone(task.thread.join(5.0))
        self.assertTrue(task.stopped)
        count = len(self.carried())
        self.assertGreaterEqual(count, 15)
        self.assertLessEqual(count, 25)

    def test_the_slot_task_has_the_thread_based_tasks_attributes(self):
        # As python-can's own tests use its tasks: join the thread after a stop.
        msg = can.Message(arbitration_id=0x51, is_extended_id=False)
        tasks = [self.bus.send_periodic(msg, 0.02) for _ in range(2)]
        for task in tasks:
            self.assertIsInstance(task, tarvik_can.TarvikPeriodicTask)
            self.assertIs(task.bus, self.bus)
            self.assertFalse(task.stopped)
            self.assertEqual(task.period_ms, 20)
            self.assertIsNone(task.end_time)
            self.assertTrue(task.thread.is_alive())
            self.assertIn("0x51", task.thread.name)
        self.assertIsNone(tasks[0].thread.join(0.05))
        self.assertTrue(tasks[0].thread.is_alive(), "join returned before the task stopped")
        tasks[0].stop()
        self.bus.stop_all_periodic_tasks(remove_tasks=False)
        for task in tasks:
            self.assertIsNone(task.thread.join(5.0))
            self.assertFalse(task.thread.is_alive())
            self.assertTrue(task.stopped)
        self.assertEqual(self.bus._periodic_tasks, [tasks[1]])
        # A restart is a new run of the slot.
        tasks[1].start()
        self.assertTrue(tasks[1].thread.is_alive())
        self.bus.stop_all_periodic_tasks()
        self.assertFalse(tasks[1].thread.is_alive())
        self.carried()
        self.assertEqual(self.carried(0.1), [])

    def test_seven_slots_then_python_cans_own_thread(self):
        tasks = [
            self.bus.send_periodic(
                can.Message(arbitration_id=0x600 + i, is_extended_id=False), 0.02
            )
            for i in range(8)
        ]
        kinds = [isinstance(t, tarvik_can.TarvikPeriodicTask) for t in tasks]
        self.assertEqual(kinds, [True] * 7 + [False])
        # Several messages in turn, or a period beyond the adapter's, go the same way.
        pair = [
            can.Message(arbitration_id=0x700, is_extended_id=False),
            can.Message(arbitration_id=0x700, is_extended_id=False, data=b"\1"),
        ]
        tasks[0].stop()
        self.assertNotIsInstance(self.bus.send_periodic(pair, 0.02), tarvik_can.TarvikPeriodicTask)
        self.assertNotIsInstance(
            self.bus.send_periodic(pair[0], 70.0), tarvik_can.TarvikPeriodicTask
        )
        self.assertIsInstance(self.bus.send_periodic(pair[0], 0.02), tarvik_can.TarvikPeriodicTask)
        time.sleep(0.2)
        self.bus.stop_all_periodic_tasks()
        ids = {m.arbitration_id for m in self.carried()}
        self.assertEqual(ids, {0x600 + i for i in range(8)} | {0x700})
        self.assertEqual(self.carried(0.1), [])


class ListenOnly(OnBareSimulator):
    kwargs = {"listen_only": True}

    def test_a_frame_that_never_goes_out_makes_the_next_send_fail(self):
        self.bus.send(can.Message(arbitration_id=0x1, is_extended_id=False))
        for timeout in (0.1, 0):
            with self.assertRaisesRegex(can.CanOperationError, "send: timed out"):
                self.bus.send(
                    can.Message(arbitration_id=0x2, is_extended_id=False), timeout=timeout
                )
        self.assertEqual(self.bus.sim_traffic(), [])

    def test_flush_tx_buffer_gives_up_the_waiting_frame(self):
        self.bus.send(can.Message(arbitration_id=0x1, is_extended_id=False))
        self.bus.flush_tx_buffer()
        self.bus.send(can.Message(arbitration_id=0x2, is_extended_id=False), timeout=0)
        with self.assertRaisesRegex(can.CanOperationError, "send: timed out"):
            self.bus.send(can.Message(arbitration_id=0x3, is_extended_id=False), timeout=0)


class Unplugged(OnBareSimulator):
    def test_the_bus_stays_dead_and_says_how_to_come_back(self):
        self.bus.sim_plug(False)
        advice = "stays so even when it is plugged in again: shut it down and open a new bus"
        with self.assertRaisesRegex(
            can.CanOperationError, "receive: the adapter is not present.*" + advice
        ):
            self.bus.recv(5.0)
        self.bus.sim_plug(True)
        with self.assertRaisesRegex(
            can.CanOperationError, "send: the adapter is not present.*" + advice
        ):
            self.bus.send(can.Message(arbitration_id=0x1, is_extended_id=False))
        self.bus.shutdown()
        with can.Bus(interface="tarvik", channel="sim:bare", bitrate=500000) as again:
            again.send(can.Message(arbitration_id=0x1, is_extended_id=False))


def library_threads():
    """The process's threads, those of the library included (no Python thread)."""
    return len(os.listdir("/proc/self/task"))


class Shutdown(unittest.TestCase):
    def test_a_bus_dropped_without_shutdown_is_closed_when_collected(self):
        gc.collect()
        before = library_threads()
        for n in range(5):
            bus = can.Bus(interface="tarvik", channel="sim:bare", bitrate=500000)
            # A task of the adapter's refers back to its bus: a cycle only the collector ends.
            bus.send_periodic(can.Message(arbitration_id=0x100 + n, is_extended_id=False), 0.05)
        self.assertGreater(library_threads(), before)
        del bus
        gc.collect()
        self.assertTrue(
            wait_for(lambda: library_threads() <= before),
            f"{library_threads()} threads, {before} before",
        )

    def test_shutdown_while_threads_wait_in_recv(self):
        bus = can.Bus(interface="tarvik", channel="sim:bare", bitrate=1000000)
        bus.sim_bus_load(8)
        counts, endings = [], []

        def read():
            n = 0
            try:
                while True:
                    if bus.recv(None) is not None:
                        n += 1
            except can.CanOperationError as error:
                endings.append(str(error))
            counts.append(n)

        readers = [threading.Thread(target=read) for _ in range(2)]
        for reader in readers:
            reader.start()
        bus.send_periodic(can.Message(arbitration_id=0x10, is_extended_id=False), 0.001)
        time.sleep(0.3)
        self.assertEqual(bus.sim_closed_handle_calls(), 0)
        bus.shutdown()
        for reader in readers:
            reader.join(10)
            self.assertFalse(reader.is_alive())
        self.assertEqual(endings, ["the bus is shut down"] * 2)
        self.assertGreater(sum(counts), 1000)
        bus.shutdown()  # again: nothing


if __name__ == "__main__":
    unittest.main()
