"""The tracking device, opened through the library."""

import atexit
import contextlib
import ctypes
import dataclasses
import enum
import os
import threading
import time
import typing

import numpy as np

from . import native, samples
from .errors import BusyError, CommandError, DeviceError, NotOpenError, OpenError


class Protocol(enum.IntEnum):
    """USB protocol versions, as initial() takes them."""

    V1_0 = 0
    V1_1 = 1
    V1_2 = 2


class TrackingMode(enum.IntEnum):
    """Tracking modes; each value is also its bit in the mask of supported modes."""

    ROTATIONAL = 1
    POSITIONAL = 2
    ROTATIONAL_MAG = 4


_PROTOCOL_NAMES = {"1.0": Protocol.V1_0, "1.1": Protocol.V1_1, "1.2": Protocol.V1_2}
# Bytes of a pose or IMU record's frame body; data1 runs from record offset 128 to its end.
_BODY_BYTES = {Protocol.V1_0: 255, Protocol.V1_1: 1000, Protocol.V1_2: 264}
_IMU_DATA1_OFFSET = 128
_POLL_SECONDS = 0.002
_STREAM_POLL_SECONDS = 0.05


class Pose(typing.NamedTuple):
    """One pose: times in seconds (host time on the clock of time.perf_counter()), position in
    metres (x, y, z), orientation as the quaternion x, y, z, w, and the four vector rows."""

    count: int
    device_time: float
    host_time: float
    position: tuple
    orientation: tuple
    vectors: tuple


class ImuSample(typing.NamedTuple):
    """One IMU sample: times in seconds, and the device's two data blocks as it sent them."""

    count: int
    device_time: float
    host_time: float
    data1: bytes
    data2: bytes


@dataclasses.dataclass
class Stream:
    """A stretch of poses as NumPy arrays, one row per pose in the order they came.

    `device_time` and `host_time` are seconds; `callback_lag` is how long each pose waited
    between the library's host time stamp and the binding's callback running (the wait for the
    GIL, mostly); `dropped` counts the poses a full buffer lost during the stretch.
    """

    count: np.ndarray
    device_time: np.ndarray
    host_time: np.ndarray
    position: np.ndarray
    orientation: np.ndarray
    vectors: np.ndarray
    callback_lag: np.ndarray
    dropped: int
    seconds: float

    def __len__(self):
        return len(self.count)

    @classmethod
    def from_chunks(cls, chunks, dropped, seconds):
        records = np.concatenate(chunks) if chunks else np.zeros(0, samples.POSE_DTYPE)
        return cls(
            count=records["count"].astype(np.int64),
            device_time=records["device_time_ns"] / 1e9,
            host_time=records["host_time_ns"] / 1e9,
            position=records["position"].copy(),
            orientation=records["orientation"].copy(),
            vectors=records["vectors"].copy(),
            callback_lag=(records["entered_ns"] - records["host_time_ns"]) / 1e9,
            dropped=dropped,
            seconds=seconds,
        )


def _protocol(value):
    if isinstance(value, str) and value in _PROTOCOL_NAMES:
        return _PROTOCOL_NAMES[value]
    if not isinstance(value, (str, bool)) and value in tuple(Protocol):
        return Protocol(value)
    raise ValueError("protocol must be one of %s, not %r" % (", ".join(_PROTOCOL_NAMES), value))


def _deadline(seconds):
    return None if seconds is None else time.perf_counter() + seconds


def _passed(deadline):
    return deadline is not None and time.perf_counter() >= deadline


def _pose(row):
    orientation, position, vectors, count, device_ns, host_ns, _ = row
    return Pose(
        count,
        device_ns / 1e9,
        host_ns / 1e9,
        tuple(position),
        tuple(orientation),
        tuple(map(tuple, vectors)),
    )


def _tracking_mode(value):
    if isinstance(value, str) and value.upper() in TrackingMode.__members__:
        return TrackingMode[value.upper()]
    if not isinstance(value, (str, bool)) and value in tuple(TrackingMode):
        return TrackingMode(value)
    names = ", ".join(mode.name.lower() for mode in TrackingMode)
    raise ValueError("tracking mode must be one of %s, not %r" % (names, value))


# "MM-DD hh:mm:ss.mmm " before the level letter of each log line.
_LOG_STAMP = len("03-07 14:05:09.042 ")


class _LogMark:
    """Remembers where the log ended, to quote what the library wrote after it."""

    def __init__(self, path, enabled):
        self.path = path
        self.enabled = enabled
        try:
            self.offset = os.path.getsize(path)
        except OSError:
            self.offset = 0

    def lines(self, most=8):
        if not self.enabled:
            return []
        try:
            with open(self.path, "rb") as log:
                log.seek(self.offset)
                text = log.read().decode("utf-8", "replace")
        except OSError:
            return []
        written = [
            line.rstrip("\r")[_LOG_STAMP:] for line in text.split("\n") if len(line) > _LOG_STAMP
        ]
        problems = [line for line in written if line[:2] in ("E:", "W:")]
        return (problems or written)[-most:]


_active_lock = threading.Lock()
_active = None  # the Device that holds the library open, if any


@atexit.register
def _close_at_exit():
    # The reader thread must not call into an interpreter that is going away.
    device = _active
    if device is not None:
        device.close()


class Device:
    """The tracking device, opened with initial() and released with release().

        with Device(protocol="1.2") as device:
            data = device.stream(3.0)

    A process has one device: the library keeps one device state. `log` switches the library's
    log (`log_path` says where it is). `library` names the library to load (see `native`).
    `pose_buffer` and `imu_buffer` bound how many samples wait for the consumer; beyond that,
    new samples are dropped and counted.
    """

    def __init__(self, protocol="1.2", log=True, library=None, pose_buffer=8192, imu_buffer=16384):
        self.protocol = _protocol(protocol)
        self.log = bool(log)
        self._library_path = library
        self._lib = None
        self._open = False
        # Held by close() and by each registration, so that no callback is registered once
        # release() has begun: a registration survives release() into the next opening.
        self._registration_lock = threading.Lock()
        self._vr_started = False
        self._poses = samples.SampleRing(samples.POSE_DTYPE, pose_buffer)
        data1 = _BODY_BYTES[self.protocol] - _IMU_DATA1_OFFSET
        self._imu = samples.SampleRing(samples.imu_dtype(data1), imu_buffer)
        # Kept for the device's lifetime: the library may still hold a pointer to one.
        self._pin = samples.ThreadStatePin()
        self._pose_callback = samples.pose_callback(self._poses, self._pin)
        self._imu_callback = samples.imu_callback(self._imu, data1, self._pin)

    # ---- Opening and closing --------------------------------------------------------------

    def open(self):
        global _active
        with _active_lock:
            if self._open:
                return self
            if _active is not None:
                raise BusyError(
                    "a Device is open already: the library holds one device per process"
                )
            lib = native.load_library(self._library_path)
            mark = self._mark()
            if lib.initial(int(self.protocol), 1 if self.log else 0) != 0:
                # A failed initial() may leave part of the device open.
                lib.release()
                hint = "" if self.log else " (the log is off: Device(log=True) tells more)"
                raise OpenError(
                    "initial() failed: no tracking device could be opened with protocol "
                    "%s%s" % (self.protocol_name, hint),
                    mark.lines(),
                    mark.path,
                )
            self._lib = lib
            self._open = True
            self._vr_started = False
            _active = self
        return self

    def close(self):
        """Releases the device; the library's reader thread has ended when this returns."""
        global _active
        with _active_lock:
            with self._registration_lock:
                if not self._open:
                    return
                self._open = False
                self._lib.release()
                # Only now that no callback can run.
                self._register(self._poses, None)
                self._register(self._imu, None)
            self._pin.drop()
            _active = None

    def __enter__(self):
        return self.open()

    def __exit__(self, *exc_info):
        self.close()

    def __del__(self):
        if getattr(self, "_open", False):
            self.close()

    @property
    def is_open(self):
        return self._open

    @property
    def protocol_name(self):
        return "1.%d" % int(self.protocol)

    @property
    def log_path(self):
        """Where the library writes its log_SensorData.txt in this process."""
        return native.log_path()

    # ---- Commands ---------------------------------------------------------------------------

    def _library(self):
        if not self._open:
            raise NotOpenError("the Device is not open: use `with Device() as device:` or open()")
        return self._lib

    def _mark(self):
        return _LogMark(native.log_path(), self.log)

    @staticmethod
    def _check(function, result, what, mark):
        if result != 0:
            raise CommandError(function, result, what, mark.lines(), mark.path)

    def vr_mode(self):
        """The device's VR mode: greater than 0 when on, 0 when off."""
        lib = self._library()
        mark = self._mark()
        mode = ctypes.c_int(-1)
        result = lib.get_vr_mode(ctypes.byref(mode))
        # 1 also answers a mode of 0; only a mode of -1 is a failed query.
        if mode.value < 0:
            raise CommandError(
                "get_vr_mode", result, "the VR mode query failed", mark.lines(), mark.path
            )
        return mode.value

    def start(self):
        """Starts VR mode: poses and IMU samples flow."""
        mark = self._mark()
        self._check("start", self._library().start(), "the device did not start VR mode", mark)
        self._vr_started = True

    def stop(self):
        mark = self._mark()
        self._check("stop", self._library().stop(), "the device did not stop VR mode", mark)
        self._vr_started = False

    def set_prediction(self, value):
        self._library().set_prediction(float(value))

    def _tracking_modes(self):
        lib = self._library()
        mark = self._mark()
        mode = ctypes.c_int(0)
        mask = ctypes.c_int(0)
        self._check(
            "get_tracking_mode",
            lib.get_tracking_mode(ctypes.byref(mode), ctypes.byref(mask)),
            "the tracking mode query failed",
            mark,
        )
        return mode.value, mask.value

    @property
    def tracking_mode(self):
        """The current tracking mode (a TrackingMode, or 0 for a mode the library does not
        know). Setting it accepts a TrackingMode, its value or its name ("positional")."""
        mode, _ = self._tracking_modes()
        return TrackingMode(mode) if mode in tuple(TrackingMode) else mode

    @tracking_mode.setter
    def tracking_mode(self, value):
        mode = _tracking_mode(value)
        lib = self._library()
        mark = self._mark()
        self._check(
            "set_tracking_mode",
            lib.set_tracking_mode(int(mode)),
            "the device did not take tracking mode %s" % mode.name.lower(),
            mark,
        )

    @property
    def supported_tracking_modes(self):
        _, mask = self._tracking_modes()
        return frozenset(mode for mode in TrackingMode if mask & mode)

    def _blob(self, name, what):
        function = getattr(self._library(), name)
        mark = self._mark()
        size = ctypes.c_int32(0)
        self._check(
            name, function(ctypes.byref(size), None), "the size of the %s was not read" % what, mark
        )
        if size.value <= 0:
            return b""
        buffer = (ctypes.c_uint8 * size.value)()
        self._check(name, function(ctypes.byref(size), buffer), "the %s was not read" % what, mark)
        return bytes(buffer)

    def sdk_config(self):
        """The SDK configuration blob."""
        return self._blob("get_sdk_config", "SDK configuration")

    def camera_calibration(self):
        """The tracking-camera calibration blob."""
        return self._blob("get_tracking_camera_calibration", "tracking-camera calibration")

    # ---- Samples ----------------------------------------------------------------------------

    @property
    def dropped_poses(self):
        """Poses lost since the device was opened because the consumer fell behind."""
        return self._poses.dropped

    @property
    def dropped_imu(self):
        return self._imu.dropped

    @property
    def poses_received(self):
        """Poses the callback saw while poses were read (poses, stream), kept or not."""
        return self._poses.received

    @property
    def error_notifications(self):
        """Error notifications that came while poses were read."""
        return self._poses.error_count

    def _register(self, ring, callback):
        """Registers the callback of `ring`'s kind (None: unregisters it)."""
        pointer = None if callback is None else ctypes.cast(callback, ctypes.c_void_p)
        if ring is self._imu:
            self._lib.register_imu_callback(pointer, None)
        else:
            self._lib.register_pose_callback(pointer, None)

    def _register_while_open(self, ring, callback):
        """Registers as `_register` does, unless close() has begun; True when it did."""
        with self._registration_lock:
            if not self._open:
                return False
            self._register(ring, callback)
            return True

    @contextlib.contextmanager
    def _reading(self, ring):
        """A stretch of reading `ring`'s samples. Its callback is registered only meanwhile:
        outside a stretch the reader thread never waits for the GIL, so a Python thread that
        holds it cannot slow the reader down, nor the answers to commands it reads.

        A close() from another thread while the stretch begins ends it, as it ends one that
        runs: without a sample, an error or a callback left registered."""
        self._library()
        if not ring.begin():
            raise BusyError("these samples are being read already; read them from one place")
        started_here = False
        try:
            callback = self._imu_callback if ring is self._imu else self._pose_callback
            if self._register_while_open(ring, callback) and not self._vr_started:
                started_here = self._start_unless_closed()
            yield ring
        except BaseException:
            # What ended the reading is what the caller hears about, not a failed stop.
            self._end_reading(ring, started_here, quietly=True)
            raise
        self._end_reading(ring, started_here, quietly=False)

    def _start_unless_closed(self):
        """Starts VR mode; False, instead of a failure, when close() came first."""
        try:
            self.start()
        except (CommandError, NotOpenError):
            if self._open:
                raise
            return False
        return True

    def _end_reading(self, ring, started_here, quietly):
        ring.end()
        # Before the stop, whose answer the reader must reach first.
        if not self._register_while_open(ring, None):
            return
        if started_here:
            try:
                self.stop()
            except CommandError:
                if not quietly:
                    raise

    def _drain(self, ring, deadline, poll):
        """Batches of records as they come, until the deadline (a perf_counter time, or None),
        the device's closing, or an error notification (raised as DeviceError after what came
        before it)."""
        while True:
            finished = not self._open or _passed(deadline)
            records, error = ring.take()
            if len(records):
                yield records
            if error is not None:
                raise DeviceError(error)
            if finished:
                return
            if not len(records):
                left = poll if deadline is None else deadline - time.perf_counter()
                time.sleep(max(0.0, min(poll, left)))

    def poses(self, seconds=None):
        """Poses as they arrive, for `seconds` of VR mode or until the loop ends. Starts VR mode
        if it is not on, and stops it again at the end if it did. An error notification is
        raised as DeviceError, after the poses that came before it."""
        with self._reading(self._poses) as ring:
            deadline = _deadline(seconds)
            for records in self._drain(ring, deadline, _POLL_SECONDS):
                for row in records.tolist():
                    if _passed(deadline):
                        return
                    yield _pose(row)

    def imu(self, seconds=None):
        """IMU samples as they arrive, like `poses`."""
        with self._reading(self._imu) as ring:
            deadline = _deadline(seconds)
            for records in self._drain(ring, deadline, _POLL_SECONDS):
                for row in records:
                    if _passed(deadline):
                        return
                    yield ImuSample(
                        int(row["count"]),
                        row["device_time_ns"] / 1e9,
                        row["host_time_ns"] / 1e9,
                        row["data1"].tobytes(),
                        row["data2"].tobytes(),
                    )

    def stream(self, seconds):
        """Poses for `seconds` as NumPy arrays (a Stream). Starts VR mode if it is not on, and
        stops it again if it did. An error notification ends the stretch: DeviceError, with
        what came before it in its `stream`."""
        chunks = []
        with self._reading(self._poses) as ring:
            dropped_before = ring.dropped
            began = time.perf_counter()

            def collected():
                return Stream.from_chunks(
                    chunks, ring.dropped - dropped_before, time.perf_counter() - began
                )

            try:
                for records in self._drain(ring, began + seconds, _STREAM_POLL_SECONDS):
                    chunks.append(records)
            except DeviceError as error:
                error.stream = collected()
                raise
            result = collected()
        return result
