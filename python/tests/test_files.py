"""Where the library's files go when Python hosts it (SDQ_EXE_DIR), and where the binding finds
the library."""

import os
import pathlib
import sys
import sysconfig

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


SONAME = "libSensorDataQuillmere.so.1"
TREE_DIRECTORIES = ("build/plain/src", "build/release/src", "build/demo/src", "build/src")


def test_the_library_is_looked_for_in_the_documented_order(tmp_path):
    given = str(tmp_path / "given.so")
    assert list(native.candidates(given, environ={"SDQ_LIBRARY": "/env.so"})) == [
        ("the path given", given, True)
    ]
    assert list(native.candidates(environ={"SDQ_LIBRARY": "/env.so"})) == [
        ("SDQ_LIBRARY", "/env.so", True)
    ]
    tree, prefix = tmp_path / "tree", tmp_path / "prefix"
    assert list(native.candidates(environ={}, tree=tree, prefix=prefix)) == [
        *[
            ("the source tree", str(tree / directory / SONAME), False)
            for directory in TREE_DIRECTORIES
        ],
        *[
            ("the package's prefix", str(prefix / directory / SONAME), False)
            for directory in ("lib/" + sysconfig.get_config_var("MULTIARCH"), "lib64", "lib")
        ],
        ("the system's loader", SONAME, False),
        ("the default prefix", "/usr/local/lib/" + SONAME, False),
    ]
    # Neither in a source tree nor in a prefix: nothing but the system's places.
    assert [place for _, place, _ in native.candidates(environ={})] == [
        SONAME,
        "/usr/local/lib/" + SONAME,
    ]


def make_files(root, files):
    for name in files:
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).touch()
    return root


@pytest.mark.parametrize(
    "files, package, tree",
    [
        # The source tree, run from (PYTHONPATH=python) or installed editable.
        (
            ["python/pyproject.toml", "include/sensordata_quillmere.h"],
            "python/sensordata_quillmere",
            "",
        ),
        # Installed with pip --target into a python/ directory whose parent another user could
        # fill: a header there makes no source tree of it.
        (["include/sensordata_quillmere.h"], "python/sensordata_quillmere", None),
        # A copy of python/ alone.
        (["python/pyproject.toml"], "python/sensordata_quillmere", None),
    ],
    ids=["source-tree", "installed-into-python-dir", "package-alone"],
)
def test_a_build_tree_is_used_only_by_the_source_tree_the_package_runs_from(
    tmp_path, files, package, tree
):
    root = make_files(tmp_path, files)
    found = native.source_tree(root / package)
    assert found == (None if tree is None else root / tree)


@pytest.mark.parametrize(
    "package, prefix",
    [
        ("venv/lib/python3.11/site-packages/sensordata_quillmere", "venv"),
        ("home/.local/lib/python3.11/site-packages/sensordata_quillmere", "home/.local"),
        ("usr/lib/python3/dist-packages/sensordata_quillmere", "usr"),
        ("opt/lib64/python3.11/site-packages/sensordata_quillmere", "opt"),
        ("venv/Lib/site-packages/sensordata_quillmere", "venv"),
        ("tree/python/sensordata_quillmere", None),
        ("target/sensordata_quillmere", None),
    ],
    ids=["venv", "user", "debian", "lib64", "windows", "source-tree", "pip-target"],
)
def test_an_installed_package_finds_the_prefix_it_is_installed_in(tmp_path, package, prefix):
    assert native.install_prefix(tmp_path / package) == (
        None if prefix is None else tmp_path / prefix
    )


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
    for directory in TREE_DIRECTORIES:
        assert "the source tree: %s (not there)" % (tmp_path / directory / SONAME) in message
    assert "the system's loader: %s" % SONAME in message
    assert "set SDQ_LIBRARY" in message


def test_the_library_loads_once_per_process(tmp_path):
    first = sdq.load_library()
    assert sdq.load_library() is first
    assert sdq.load_library(first.path) is first
    with pytest.raises(sdq.NotFoundError, match="already loaded from"):
        sdq.load_library(tmp_path / "other.so")
