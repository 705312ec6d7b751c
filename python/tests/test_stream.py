"""Poses and IMU samples off the reader thread: exact values, order, a bounded buffer that drops
visibly, and error notifications raised with their code named."""

import ctypes
import struct
import threading

import numpy as np
import pytest

import sensordata_quillmere as sdq
from helpers import GENEROUS_SECONDS, wait_until, write_recording


def replay_file(tmp_path, poses, spacing=0.001):
    return write_recording(
        tmp_path / "replay.csv", [1.0 + spacing * index for index in range(poses)]
    )


def expected_rows(path):
    table = np.loadtxt(path, delimiter=",", ndmin=2)
    return table[:, 0], table[:, 1:4].astype(np.float32), table[:, 4:8].astype(np.float32)


def test_stream_returns_every_replayed_pose_exactly_and_in_order(emulator, tmp_path):
    replay = replay_file(tmp_path, 200)
    emulator(replay=replay, imu_hz=0)
    with sdq.Device() as device:
        data = device.stream(5.0)  # the replay takes 0.2 s
        assert device.vr_mode() == 0, "stream() stops the VR mode it started"

    times, positions, orientations = expected_rows(replay)
    assert len(data) == 200
    assert data.dropped == 0
    np.testing.assert_array_equal(data.count, np.arange(data.count[0], data.count[0] + 200))
    np.testing.assert_allclose(data.device_time, times, rtol=0, atol=1e-9)
    np.testing.assert_array_equal(data.position, positions)
    np.testing.assert_array_equal(data.orientation, orientations)
    assert np.all(np.diff(data.host_time) >= 0)
    assert np.all(data.callback_lag >= 0)
    assert data.position.dtype == np.float32 and data.position.shape == (200, 3)


def test_poses_yields_each_pose_as_it_comes(emulator, tmp_path):
    replay = replay_file(tmp_path, 50)
    emulator(replay=replay, imu_hz=0)
    times, positions, orientations = expected_rows(replay)
    with sdq.Device() as device:
        poses = []
        for pose in device.poses(seconds=GENEROUS_SECONDS):
            poses.append(pose)
            if len(poses) == 50:
                break
        assert device.vr_mode() == 0, "the loop's end stops the VR mode it started"
    assert [pose.count for pose in poses] == list(range(poses[0].count, poses[0].count + 50))
    assert [pose.device_time for pose in poses] == pytest.approx(times.tolist(), abs=1e-9)
    assert [pose.position for pose in poses] == [tuple(row) for row in positions.tolist()]
    assert [pose.orientation for pose in poses] == [tuple(row) for row in orientations.tolist()]
    assert all(len(pose.vectors) == 4 and len(pose.vectors[0]) == 3 for pose in poses)


@pytest.mark.parametrize("protocol, data1_bytes", [("1.0", 127), ("1.1", 872), ("1.2", 136)])
def test_imu_samples_carry_both_blocks_to_the_end_of_the_frame(emulator, protocol, data1_bytes):
    emulator(protocol=protocol, pose_hz=0)
    samples = []
    with sdq.Device(protocol=protocol) as device:
        for sample in device.imu(seconds=GENEROUS_SECONDS):
            samples.append(sample)
            if len(samples) == 20:
                break
    assert [sample.count for sample in samples] == list(
        range(samples[0].count, samples[0].count + 20)
    )
    for sample in samples:
        assert len(sample.data2) == 96 and len(sample.data1) == data1_bytes
        # The emulated head sits still enough: the accelerometer reads about one g.
        acceleration = struct.unpack_from("<3f", sample.data2)
        assert 9.0 < np.linalg.norm(acceleration) < 10.6
    sequence = [struct.unpack_from("<I", sample.data1)[0] for sample in samples]
    assert np.all(np.diff(sequence) == 1)


def test_a_slow_consumer_loses_samples_visibly_while_the_reader_reads_on(emulator, tmp_path):
    replay = replay_file(tmp_path, 500, spacing=0.0005)
    device_emulator = emulator(replay=replay, imu_hz=0)
    with sdq.Device(pose_buffer=16) as device:
        poses = device.poses(seconds=GENEROUS_SECONDS)
        kept = [next(poses)]
        # The consumer does not read: its buffer of 16 fills and the rest is dropped, while the
        # reader goes on reading every pose and answering commands.
        wait_until(lambda: device.poses_received == 500, what="all 500 poses reaching the callback")
        assert device.vr_mode() > 0
        device_emulator.stop()
        with pytest.raises(sdq.DeviceError) as raised:
            kept.extend(poses)
        assert raised.value.code == 1167 and raised.value.name == "ERROR_DEVICE_NOT_CONNECTED"
        dropped = device.dropped_poses

    # What the consumer got is the first poses without a hole; every other one was counted.
    first = kept[0].count
    assert [pose.count for pose in kept] == list(range(first, first + len(kept)))
    times, _, _ = expected_rows(replay)
    assert [pose.device_time for pose in kept] == pytest.approx(
        times[: len(kept)].tolist(), abs=1e-9
    )
    assert 16 < len(kept) <= 32
    assert dropped == 500 - len(kept)


def test_stream_ends_with_the_error_code_named_when_the_device_goes(emulator):
    device_emulator = emulator(pose_hz=1000, imu_hz=0)
    with sdq.Device() as device:
        unplug = threading.Thread(
            target=lambda: (
                wait_until(lambda: device.poses_received >= 100),
                device_emulator.stop(),
            )
        )
        unplug.start()
        with pytest.raises(sdq.DeviceError) as raised:
            device.stream(GENEROUS_SECONDS)
        unplug.join()
        assert device.error_notifications >= 1
    assert "read error 1167 (ERROR_DEVICE_NOT_CONNECTED: the device is not connected)" in str(
        raised.value
    )
    collected = raised.value.stream
    assert len(collected) >= 100
    np.testing.assert_array_equal(
        collected.count, np.arange(collected.count[0], collected.count[0] + len(collected))
    )


def hold_until_closed(owner, name):
    """Holds the consumer in `owner`'s method `name` until the test has closed the device.
    Returns a wait for the consumer to be held there, and the event the test sets once closed."""
    original = getattr(owner, name)
    held, closed = threading.Event(), threading.Event()

    def held_there(*arguments):
        held.set()
        assert closed.wait(GENEROUS_SECONDS), "the test did not close the device"
        return original(*arguments)

    setattr(owner, name, held_there)
    return lambda: held.wait(GENEROUS_SECONDS), closed


def before_registering(device, seen):
    # The ring's begin() comes after the check that the device is open and before the
    # registration of the callback.
    return hold_until_closed(device._poses, "begin")


def before_starting(device, seen):
    # After the registration, before VR mode is started.
    return hold_until_closed(device, "start")


def while_reading(device, seen):
    return lambda: wait_until(lambda: len(seen) >= 10, what="ten poses") or True, threading.Event()


def raw_lines(directory):
    return sum(len(path.read_bytes().splitlines()) for path in directory.glob("rawdata_*.csv"))


@pytest.mark.parametrize(
    "arrange",
    [before_registering, before_starting, while_reading],
    ids=["before-registering", "before-starting", "while-reading"],
)
def test_closing_from_another_thread_ends_an_iteration(emulator, monkeypatch, arrange):
    emulator(imu_hz=0)
    device = sdq.Device().open()
    seen, failures = [], []
    finished = threading.Event()
    reached, closed = arrange(device, seen)

    def consume():
        try:
            for pose in device.poses():
                seen.append(pose)
        except BaseException as failure:  # reported below, in the test's thread
            failures.append(failure)
        finished.set()

    consumer = threading.Thread(target=consume)
    consumer.start()
    assert reached(), "the consumer did not reach the point where the test closes"
    device.close()
    received = device.poses_received
    closed.set()
    assert finished.wait(GENEROUS_SECONDS), "the iteration did not end after close()"
    consumer.join()
    assert failures == []
    assert not device.is_open

    # A later Device's poses reach the library (its raw recording) and never the closed one.
    monkeypatch.setenv("ZORVIK_6DOF_DEBUG", "1")
    with sdq.Device() as later:
        later.start()
        # Each pose is recorded before its callback runs: three lines, two callbacks at least.
        wait_until(lambda: raw_lines(sdq.files_directory()) >= 3, what="three recorded poses")
        later.stop()
    assert device.poses_received == received


def test_two_readers_of_the_same_samples_are_refused(emulator):
    emulator()
    with sdq.Device() as device:
        poses = device.poses()
        next(poses)
        with pytest.raises(sdq.BusyError, match="being read already"):
            device.stream(0.1)
        poses.close()
        assert len(device.stream(0.5)) > 0


def python_thread_states():
    api = ctypes.pythonapi
    api.PyInterpreterState_Get.restype = ctypes.c_void_p
    api.PyInterpreterState_ThreadHead.argtypes = [ctypes.c_void_p]
    api.PyInterpreterState_ThreadHead.restype = ctypes.c_void_p
    api.PyThreadState_Next.argtypes = [ctypes.c_void_p]
    api.PyThreadState_Next.restype = ctypes.c_void_p
    count = 0
    state = api.PyInterpreterState_ThreadHead(api.PyInterpreterState_Get())
    while state:
        count += 1
        state = api.PyThreadState_Next(state)
    return count


def test_the_reader_thread_keeps_one_python_thread_state_while_open_and_none_after(emulator):
    emulator()
    before = python_thread_states()
    for _ in range(3):  # a new reader thread for each opening
        with sdq.Device() as device:
            next(device.poses(seconds=GENEROUS_SECONDS))
            # Between callbacks: the reader's state stays, instead of one made per callback.
            assert python_thread_states() == before + 1
        assert python_thread_states() == before
