"""What the binding's callbacks cost the library's reader thread, and what a consumer holding the
GIL does to it. Prints one table; asserts nothing (figures follow the machine).

    PYTHONPATH=python /usr/bin/python3 python/benchmarks/reader_stall.py [--seconds S]

Runs against sdq-emulator (found like the tests find it). For each case: the callback lag
(library host time stamp to the callback's first line: the wait for the GIL, mostly) at the
50th, 99th percentile and maximum; poses the binding's buffer dropped; poses the device dropped
because the reader was not reading (holes in device time); and the reader thread's CPU time per
pose.
"""

import argparse
import os
import sys
import threading
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import sensordata_quillmere as sdq  # noqa: E402


def thread_cpu(tids):
    """CPU seconds the threads have run (schedstat: nanoseconds on a CPU)."""
    total = 0
    for tid in tids:
        try:
            with open("/proc/self/task/%d/schedstat" % tid) as stat:
                total += int(stat.read().split()[0])
        except OSError:
            pass
    return total / 1e9


def tasks():
    return {int(name) for name in os.listdir("/proc/self/task")}


def device_holes(stream, hz):
    """Poses the device never delivered: gaps in device time beyond the nominal spacing."""
    steps = np.diff(stream.device_time)
    return int(np.sum(np.maximum(np.round(steps * hz) - 1, 0)))


def busy_python(stop):
    # Bytecode all the time: the interpreter hands the GIL over only every switch interval.
    counter = 0
    while not stop.is_set():
        counter += 1


def long_c_calls(seconds, holds):
    """A load that holds the GIL in one C call of about `seconds`, five times a second at most:
    sum() over a range never looks at the interpreter's eval breaker."""
    size = 1 << 16
    while True:
        began = time.perf_counter()
        sum(range(size))
        if time.perf_counter() - began > 0.1:
            break
        size *= 2
    size = int(size * seconds / (time.perf_counter() - began))

    def load(stop):
        while not stop.is_set():
            began = time.perf_counter()
            sum(range(size))
            holds.append(time.perf_counter() - began)
            stop.wait(0.2)

    return load


def measured_stream(name, hz, seconds, load=None, switch_interval=None):
    """The stream itself under the load, with the reader's CPU over the same stretch."""
    with sdq.Emulator(pose_hz=hz, imu_hz=0):
        before = tasks()
        with sdq.Device() as device:
            reader = tasks() - before
            stop = threading.Event()
            worker = None
            previous = sys.getswitchinterval()
            if switch_interval is not None:
                sys.setswitchinterval(switch_interval)
            if load is not None:
                worker = threading.Thread(target=load, args=(stop,), daemon=True)
                worker.start()
            cpu_before = thread_cpu(reader)
            try:
                stream = device.stream(seconds)
            finally:
                cpu = thread_cpu(reader) - cpu_before
                sys.setswitchinterval(previous)
                stop.set()
                if worker is not None:
                    worker.join()
            return {
                "case": name,
                "poses": len(stream),
                "lag": stream.callback_lag,
                "dropped": stream.dropped,
                "holes": device_holes(stream, hz),
                "cpu_us": cpu / max(1, device.poses_received) * 1e6,
            }


def baseline_cpu(hz, seconds):
    """The reader's CPU per pose with no callback registered at all."""
    with sdq.Emulator(pose_hz=hz, imu_hz=0):
        before = tasks()
        with sdq.Device() as device:
            reader = tasks() - before
            device._lib.register_pose_callback(None, None)
            cpu_before = thread_cpu(reader)
            device.start()
            time.sleep(seconds)
            cpu = thread_cpu(reader) - cpu_before
            device.stop()
            # Roughly: the emulator's rate over the stretch.
            return {
                "case": "no callback (the library alone)",
                "poses": int(hz * seconds),
                "lag": None,
                "dropped": 0,
                "holes": 0,
                "cpu_us": cpu / (hz * seconds) * 1e6,
            }


def slow(hz, seconds, buffer):
    with sdq.Emulator(pose_hz=hz, imu_hz=0):
        with sdq.Device(pose_buffer=buffer) as device:
            kept = 0
            for _ in device.poses(seconds=seconds):
                kept += 1
                time.sleep(0.01)  # the GIL is free meanwhile
            return {
                "case": "slow consumer, 10 ms per pose, buffer %d" % buffer,
                "poses": kept,
                "lag": None,
                "dropped": device.dropped_poses,
                "holes": 0,
                "cpu_us": None,
            }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=4.0, help="length of each case")
    parser.add_argument("--hz", type=int, default=1000, help="poses per second")
    options = parser.parse_args()
    hz, seconds = options.hz, options.seconds
    rows = [
        baseline_cpu(hz, seconds),
        measured_stream("binding, idle consumer", hz, seconds),
        measured_stream("consumer thread running Python bytecode", hz, seconds, busy_python),
        measured_stream("the same, switch interval 0.5 ms", hz, seconds, busy_python, 0.0005),
    ]
    for hold in (0.5, 4.0):
        holds = []
        row = measured_stream("", hz, seconds + hold, long_c_calls(hold, holds))
        row["case"] = "consumer holding the GIL %.1f s per C call" % max(holds)
        rows.append(row)
    rows.append(slow(hz, seconds, 256))
    print(
        "%d poses/s, %.1f s per case, Python %s, %d CPUs"
        % (hz, seconds, sys.version.split()[0], os.cpu_count())
    )
    print(
        "%-46s %7s %9s %9s %9s %8s %8s %10s"
        % ("case", "poses", "lag p50", "lag p99", "lag max", "dropped", "holes", "reader/pose")
    )
    for row in rows:
        lag = row["lag"]
        cells = (
            "%9.1f %9.1f %9.1f" % tuple(np.percentile(lag, [50, 99, 100]) * 1e6)
            if lag is not None and len(lag)
            else "%9s %9s %9s" % ("-", "-", "-")
        )
        cpu = "%8.1f us" % row["cpu_us"] if row["cpu_us"] is not None else "%10s" % "-"
        print(
            "%-46s %7d %s %8d %8d %s"
            % (row["case"], row["poses"], cells, row["dropped"], row["holes"], cpu)
        )
    print(
        "lag in microseconds; holes: poses missing from device time (the device's queue "
        "overflowed while the reader was held)"
    )


if __name__ == "__main__":
    main()
