"""The Emulator ends with its host: a stop, the host's end by a signal, even SIGKILL, and a
Ctrl-C while it starts leave no sdq-emulator and no directory behind."""

import json
import os
import pathlib
import signal
import subprocess
import sys
import textwrap

import pytest

import sensordata_quillmere as sdq
from helpers import GENEROUS_SECONDS, wait_until


def process_start(pid):
    """The start time of a live process `pid` (not a zombie), or None: with it, a pid that the
    system gave to another process since does not count as the same process."""
    try:
        fields = pathlib.Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()
    except (FileNotFoundError, ProcessLookupError):
        return None
    return None if fields[0] == "Z" else fields[19]


def gone(processes):
    return all(process_start(pid) != start for pid, start in processes)


def started(*pids):
    return [(pid, process_start(pid)) for pid in pids]


@pytest.fixture
def temporary(tmp_path, monkeypatch):
    """The temporary directory of this test's emulators (and of hosts started from it)."""
    directory = tmp_path / "tmp"
    directory.mkdir()
    monkeypatch.setenv("TMPDIR", str(directory))
    return directory


def test_an_emulator_publishes_in_its_own_directory_until_it_stops(temporary):
    emulator = sdq.Emulator(imu_hz=0)
    with emulator:
        directory = pathlib.Path(emulator.directory)
        assert directory.parent == temporary and directory.name.startswith("sdq-emulator-")
        assert os.environ["SDQ_DEVICE_DIR"] == str(directory)
        assert pathlib.Path(emulator.device_path).parent == directory
        assert emulator.running
        with sdq.Device() as device:
            assert device.vr_mode() == 0
        processes = started(emulator.pid)
    assert not emulator.running and emulator.pid is None
    assert gone(processes)
    assert list(temporary.iterdir()) == []
    assert "SDQ_DEVICE_DIR" not in os.environ or os.environ["SDQ_DEVICE_DIR"] != str(directory)


def test_running_turns_false_when_the_emulator_ends_by_itself(temporary):
    with sdq.Emulator(imu_hz=0) as emulator:
        os.kill(emulator.pid, signal.SIGTERM)
        wait_until(lambda: not emulator.running, what="running turning false")
    assert list(temporary.iterdir()) == []


def test_an_emulator_that_ends_before_it_publishes_says_what_it_wrote(temporary):
    failing = temporary.parent / "failing-emulator"
    failing.write_text("#!/bin/sh\necho 'no USB for you' >&2\nexit 2\n")
    failing.chmod(0o755)
    with pytest.raises(sdq.SdqError, match="did not publish a device: no USB for you"):
        sdq.Emulator(executable=failing).start()
    assert list(temporary.iterdir()) == []


HOST = textwrap.dedent(
    """
    import json, signal, sys
    import sensordata_quillmere as sdq

    with sdq.Emulator(imu_hz=0) as emulator:
        keeper = emulator._keeper.pid
        print(json.dumps([emulator.directory, emulator.pid, keeper]), flush=True)
        signal.pause()
    """
)


def start_host(script, temporary, **options):
    environment = dict(os.environ, TMPDIR=str(temporary))
    return subprocess.Popen(
        [sys.executable, "-c", script],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        env=environment,
        **options,
    )


@pytest.mark.parametrize("ending", [signal.SIGTERM, signal.SIGKILL, signal.SIGHUP])
def test_a_host_ended_by_a_signal_leaves_no_emulator_and_no_directory(temporary, ending):
    host = start_host(HOST, temporary)
    directory, pid, keeper = json.loads(host.stdout.readline())
    processes = started(pid, keeper)
    assert os.path.isdir(directory) and None not in dict(processes).values()

    host.send_signal(ending)
    assert host.wait(GENEROUS_SECONDS) == -ending
    host.stdout.close()
    host.stderr.close()
    wait_until(lambda: gone(processes), what="the emulator and its keeper ending")
    wait_until(lambda: not os.path.exists(directory), what="the directory going")
    assert list(temporary.iterdir()) == []


def test_a_ctrl_c_while_the_emulator_starts_leaves_no_emulator_and_no_directory(temporary):
    # An emulator that never publishes: the host waits in __enter__ when Ctrl-C comes.
    mark = temporary.parent / "started"
    hanging = temporary.parent / "hanging-emulator"
    hanging.write_text(
        '#!/bin/sh\necho $$ >"{0}.new" && mv "{0}.new" "{0}"\nexec sleep 600\n'.format(mark)
    )
    hanging.chmod(0o755)
    # A host that goes on after the interrupt, as an interactive session does.
    script = textwrap.dedent(
        """
        import sys
        import sensordata_quillmere as sdq

        try:
            sdq.Emulator(executable=%r).__enter__()
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        sys.stdin.read()
        """
        % str(hanging)
    )
    # A session of its own, like a terminal's foreground job, which Ctrl-C signals as a whole.
    host = start_host(script, temporary, stdin=subprocess.PIPE, start_new_session=True)
    wait_until(mark.exists, what="the emulator starting")
    processes = started(int(mark.read_text()))
    assert len(list(temporary.iterdir())) == 1, "the directory exists while it starts"

    os.killpg(host.pid, signal.SIGINT)
    assert host.stdout.readline() == b"interrupted\n"
    wait_until(lambda: gone(processes), what="the emulator ending")
    wait_until(lambda: list(temporary.iterdir()) == [], what="the directory going")
    assert host.poll() is None
    host.communicate(timeout=GENEROUS_SECONDS)
    assert host.returncode == 0
