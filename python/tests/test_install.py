"""The package as a Python user installs it: pip into a virtual environment, without a network,
then the library installed with `cmake --install`, found through its SONAME and its prefix."""

import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import textwrap

from helpers import GENEROUS_SECONDS

PYTHON_DIRECTORY = pathlib.Path(__file__).resolve().parent.parent
SOURCE_TREE = PYTHON_DIRECTORY.parent
SONAME = "libSensorDataQuillmere.so.1"

# What a user's script sees once the package is installed: the version, the library it
# loaded, the emulator it found, an answer from the device, and every place it would look.
PROBE = textwrap.dedent(
    """
    import json
    import sensordata_quillmere as sdq
    from sensordata_quillmere import native

    library = sdq.load_library()
    with sdq.Emulator(imu_hz=0) as emulator, sdq.Device() as device:
        vr_mode = device.vr_mode()
    places = native.candidates(None, {}, native.source_tree(), native.install_prefix())
    print(json.dumps({
        "version": sdq.__version__,
        "library": library.path,
        "emulator": emulator.executable,
        "vr_mode": vr_mode,
        "places": [place for _, place, _ in places],
    }))
    """
)


def project_version():
    """The version CMake's project() states (ctest passes it; by hand it is read there)."""
    if os.environ.get("SDQ_EXPECTED_VERSION"):
        return os.environ["SDQ_EXPECTED_VERSION"]
    text = (SOURCE_TREE / "CMakeLists.txt").read_text()
    return re.search(r"project\(\S+ VERSION (\S+)", text).group(1)


def build_tree():
    return pathlib.Path(os.environ.get("SDQ_BUILD_TREE") or SOURCE_TREE / "build" / "plain")


def user_environment(tmp_path, **changes):
    """The environment of a user's shell: none of the variables the tests set to find this
    tree's programs, and nothing that would put the source tree's package first."""
    environment = {
        name: value
        for name, value in os.environ.items()
        if name not in ("SDQ_LIBRARY", "SDQ_EMULATOR", "SDQ_TOOL", "PYTHONPATH", "LD_LIBRARY_PATH")
        and not name.startswith("PIP_")
    }
    environment.update(PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_INPUT="1", **changes)
    return environment


def run(command, environment, cwd):
    done = subprocess.run(
        [str(part) for part in command],
        capture_output=True,
        text=True,
        env=environment,
        cwd=cwd,
        timeout=20 * GENEROUS_SECONDS,
    )
    assert done.returncode == 0, "%s failed:\n%s%s" % (command, done.stdout, done.stderr)
    return done.stdout + done.stderr


def source_copy(tmp_path):
    """python/ and the header beside it, as a source tree is laid out, with a build directory
    that no installed package may use."""
    tree = tmp_path / "checkout"
    shutil.copytree(
        PYTHON_DIRECTORY,
        tree / "python",
        ignore=shutil.ignore_patterns("tests", "benchmarks", "__pycache__", "build", "*.egg-info"),
    )
    (tree / "include").mkdir()
    shutil.copy(SOURCE_TREE / "include" / "sensordata_quillmere.h", tree / "include")
    (tree / "build" / "plain" / "src").mkdir(parents=True)
    (tree / "build" / "plain" / "src" / SONAME).write_bytes(b"not the library")
    return tree


def installed_files(venv):
    (package,) = venv.glob("lib/python3*/site-packages/sensordata_quillmere")
    return [path for path in package.rglob("*") if path.is_file()]


def test_pip_installs_a_package_that_finds_the_library_through_its_soname_and_prefix(tmp_path):
    tree = source_copy(tmp_path)
    venv = tmp_path / "venv"
    environment = user_environment(tmp_path)
    run([sys.executable, "-m", "venv", "--system-site-packages", venv], environment, tmp_path)
    output = run(
        [venv / "bin" / "pip", "install", "--no-build-isolation", "--no-index", tree / "python"],
        environment,
        tmp_path,
    )
    # The standard build (PEP 517), not setup.py's legacy path.
    assert "Building wheel for sensordata-quillmere (pyproject.toml)" in output, output
    assert "setup.py" not in output, output

    version = project_version()
    report = run([venv / "bin" / "sdq-report", "--version"], environment, tmp_path)
    assert report == "sdq-report %s\n" % version
    for path in installed_files(venv):
        assert str(tree) not in path.read_bytes().decode("utf-8", "replace"), path

    # Found by its SONAME: a prefix with the run-time files and the tools only (no
    # development link libSensorDataQuillmere.so) on the loader's path and PATH.
    other = tmp_path / "other-prefix"
    for component in ("Runtime", "Tools"):
        command = ["cmake", "--install", build_tree(), "--prefix", other, "--component", component]
        run(command, environment, tmp_path)
    assert not (other / "lib" / "libSensorDataQuillmere.so").exists()
    on_loader_path = dict(
        environment, LD_LIBRARY_PATH=str(other / "lib"), PATH="%s:%s" % (other / "bin", os.defpath)
    )
    seen = json.loads(run([venv / "bin" / "python", "-c", PROBE], on_loader_path, tmp_path))
    assert seen["version"] == version
    assert seen["library"] == os.path.realpath(other / "lib" / SONAME)
    assert seen["vr_mode"] == 0
    assert not any(place.startswith(str(tree)) for place in seen["places"]), seen["places"]

    # Installed into the environment's own prefix: found there first, and its emulator too.
    run(["cmake", "--install", build_tree(), "--prefix", venv], environment, tmp_path)
    seen = json.loads(run([venv / "bin" / "python", "-c", PROBE], on_loader_path, tmp_path))
    assert seen["library"] == os.path.realpath(venv / "lib" / SONAME)
    assert seen["emulator"] == str(venv / "bin" / "sdq-emulator")
    assert seen["vr_mode"] == 0
