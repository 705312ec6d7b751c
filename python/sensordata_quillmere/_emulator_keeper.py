"""The keeper of an sdq-emulator that a Python host started (see emulator.py), run as

    python -I -S _emulator_keeper.py DIRECTORY EMULATOR [ARGUMENT...]

It makes the device directory (a new temporary one when DIRECTORY is empty), starts the
emulator there and tells the host, one line each, `directory`, `pid`, then `device` (the path
the emulator published) or `failed` (what it wrote before it ended), each followed by a JSON
value. It closes its standard output when the emulator ends.

The host holds the only writing end of the keeper's standard input. However the host ends,
SIGKILL included, the kernel closes that end; then, or on SIGTERM, SIGINT or SIGHUP, the keeper
ends the emulator and removes the directory it made. Only the standard library: the host's
package may not be importable here.
"""

import ctypes
import json
import os
import selectors
import shutil
import signal
import subprocess
import sys
import tempfile

_STOP_SECONDS = 30
_PR_SET_PDEATHSIG = 1
_STOP_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


def _report(key, value):
    try:
        sys.stdout.write("%s %s\n" % (key, json.dumps(value)))
        sys.stdout.flush()
    except OSError:  # the host has gone
        pass


def _ending_with_keeper():
    """For the emulator's child side of fork: SIGTERM when the keeper dies, even by SIGKILL.
    The keeper has one thread, so its death and that thread's are the same."""
    keeper = os.getpid()
    prctl = ctypes.CDLL(None, use_errno=True).prctl

    def before_exec():
        prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)
        if os.getppid() != keeper:  # the keeper died before the request took effect
            os._exit(1)

    return before_exec


def _end(emulator):
    if emulator is None or emulator.poll() is not None:
        return
    emulator.terminate()
    try:
        emulator.wait(_STOP_SECONDS)
    except subprocess.TimeoutExpired:
        emulator.kill()
        emulator.wait()


def _serve(emulator, woken):
    """Until the host lets go or a stop signal comes; True when the emulator published."""
    selector = selectors.DefaultSelector()
    selector.register(sys.stdin.fileno(), selectors.EVENT_READ, "host")
    selector.register(emulator.stdout.fileno(), selectors.EVENT_READ, "emulator")
    selector.register(woken, selectors.EVENT_READ, "signal")
    published = False
    output = []
    while True:
        for key, _ in selector.select():
            if key.data != "emulator":
                # The host closed its end (or wrote, which it never does), or a signal came.
                if key.data == "signal" or not os.read(key.fd, 4096):
                    return published
                continue
            chunk = os.read(key.fd, 4096)
            if chunk and not published:
                output.append(chunk)
                if b"\n" in chunk:
                    line = b"".join(output).split(b"\n", 1)[0].decode("utf-8", "replace").strip()
                    if not line:
                        return False
                    _report("device", line)
                    published = True
            elif not chunk:
                selector.unregister(key.fd)
                if not published:
                    return False
                _close_output()


def _close_output():
    """The host reads the end of the keeper's output as the emulator's end. /dev/null takes
    the place of the standard output, which Python's sys.stdout does not close."""
    sys.stdout.flush()
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, sys.stdout.fileno())
    os.close(null)


def main(argv):
    reader, writer = os.pipe()
    os.set_blocking(writer, False)
    signal.set_wakeup_fd(writer)
    for number in _STOP_SIGNALS:
        signal.signal(number, lambda *_: None)
    own = argv[1] == ""
    directory = None
    emulator = None
    try:
        if own:
            directory = tempfile.mkdtemp(prefix="sdq-emulator-")
        else:
            directory = argv[1]
            os.makedirs(directory, exist_ok=True)
        _report("directory", directory)
        with tempfile.TemporaryFile() as errors:
            emulator = subprocess.Popen(
                argv[2:] + ["--dir", directory],
                stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE,
                stderr=errors,
                preexec_fn=_ending_with_keeper() if sys.platform.startswith("linux") else None,
            )
            _report("pid", emulator.pid)
            if not _serve(emulator, reader):
                _end(emulator)
                errors.seek(0)
                _report("failed", errors.read().decode("utf-8", "replace").strip())
    except OSError as failure:
        _report("failed", str(failure))
    finally:
        for number in _STOP_SIGNALS:
            signal.signal(number, signal.SIG_IGN)
        _end(emulator)
        if own and directory is not None:
            shutil.rmtree(directory, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
