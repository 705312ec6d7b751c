"""sdq-emulator from Python: an emulated device in a directory of its own, for tests and
experiments on the Linux build.

    with Emulator(protocol="1.2", pose_hz=1000) as emulator, Device() as device:
        data = device.stream(2.0)

While it runs, SDQ_DEVICE_DIR names its directory, so a Device opened in this process (or a
program started from it) finds it. The program is looked for like this: the path given,
SDQ_EMULATOR, the source tree's build directories (when the package runs from its source tree),
the bin directory of the prefix the package is installed in, then PATH.

The emulator ends with the process that started it, however that ends: a small keeper process
(_emulator_keeper.py) starts it, and ends it and removes its directory once the host's end of
a pipe closes, which the kernel does even for a host killed by SIGKILL.
"""

import json
import os
import queue
import shutil
import subprocess
import sys
import threading

from . import native
from .errors import SdqError

EMULATOR_VARIABLE = "SDQ_EMULATOR"
DEVICE_DIR_VARIABLE = "SDQ_DEVICE_DIR"
_TREE_DIRECTORIES = (
    "build/plain/emulator",
    "build/release/emulator",
    "build/demo/emulator",
    "build/emulator",
)
_KEEPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_emulator_keeper.py")
_READY_SECONDS = 30
# The keeper's own wait for the emulator to end, and a margin.
_STOP_SECONDS = 40


def find_emulator(path=None):
    return native.find_program("sdq-emulator", EMULATOR_VARIABLE, _TREE_DIRECTORIES, path)


def _read_reports(stream, reports):
    """On a thread of its own: the keeper's lines as (key, value), then None at its end."""
    with stream:
        for line in stream:
            key, _, value = line.decode("utf-8", "replace").partition(" ")
            reports.put((key, json.loads(value)))
    reports.put(None)


class Emulator:
    """An sdq-emulator process. `pose_hz` and `imu_hz` set its rates (None: the emulator's
    defaults, 500 and 1000); `replay` streams a raw pose CSV instead of the synthetic head;
    `directory` is where it publishes its device (None: a new temporary directory, removed
    when it stops)."""

    def __init__(
        self,
        protocol="1.2",
        pose_hz=None,
        imu_hz=None,
        replay=None,
        directory=None,
        executable=None,
    ):
        self.protocol = protocol
        self.pose_hz = pose_hz
        self.imu_hz = imu_hz
        self.replay = replay
        self.executable = find_emulator(executable)
        self._own_directory = directory is None
        self.directory = directory
        self.device_path = None
        self.pid = None  # the emulator's process, while it runs
        self._keeper = None
        self._reports = None
        self._ended = False
        self._previous_device_dir = None

    def _command(self):
        command = [self.executable, "--protocol", str(self.protocol)]
        if self.pose_hz is not None:
            command += ["--pose-hz", str(self.pose_hz)]
        if self.imu_hz is not None:
            command += ["--imu-hz", str(self.imu_hz)]
        if self.replay is not None:
            command += ["--replay", str(self.replay)]
        return command

    def start(self):
        if not sys.executable:
            raise SdqError("the emulator's keeper needs a Python interpreter (sys.executable)")
        directory = "" if self._own_directory else str(self.directory)
        # A session of its own: a Ctrl-C or hang-up meant for the host reaches only the host,
        # which then ends the emulator itself, or by ending.
        self._keeper = subprocess.Popen(
            [sys.executable, "-I", "-S", _KEEPER, directory, *self._command()],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            start_new_session=True,
        )
        try:
            self._await_device()
        except BaseException:
            self._end_keeper()
            raise
        self._previous_device_dir = os.environ.get(DEVICE_DIR_VARIABLE)
        os.environ[DEVICE_DIR_VARIABLE] = str(self.directory)
        return self

    def _await_device(self):
        self._reports = queue.Queue()
        self._ended = False
        threading.Thread(
            target=_read_reports, args=(self._keeper.stdout, self._reports), daemon=True
        ).start()
        while True:
            try:
                report = self._reports.get(timeout=_READY_SECONDS)
            except queue.Empty:
                report = ("failed", "no device within %d s" % _READY_SECONDS)
            if report is None:
                report = ("failed", "its keeper ended")
            key, value = report
            if key == "directory":
                self.directory = value
            elif key == "pid":
                self.pid = value
            elif key == "device":
                self.device_path = value
                return
            else:
                raise SdqError(
                    "sdq-emulator did not publish a device: %s" % (value or "no message")
                )

    def _end_keeper(self):
        keeper, self._keeper = self._keeper, None
        keeper.stdin.close()
        try:
            keeper.wait(_STOP_SECONDS)
        except subprocess.TimeoutExpired:
            keeper.kill()
            keeper.wait()
        self.pid = None
        if self._own_directory and self.directory is not None:
            # Gone already, unless the keeper itself was killed.
            shutil.rmtree(self.directory, ignore_errors=True)

    def stop(self):
        """Ends the emulator: to the library, the device is unplugged."""
        if self._keeper is None:
            return
        self._end_keeper()
        if self._previous_device_dir is None:
            os.environ.pop(DEVICE_DIR_VARIABLE, None)
        else:
            os.environ[DEVICE_DIR_VARIABLE] = self._previous_device_dir

    @property
    def running(self):
        if self._keeper is None:
            return False
        while not self._ended:
            try:
                self._ended = self._reports.get_nowait() is None
            except queue.Empty:
                break
        return not self._ended

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc_info):
        self.stop()
