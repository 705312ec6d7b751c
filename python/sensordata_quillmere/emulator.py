"""sdq-emulator from Python: an emulated device in a directory of its own, for tests and
experiments on the Linux build.

    with Emulator(protocol="1.2", pose_hz=1000) as emulator, Device() as device:
        data = device.stream(2.0)

While it runs, SDQ_DEVICE_DIR names its directory, so a Device opened in this process (or a
program started from it) finds it. The program is looked for like this: the path given,
SDQ_EMULATOR, the source tree's build directories, then PATH.
"""

import os
import shutil
import subprocess
import tempfile
import threading

from . import native
from .errors import SdqError

EMULATOR_VARIABLE = "SDQ_EMULATOR"
DEVICE_DIR_VARIABLE = "SDQ_DEVICE_DIR"
_TREE_DIRECTORIES = ("build/plain/emulator", "build/demo/emulator", "build/emulator")
_READY_SECONDS = 30


def find_emulator(path=None):
    return native.find_program("sdq-emulator", EMULATOR_VARIABLE, _TREE_DIRECTORIES, path)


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
        self._process = None
        self._previous_device_dir = None

    def start(self):
        if self._own_directory:
            self.directory = tempfile.mkdtemp(prefix="sdq-emulator-")
        os.makedirs(self.directory, exist_ok=True)
        command = [self.executable, "--protocol", str(self.protocol), "--dir", str(self.directory)]
        if self.pose_hz is not None:
            command += ["--pose-hz", str(self.pose_hz)]
        if self.imu_hz is not None:
            command += ["--imu-hz", str(self.imu_hz)]
        if self.replay is not None:
            command += ["--replay", str(self.replay)]
        self._errors = open(os.path.join(self.directory, "emulator.err"), "w+b")
        self._process = subprocess.Popen(
            command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=self._errors
        )
        # It prints the path it serves once it is published.
        line = []
        reader = threading.Thread(
            target=lambda: line.append(self._process.stdout.readline()), daemon=True
        )
        reader.start()
        reader.join(_READY_SECONDS)
        if not line or not line[0].strip():
            message = self._error_text() or "no message"
            self.stop()
            raise SdqError(
                "sdq-emulator did not publish a device within %d s: %s" % (_READY_SECONDS, message)
            )
        self.device_path = line[0].decode().strip()
        self._previous_device_dir = os.environ.get(DEVICE_DIR_VARIABLE)
        os.environ[DEVICE_DIR_VARIABLE] = str(self.directory)
        return self

    def stop(self):
        """Ends the emulator: to the library, the device is unplugged."""
        if self._process is None:
            return
        if self._process.poll() is None:
            self._process.terminate()
            try:
                self._process.wait(_READY_SECONDS)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        self._process.stdout.close()
        self._errors.close()
        self._process = None
        if self.device_path is not None:
            if self._previous_device_dir is None:
                os.environ.pop(DEVICE_DIR_VARIABLE, None)
            else:
                os.environ[DEVICE_DIR_VARIABLE] = self._previous_device_dir
        if self._own_directory:
            shutil.rmtree(self.directory, ignore_errors=True)

    def _error_text(self):
        self._errors.seek(0)
        return self._errors.read().decode(errors="replace").strip()

    @property
    def running(self):
        return self._process is not None and self._process.poll() is None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc_info):
        self.stop()
