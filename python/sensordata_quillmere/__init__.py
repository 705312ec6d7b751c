"""SensorDataQuillmere from Python: the tracking device through the built library (ctypes),
samples into NumPy, and sdq-report, which shows a raw pose recording as pictures.

    import sensordata_quillmere as sdq

    with sdq.Device(protocol="1.2") as device:
        data = device.stream(3.0)          # NumPy arrays of 3 s of poses
        print(len(data), data.position.mean(axis=0), data.dropped)

On Linux the library writes its log and raw pose recordings to `files_directory()`: the
directory in SDQ_EXE_DIR, which the binding sets, unless it is set already, to
$XDG_STATE_HOME/sensordata-quillmere (~/.local/state/sensordata-quillmere).
"""

from ._version import __version__
from .device import Device, ImuSample, Pose, Protocol, Stream, TrackingMode
from .emulator import Emulator
from .errors import (
    BusyError,
    CommandError,
    DeviceError,
    NotFoundError,
    NotOpenError,
    OpenError,
    SdqError,
    error_name,
)
from .native import files_directory, load_library, log_path

__all__ = [
    "__version__",
    "BusyError",
    "CommandError",
    "Device",
    "DeviceError",
    "Emulator",
    "ImuSample",
    "NotFoundError",
    "NotOpenError",
    "OpenError",
    "Pose",
    "Protocol",
    "SdqError",
    "Stream",
    "TrackingMode",
    "error_name",
    "files_directory",
    "load_library",
    "log_path",
]
