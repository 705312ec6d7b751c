"""What the binding raises, each failure named with what the library reported."""

# The Windows error codes the library reports on every platform, with what they mean to a host.
ERROR_NAMES = {
    2: ("ERROR_FILE_NOT_FOUND", "the device's file was not found"),
    5: ("ERROR_ACCESS_DENIED", "access to the device was denied"),
    6: ("ERROR_INVALID_HANDLE", "the device handle is not valid"),
    22: ("ERROR_BAD_COMMAND", "the device did not recognise the command"),
    31: ("ERROR_GEN_FAILURE", "a device attached to the system is not functioning"),
    87: ("ERROR_INVALID_PARAMETER", "a parameter is not valid"),
    121: ("ERROR_SEM_TIMEOUT", "the semaphore time-out expired"),
    995: ("ERROR_OPERATION_ABORTED", "the transfer was aborted"),
    997: ("ERROR_IO_PENDING", "an overlapped transfer is in progress"),
    1167: ("ERROR_DEVICE_NOT_CONNECTED", "the device is not connected"),
    1460: ("ERROR_TIMEOUT", "the transfer timed out"),
}


def error_name(code):
    """The symbolic name of a Windows error code, or "error <code>" for one not known here."""
    return ERROR_NAMES.get(code, ("error %d" % code, ""))[0]


def describe_error(code):
    name, meaning = ERROR_NAMES.get(code, ("unknown Windows error", ""))
    return "%d (%s%s)" % (code, name, ": " + meaning if meaning else "")


class SdqError(Exception):
    """Every failure the binding raises."""


class NotFoundError(SdqError):
    """The library, or a program of the project, could not be found or loaded; the message
    lists every place tried."""


class OpenError(SdqError):
    """initial() failed: no tracking device could be opened."""

    def __init__(self, message, log_lines=(), log_path=None):
        super().__init__(_with_log(message, log_lines, log_path))
        self.log_lines = list(log_lines)


class CommandError(SdqError):
    """An export that talks to the device failed; `function` and `result` say which and how."""

    def __init__(self, function, result, what, log_lines=(), log_path=None):
        message = "%s() failed (returned %d): %s" % (function, result, what)
        super().__init__(_with_log(message, log_lines, log_path))
        self.function = function
        self.result = result
        self.log_lines = list(log_lines)


class DeviceError(SdqError):
    """An error notification: the library's reader failed to read from the device.

    `code` is the Windows error code, `name` its symbolic name (ERROR_DEVICE_NOT_CONNECTED for
    an unplugged device). `stream` holds what `Device.stream()` collected before the error.
    """

    def __init__(self, code, stream=None):
        super().__init__("the library reported read error %s" % describe_error(code))
        self.code = code
        self.name = error_name(code)
        self.stream = stream


class NotOpenError(SdqError):
    """A device operation was called while the Device was not open."""


class BusyError(SdqError):
    """The one device of this process is already open, or already being read."""


def _with_log(message, log_lines, log_path):
    if not log_lines:
        return message
    return "%s\nthe library's log (%s) says:\n%s" % (
        message,
        log_path,
        "\n".join("  " + line for line in log_lines),
    )
