"""Each test runs in a process of its own (pytest.ini: --forked) with its own directories: the
emulator's device directory and the per-user state directory the binding gives the library."""

import pytest

import sensordata_quillmere as sdq


@pytest.fixture(autouse=True)
def state_dir(tmp_path, monkeypatch):
    """The state directory the binding will choose for the library's files in this test."""
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    monkeypatch.setenv("XDG_STATE_HOME", str(tmp_path / "xdg-state"))
    monkeypatch.setenv("SDQ_DEVICE_DIR", str(tmp_path / "devices"))
    for variable in ("SDQ_EXE_DIR", "ZORVIK_6DOF_DEBUG"):
        monkeypatch.delenv(variable, raising=False)
    return tmp_path / "xdg-state" / "sensordata-quillmere"


@pytest.fixture
def emulator(tmp_path):
    """Starts an emulator in the test's device directory: emulator(protocol=..., pose_hz=...)."""
    started = []

    def start(**options):
        emulator = sdq.Emulator(directory=tmp_path / "devices", **options)
        started.append(emulator.start())
        return emulator

    yield start
    for emulator in started:
        emulator.stop()
