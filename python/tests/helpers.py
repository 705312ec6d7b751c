"""What the tests share besides their fixtures."""

import json
import pathlib
import subprocess
import time

import sensordata_quillmere as sdq

# Generous: the machine may be small and busy.
GENEROUS_SECONDS = 30


def wait_until(condition, seconds=GENEROUS_SECONDS, what="the condition"):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("%s did not hold within %d s" % (what, seconds))
        time.sleep(0.01)


def write_recording(path, times, line_end=b"\n"):
    """A raw pose recording as the library writes it, with a position and orientation that
    follow each pose's index, so that every row can be told from the others."""
    rows = []
    for index, seconds in enumerate(times):
        values = [
            seconds,
            0.001 * index,
            1.6 + 0.0001 * index,
            -0.002 * index,
            0.01,
            0.02 * (index % 7),
            -0.03,
            0.99,
        ]
        rows.append(",".join("%f" % value for value in values).encode() + line_end)
    pathlib.Path(path).write_bytes(b"".join(rows))
    return path


def sdq_tool():
    return sdq.native.find_program("sdq", "SDQ_TOOL", ("build/plain/tools/cli",))


def run_sdq(*arguments, env=None, program=None):
    """Runs the sdq tool; returns (exit status, stdout, stderr)."""
    done = subprocess.run(
        [program or sdq_tool(), *arguments], capture_output=True, text=True, timeout=120, env=env
    )
    return done.returncode, done.stdout, done.stderr


def sdq_json(*arguments, env=None):
    status, out, err = run_sdq("--json", *arguments, env=env)
    assert status == 0, err
    return json.loads(out)
