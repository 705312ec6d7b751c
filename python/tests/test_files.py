"""Where the library's files go when Python hosts it (SDQ_EXE_DIR), and where the binding finds
the library."""

import os
import pathlib
import sys

import pytest

import sensordata_quillmere as sdq
from sensordata_quillmere import native
from helpers import GENEROUS_SECONDS, sdq_json


def interpreter_log():
    return pathlib.Path(os.path.realpath(sys.executable)).parent / native.LOG_FILE_NAME


@pytest.mark.parametrize(
    "arrange, expected",
    [
        (lambda tmp: {}, "xdg-state/sensordata-quillmere"),
        (lambda tmp: {"XDG_STATE_HOME": None}, "home/.local/state/sensordata-quillmere"),
        # XDG ignores a relative XDG_STATE_HOME.
        (
            lambda tmp: {"XDG_STATE_HOME": "relative/state"},
            "home/.local/state/sensordata-quillmere",
        ),
        (lambda tmp: {"SDQ_EXE_DIR": str(tmp / "chosen")}, "chosen"),
    ],
    ids=["xdg-state-home", "home", "relative-xdg-state-home", "sdq-exe-dir-kept"],
)
def test_the_log_and_the_recordings_go_to_the_state_directory(
    emulator, tmp_path, monkeypatch, arrange, expected
):
    for name, value in arrange(tmp_path).items():
        if value is None:
            monkeypatch.delenv(name)
        else:
            monkeypatch.setenv(name, value)
    beside_interpreter = interpreter_log().exists()
    emulator()
    monkeypatch.setenv("ZORVIK_6DOF_DEBUG", "1")
    with sdq.Device() as device:
        next(device.poses(seconds=GENEROUS_SECONDS))  # the recording exists from the first pose on

    directory = tmp_path / expected
    assert os.environ["SDQ_EXE_DIR"] == str(directory)
    assert sdq.files_directory() == directory
    assert device.log_path == directory / "log_SensorData.txt"
    assert "I: Enter initial" in device.log_path.read_text()
    assert len(list(directory.glob("rawdata_*.csv"))) == 1
    assert interpreter_log().exists() == beside_interpreter


def test_the_sdq_tool_started_from_python_records_into_the_same_directory(emulator, state_dir):
    emulator()
    sdq.load_library()  # sets SDQ_EXE_DIR for this process and its children
    result = sdq_json("record", "--seconds", "0.5")
    assert pathlib.Path(result["csv"]).parent == state_dir
    assert (state_dir / "log_SensorData.txt").exists()


# ---- Finding the library ----------------------------------------------------------------------


def test_the_library_is_looked_for_in_the_documented_order(tmp_path):
    given = str(tmp_path / "given.so")
    assert list(native.candidates(given, environ={"SDQ_LIBRARY": "/env.so"})) == [
        ("the path given", given, True)
    ]
    assert list(native.candidates(environ={"SDQ_LIBRARY": "/env.so"})) == [
        ("SDQ_LIBRARY", "/env.so", True)
    ]
    found = list(native.candidates(environ={}, tree=tmp_path))
    assert [origin for origin, _, _ in found[:4]] == ["the source tree"] * 3 + [
        "the system's loader"
    ]
    assert [path for _, path, _ in found[:3]] == [
        str(tmp_path / directory / "libSensorDataQuillmere.so")
        for directory in ("build/plain/src", "build/demo/src", "build/src")
    ]
    assert found[3][1] == "libSensorDataQuillmere.so"
    assert not any(must for _, _, must in found)


@pytest.mark.parametrize(
    "content, complaint",
    [
        (None, "names {path}, which does not exist"),
        (b"not a shared object", "names {path}, which cannot be loaded: "),
    ],
    ids=["missing", "not-a-library"],
)
def test_a_library_named_in_sdq_library_must_load(tmp_path, monkeypatch, content, complaint):
    path = tmp_path / "libSensorDataQuillmere.so"
    if content is not None:
        path.write_bytes(content)
    monkeypatch.setenv("SDQ_LIBRARY", str(path))
    with pytest.raises(sdq.NotFoundError) as raised:
        sdq.Device().open()
    assert str(raised.value).startswith("SDQ_LIBRARY " + complaint.format(path=path))


def test_without_any_library_the_message_lists_every_place_tried(tmp_path, monkeypatch):
    monkeypatch.delenv("SDQ_LIBRARY", raising=False)
    monkeypatch.setattr(native, "source_tree", lambda: tmp_path)
    with pytest.raises(sdq.NotFoundError) as raised:
        sdq.load_library()
    message = str(raised.value)
    assert message.startswith("the SensorDataQuillmere library was not found; tried:")
    for directory in ("build/plain/src", "build/demo/src", "build/src"):
        assert (
            "the source tree: %s (not there)" % (tmp_path / directory / "libSensorDataQuillmere.so")
            in message
        )
    assert "the system's loader: libSensorDataQuillmere.so" in message
    assert "set SDQ_LIBRARY" in message


def test_the_library_loads_once_per_process(tmp_path):
    first = sdq.load_library()
    assert sdq.load_library() is first
    assert sdq.load_library(first.path) is first
    with pytest.raises(sdq.NotFoundError, match="already loaded from"):
        sdq.load_library(tmp_path / "other.so")
