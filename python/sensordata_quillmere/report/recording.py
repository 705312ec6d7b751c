"""Reading a raw pose recording as the library writes it: one line per pose, LF or CR LF, no
header, eight numbers separated by commas (device time in seconds, position x y z, orientation
x y z w)."""

import dataclasses
import math
import re

import numpy as np

COLUMNS = (
    "device time",
    "position x",
    "position y",
    "position z",
    "orientation x",
    "orientation y",
    "orientation z",
    "orientation w",
)
# The library writes "%f" numbers; a hand-made file may use any decimal or exponent form.
_NUMBER = re.compile(rb"[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?")


class RecordingError(Exception):
    """A file that is not a raw pose recording; `line` is the first bad line (1-based), or
    None when the file as a whole is the problem."""

    def __init__(self, path, line, reason):
        where = "%s line %d" % (path, line) if line is not None else str(path)
        super().__init__("%s: %s" % (where, reason))
        self.path = path
        self.line = line
        self.reason = reason


@dataclasses.dataclass
class Recording:
    path: str
    time: np.ndarray  # device time, s
    position: np.ndarray  # (n, 3), m
    orientation: np.ndarray  # (n, 4), x y z w
    incomplete_last_line: bool  # a last line without its line end, left out


def _parse_line(path, number, line):
    fields = line.split(b",")
    if len(fields) != len(COLUMNS):
        raise RecordingError(
            path,
            number,
            "%d values, expected %d (%s)" % (len(fields), len(COLUMNS), ", ".join(COLUMNS)),
        )
    values = []
    for column, field in enumerate(fields):
        text = field.strip(b" \t")
        if not _NUMBER.fullmatch(text):
            shown = text.decode("utf-8", "replace")
            raise RecordingError(path, number, "%s is %r, not a number" % (COLUMNS[column], shown))
        value = float(text)
        if not math.isfinite(value):
            raise RecordingError(path, number, "%s is out of range" % COLUMNS[column])
        values.append(value)
    return values


def read_recording(path):
    """The poses of a recording, in file order. Raises RecordingError naming the first bad line."""
    try:
        with open(path, "rb") as file:
            data = file.read()
    except OSError as failure:
        raise RecordingError(
            path, None, "cannot be read: %s" % (failure.strerror or failure)
        ) from None
    lines = data.split(b"\n")
    # What follows the last line end is a line still being written, or nothing.
    incomplete = lines.pop() != b""
    rows = []
    for number, line in enumerate(lines, start=1):
        if line.endswith(b"\r"):
            line = line[:-1]
        if not line.strip():
            raise RecordingError(path, number, "the line is empty")
        rows.append(_parse_line(path, number, line))
    if not rows:
        raise RecordingError(
            path, None, "holds no pose" + (" (only an incomplete line)" if incomplete else "")
        )
    table = np.array(rows, dtype=np.float64)
    return Recording(
        path=str(path),
        time=table[:, 0],
        position=table[:, 1:4],
        orientation=table[:, 4:8],
        incomplete_last_line=incomplete,
    )
