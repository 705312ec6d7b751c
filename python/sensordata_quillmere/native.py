"""Finding and loading the built library, the C signatures of its twelve exports, and where it
writes its files.

The library is looked for in this order, and the first that loads is used:

1. the path given to `load_library(path)` (or `Device(library=path)`);
2. the path in the environment variable SDQ_LIBRARY;
3. only when the package runs from its source tree (PYTHONPATH=python, or an editable
   install), that tree's build directories: build/plain/src, build/release/src, build/demo/src,
   build/src (on Windows build/windows/src, build-win/src and build-msvc/src/<config>);
4. the prefix the package is installed in (a virtual environment, ~/.local, /usr/local,
   /usr), as `cmake --install --prefix` lays it out: lib/<multiarch>, lib64, lib (on Windows
   bin);
5. the system's loader, by the library's SONAME, libSensorDataQuillmere.so.1 (LD_LIBRARY_PATH,
   the linker cache, /lib, /usr/lib; on Windows the DLL search path);
6. /usr/local/lib, where `cmake --install` puts it by default, before ldconfig has run.

A path given in 1 or 2 that cannot be loaded is an error; nothing later is tried. An installed
package keeps no path of the tree it was built from: a build directory is trusted only as far
as the package's own files are, when it lies in the tree that holds them.
"""

import ctypes
import logging
import os
import pathlib
import sysconfig
import threading

from ._version import __version__
from .errors import NotFoundError

LIBRARY_VARIABLE = "SDQ_LIBRARY"
EXE_DIR_VARIABLE = "SDQ_EXE_DIR"
LOG_FILE_NAME = "log_SensorData.txt"

_logger = logging.getLogger("sensordata_quillmere")

if os.name == "nt":
    FUNCTYPE = ctypes.WINFUNCTYPE
    _LOADER = ctypes.WinDLL
    _FILE_NAME = "SensorDataQuillmere.dll"
    _PREFIX_DIRECTORIES = ("bin",)
    _TREE_DIRECTORIES = (
        "build/windows/src",
        "build-win/src",
        "build-msvc/src/Release",
        "build-msvc/src/RelWithDebInfo",
        "build-msvc/src/Debug",
    )
else:
    FUNCTYPE = ctypes.CFUNCTYPE
    _LOADER = ctypes.CDLL
    # What hosts load: the name of the major version, not the development link.
    _FILE_NAME = "libSensorDataQuillmere.so.%s" % __version__.split(".")[0]
    _PREFIX_DIRECTORIES = tuple(
        directory
        for directory in ("lib/%s" % sysconfig.get_config_var("MULTIARCH"), "lib64", "lib")
        if directory != "lib/None"
    )
    _TREE_DIRECTORIES = ("build/plain/src", "build/release/src", "build/demo/src", "build/src")
# cmake --install's default prefix, which the loader knows only once ldconfig has run.
_DEFAULT_INSTALL_LIBRARY = pathlib.Path("/usr/local/lib") / _FILE_NAME
_PACKAGE = pathlib.Path(__file__).resolve().parent

# Pointers arrive as plain integers: the callbacks must not build ctypes objects per sample.
PoseCallback = FUNCTYPE(
    None,
    ctypes.c_int32,
    ctypes.c_void_p,
    ctypes.c_void_p,
    ctypes.c_void_p,
    ctypes.c_double,
    ctypes.c_double,
    ctypes.c_void_p,
)
ImuCallback = FUNCTYPE(
    None,
    ctypes.c_uint32,
    ctypes.c_void_p,
    ctypes.c_void_p,
    ctypes.c_void_p,
    ctypes.c_double,
    ctypes.c_double,
    ctypes.c_double,
    ctypes.c_void_p,
)

_int_p = ctypes.POINTER(ctypes.c_int)
_SIGNATURES = {
    "initial": [ctypes.c_int, ctypes.c_int],
    "release": [],
    "start": [],
    "stop": [],
    "get_vr_mode": [_int_p],
    "set_prediction": [ctypes.c_float],
    "register_imu_callback": [ctypes.c_void_p, ctypes.c_void_p],
    "register_pose_callback": [ctypes.c_void_p, ctypes.c_void_p],
    "set_tracking_mode": [ctypes.c_int],
    "get_tracking_mode": [_int_p, _int_p],
    "get_sdk_config": [ctypes.POINTER(ctypes.c_int32), ctypes.c_void_p],
    "get_tracking_camera_calibration": [ctypes.POINTER(ctypes.c_int32), ctypes.c_void_p],
}


class Library:
    """The loaded library: its exports with their C signatures, and the file it came from.

    ctypes releases the GIL for the length of every export call, so a call that waits for the
    device (up to 12 s) never keeps the reader thread's callbacks from running.
    """

    def __init__(self, handle, path):
        self.path = path
        for name, arguments in _SIGNATURES.items():
            function = getattr(handle, name)
            function.argtypes = arguments
            function.restype = ctypes.c_int
            setattr(self, name, function)


_loaded = None
_load_lock = threading.Lock()


def source_tree(package=_PACKAGE):
    """The source tree the package runs from, or None for an installed package: the tree's
    python/ holds the package beside its pyproject.toml, which no installation copies."""
    root = package.parent.parent
    if (package.parent / "pyproject.toml").is_file() and (
        root / "include" / "sensordata_quillmere.h"
    ).is_file():
        return root
    return None


def install_prefix(package=_PACKAGE):
    """The prefix the package is installed in (PREFIX/lib/pythonX.Y/site-packages, Debian's
    PREFIX/lib/python3/dist-packages, Windows' PREFIX/Lib/site-packages), or None."""
    site = package.parent
    if site.name not in ("site-packages", "dist-packages"):
        return None
    if site.parent.name.lower() == "lib":
        return site.parent.parent
    if site.parent.parent.name in ("lib", "lib64"):
        return site.parent.parent.parent
    return None


def candidates(path=None, environ=None, tree=None, prefix=None):
    """The places `load_library` tries, in order, as (origin, path or name, must load), for
    a package in the source tree `tree` or installed in `prefix` (None: neither)."""
    environ = os.environ if environ is None else environ
    if path is not None:
        yield "the path given", str(path), True
        return
    if environ.get(LIBRARY_VARIABLE):
        yield LIBRARY_VARIABLE, environ[LIBRARY_VARIABLE], True
        return
    for directory in _TREE_DIRECTORIES if tree is not None else ():
        yield "the source tree", str(pathlib.Path(tree) / directory / _FILE_NAME), False
    for directory in _PREFIX_DIRECTORIES if prefix is not None else ():
        yield "the package's prefix", str(pathlib.Path(prefix) / directory / _FILE_NAME), False
    yield "the system's loader", _FILE_NAME, False
    if os.name != "nt":
        yield "the default prefix", str(_DEFAULT_INSTALL_LIBRARY), False


def load_library(path=None):
    """Loads the library once per process (it has one device state) and returns it.

    On Linux it first settles where the library will write its log and recordings
    (`files_directory`), since the library fixes its log's place when it is loaded.
    """
    global _loaded
    with _load_lock:
        if _loaded is not None:
            if path is not None and os.path.realpath(str(path)) != os.path.realpath(_loaded.path):
                raise NotFoundError(
                    "the library is already loaded from %s; a process holds one" % _loaded.path
                )
            return _loaded
        prepare_files_directory()
        tried = []
        for origin, candidate, must_load in candidates(path, None, source_tree(), install_prefix()):
            is_path = os.sep in candidate or (os.altsep and os.altsep in candidate)
            if is_path and not os.path.isfile(candidate):
                if must_load:
                    raise NotFoundError("%s names %s, which does not exist" % (origin, candidate))
                tried.append("%s: %s (not there)" % (origin, candidate))
                continue
            try:
                handle = _LOADER(candidate)
            except OSError as failure:
                if must_load:
                    raise NotFoundError(
                        "%s names %s, which cannot be loaded: %s" % (origin, candidate, failure)
                    ) from None
                tried.append("%s: %s (%s)" % (origin, candidate, failure))
                continue
            _loaded = Library(handle, _loaded_path(handle, candidate))
            _logger.info("loaded %s (from %s)", _loaded.path, origin)
            return _loaded
        raise NotFoundError(
            "the SensorDataQuillmere library was not found; tried:\n  "
            + "\n  ".join(tried)
            + "\ninstall it (cmake --install build/release --prefix PREFIX), build it in the "
            + "source tree (cmake --build build/plain), or set "
            + LIBRARY_VARIABLE
            + " to the path of "
            + _FILE_NAME
        )


def _loaded_path(handle, candidate):
    """The file the loader mapped for `candidate`, a path or a name it searched for."""
    if os.path.isfile(candidate):
        return os.path.realpath(candidate)
    try:
        with open("/proc/self/maps", encoding="utf-8", errors="replace") as maps:
            for line in maps:
                mapped = line.split(maxsplit=5)[-1].strip()
                if os.path.basename(mapped).startswith(_FILE_NAME):
                    return mapped
    except OSError:
        pass
    return getattr(handle, "_name", candidate)


# ---- Where the library writes its files ------------------------------------------------------


def default_files_directory(environ=None):
    """The per-user state directory the binding gives the Linux library for its files:
    $XDG_STATE_HOME/sensordata-quillmere, or ~/.local/state/sensordata-quillmere."""
    environ = os.environ if environ is None else environ
    state = environ.get("XDG_STATE_HOME", "")
    # XDG ignores a relative base directory.
    if not os.path.isabs(state):
        state = os.path.join(os.path.expanduser("~"), ".local", "state")
    return pathlib.Path(state) / "sensordata-quillmere"


def prepare_files_directory():
    """Sets SDQ_EXE_DIR (Linux) to the per-user state directory unless it is set already, and
    makes the directory. The Windows DLL writes beside the process's executable whatever the
    environment says."""
    if os.name == "nt":
        return
    if not os.environ.get(EXE_DIR_VARIABLE):
        os.environ[EXE_DIR_VARIABLE] = str(default_files_directory())
    directory = pathlib.Path(os.environ[EXE_DIR_VARIABLE])
    directory.mkdir(mode=0o700, parents=True, exist_ok=True)
    _logger.info("the library writes %s and its recordings to %s", LOG_FILE_NAME, directory)


def files_directory():
    """The directory in which the library writes its log and raw pose recordings in this
    process: SDQ_EXE_DIR on Linux (the per-user state directory by default), the directory of
    the process's executable on Windows."""
    if os.name == "nt":
        return _windows_image_directory()
    chosen = os.environ.get(EXE_DIR_VARIABLE)
    if chosen:
        return pathlib.Path(chosen)
    return pathlib.Path(os.path.realpath("/proc/self/exe")).parent


def log_path():
    """Where the library's log_SensorData.txt lies."""
    return files_directory() / LOG_FILE_NAME


def _windows_image_directory():
    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    kernel32.GetCurrentProcess.restype = ctypes.c_void_p
    query = kernel32.QueryFullProcessImageNameW
    query.argtypes = [
        ctypes.c_void_p,
        ctypes.c_uint32,
        ctypes.c_wchar_p,
        ctypes.POINTER(ctypes.c_uint32),
    ]
    buffer = ctypes.create_unicode_buffer(32768)
    size = ctypes.c_uint32(len(buffer))
    if not query(kernel32.GetCurrentProcess(), 0, buffer, ctypes.byref(size)):
        raise ctypes.WinError(ctypes.get_last_error())
    return pathlib.Path(buffer.value).parent


# ---- The project's programs ------------------------------------------------------------------


def find_program(name, variable, tree_directories, path=None):
    """A program of the project: the path given, the path in `variable`, the build directories
    of the source tree the package runs from (in order), the bin directory of the prefix the
    package is installed in, then PATH. Raises NotFoundError naming each place."""
    import shutil

    if path is not None:
        if not os.path.isfile(path):
            raise NotFoundError("%s: the path given, %s, does not exist" % (name, path))
        return str(path)
    if os.environ.get(variable):
        chosen = os.environ[variable]
        if not os.path.isfile(chosen):
            raise NotFoundError("%s: %s names %s, which does not exist" % (name, variable, chosen))
        return chosen
    tried = []
    tree = source_tree()
    places = [tree / directory for directory in tree_directories] if tree is not None else []
    prefix = install_prefix()
    if prefix is not None:
        places.append(prefix / "bin")
    for place in places:
        candidate = place / name
        if candidate.is_file():
            return str(candidate)
        tried.append(str(candidate))
    found = shutil.which(name)
    if found:
        return found
    tried.append("PATH")
    raise NotFoundError(
        "%s was not found; tried %s and %s; set %s to its path"
        % (name, variable, ", ".join(tried), variable)
    )
