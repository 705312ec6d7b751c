"""The reader thread's side of the binding: callbacks that only copy each sample into a bounded
buffer, and the buffers that the consumer drains.

A ctypes callback takes the GIL on the library's reader thread, and the reader reads nothing
until the callback returns. So the callbacks do the least they can while holding it: no ctypes
objects per sample, no allocation but the bytes they copy, no lock, and nothing that releases
the GIL on the way (ctypes.string_at keeps it; ctypes.memmove would drop and retake it, and
each drop lets another thread take the GIL from the reader for up to a switch interval). A full
buffer drops the new sample and counts it: a slow consumer loses samples, visibly, and never
holds up the reader.

Single producer, single consumer: only the callback writes `written` and the slots at and past
it; only the consumer, under `lock`, writes `read`. Indices only grow, so a slot is never
reused before the consumer has copied it.
"""

import collections
import ctypes
import struct
import threading
import time

import numpy as np

from . import native

# hostTime is the performance counter in ns: CLOCK_MONOTONIC on Linux and QueryPerformanceCounter
# on Windows, the clock of time.perf_counter_ns on both.
_now_ns = time.perf_counter_ns

POSE_DTYPE = np.dtype(
    {
        "names": [
            "orientation",
            "position",
            "vectors",
            "count",
            "device_time_ns",
            "host_time_ns",
            "entered_ns",
        ],
        "formats": [("<f4", 4), ("<f4", 3), ("<f4", (4, 3)), "<i4", "<f8", "<f8", "<i8"],
        "offsets": [0, 16, 28, 76, 80, 88, 96],
        "itemsize": 104,
    }
)
_POSE_SCALARS = struct.Struct("<iddq")  # count, device time, host time, entry time
_POSE_SCALARS_AT = 76

IMU_DATA2_BYTES = 96
_IMU_SCALARS = struct.Struct("<Iddq")
_IMU_DATA2_AT = _IMU_SCALARS.size
_IMU_DATA1_AT = _IMU_DATA2_AT + IMU_DATA2_BYTES


def imu_dtype(data1_bytes):
    return np.dtype(
        {
            "names": ["count", "device_time_ns", "host_time_ns", "entered_ns", "data2", "data1"],
            "formats": ["<u4", "<f8", "<f8", "<i8", ("u1", IMU_DATA2_BYTES), ("u1", data1_bytes)],
            "offsets": [0, 4, 12, 20, _IMU_DATA2_AT, _IMU_DATA1_AT],
            "itemsize": _IMU_DATA1_AT + data1_bytes,
        }
    )


class SampleRing:
    """A bounded buffer of samples between the reader thread and one consumer."""

    ERROR_BACKLOG = 1024

    def __init__(self, dtype, capacity):
        if capacity < 1:
            raise ValueError("a sample buffer holds at least one sample")
        self.capacity = capacity
        self.array = np.zeros(capacity, dtype)
        self.bytes = memoryview(self.array.view(np.uint8))
        self.stride = dtype.itemsize
        self.lock = threading.Lock()
        self.accepting = False
        self.written = 0
        self.read = 0
        self.received = 0  # every sample the callback saw, kept or not
        self.dropped = 0  # samples a full buffer could not take
        # (code, position in the sample sequence) of error notifications, in order.
        self.errors = collections.deque(maxlen=self.ERROR_BACKLOG)
        self.error_count = 0

    def begin(self):
        """Starts a consumer's stretch, dropping what came before it. False when another
        consumer reads already."""
        with self.lock:
            if self.accepting:
                return False
            self.read = self.written
            self.errors.clear()
            self.accepting = True
            return True

    def end(self):
        self.accepting = False

    def claim(self):
        """For the callback: the byte offset of the slot for a new sample, or None when no one
        reads or the buffer is full (the sample is then dropped and counted). The callback
        fills the slot, then publishes it with `written += 1`."""
        self.received += 1
        if not self.accepting:
            return None
        if self.written - self.read >= self.capacity:
            self.dropped += 1
            return None
        return (self.written % self.capacity) * self.stride

    def take(self):
        """The samples buffered so far (a copy) and, once the samples before it have been
        taken, the code of an error notification (else None)."""
        with self.lock:
            read = self.read
            limit = self.written
            error = None
            if self.errors:
                limit = min(limit, max(read, self.errors[0][1]))
                if limit == read:
                    error = self.errors.popleft()[0]
            count = limit - read
            start = read % self.capacity
            if start + count <= self.capacity:
                records = self.array[start : start + count].copy()
            else:
                records = np.concatenate(
                    (self.array[start:], self.array[: start + count - self.capacity])
                )
            self.read = limit
        return records, error


class ThreadStatePin:
    """Keeps a Python thread state for the reader thread from its first callback on.

    For a thread that Python did not start, each ctypes callback makes a new thread state when
    it takes the GIL and deletes it when it lets go, which costs more than the rest of the
    callback. One PyGILState_Ensure of our own, never matched, keeps the state: later callbacks
    only take and drop the GIL. After release() has ended the reader thread, `drop` deletes
    the state from a thread that holds the GIL, as the C API allows for a state not current.
    """

    def __init__(self):
        self.state = None
        api = getattr(ctypes, "pythonapi", None)  # CPython's own C API
        self._api = api
        if api is not None:
            api.PyGILState_Ensure.restype = ctypes.c_int
            api.PyThreadState_Get.restype = ctypes.c_void_p
            api.PyThreadState_Clear.argtypes = [ctypes.c_void_p]
            api.PyThreadState_Delete.argtypes = [ctypes.c_void_p]

    def take(self):
        """On the reader thread, inside a callback (the GIL held)."""
        if self._api is None:
            self.state = False
            return
        self._api.PyGILState_Ensure()
        self.state = self._api.PyThreadState_Get()

    def drop(self):
        """Once the reader thread has ended."""
        if self.state:
            self._api.PyThreadState_Clear(self.state)
            self._api.PyThreadState_Delete(self.state)
        self.state = None


def pose_callback(ring, pin):
    """The pose callback, bound to its buffer; the object must outlive its registration."""
    buffer = ring.bytes
    claim = ring.claim
    errors = ring.errors
    pack = _POSE_SCALARS.pack_into
    string_at = ctypes.string_at
    now = _now_ns

    def on_pose(count, pose, position, vectors, device_time, host_time, _user_data):
        entered = now()
        if pin.state is None:
            pin.take()
        if count < 0 or not vectors:
            errors.append((-count, ring.written))
            ring.error_count += 1
            return
        at = claim()
        if at is None:
            return
        buffer[at : at + 16] = string_at(pose, 16)
        buffer[at + 16 : at + 28] = string_at(position, 12)
        buffer[at + 28 : at + 76] = string_at(vectors, 48)
        pack(buffer, at + _POSE_SCALARS_AT, count, device_time, host_time, entered)
        ring.written += 1

    return native.PoseCallback(on_pose)


def imu_callback(ring, data1_bytes, pin):
    """The IMU callback: data2's 96 bytes and data1 up to the end of the frame's body."""
    buffer = ring.bytes
    claim = ring.claim
    pack = _IMU_SCALARS.pack_into
    string_at = ctypes.string_at
    now = _now_ns
    data1_end = _IMU_DATA1_AT + data1_bytes

    def on_imu(count, data1, data2, _data3, _scalar, device_time, host_time, _user_data):
        entered = now()
        if pin.state is None:
            pin.take()
        at = claim()
        if at is None:
            return
        pack(buffer, at, count, device_time, host_time, entered)
        buffer[at + _IMU_DATA2_AT : at + _IMU_DATA1_AT] = string_at(data2, IMU_DATA2_BYTES)
        buffer[at + _IMU_DATA1_AT : at + data1_end] = string_at(data1, data1_bytes)
        ring.written += 1

    return native.ImuCallback(on_imu)
