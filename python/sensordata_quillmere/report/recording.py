"""Reading a raw pose recording as the library writes it, a chunk of lines at a time: one line
per pose, LF or CR LF, no header, eight numbers separated by commas (device time in seconds,
position x y z, orientation x y z w). A value the library could not print as a number (nan,
inf) is read as such: the report names the pose instead of refusing the file."""

import dataclasses
import io
import re
import warnings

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
# The library writes "%f" numbers, "nan" and "inf"; a hand-made file may use any decimal or
# exponent form.
_NUMBER = re.compile(
    rb"[+-]?(?:(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?|nan|inf(?:inity)?)", re.IGNORECASE
)
# About 55,000 lines of the library's: the memory a report needs does not grow with the file.
CHUNK_BYTES = 1 << 22
# Eight values of the longest "%f" text a double has are shorter than this.
_LONGEST_LINE = 1 << 16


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
class Chunk:
    first_line: int  # the file line of the table's first row
    table: np.ndarray  # (n, 8), the columns of COLUMNS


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
        values.append(float(text))
    return values


def _parse_slowly(path, first_line, data):
    """Line by line: the first bad line named, or the table when every line is good."""
    rows = []
    for number, line in enumerate(data.split(b"\n")[:-1], start=first_line):
        if line.endswith(b"\r"):
            line = line[:-1]
        if not line.strip():
            raise RecordingError(path, number, "the line is empty")
        rows.append(_parse_line(path, number, line))
    return np.array(rows, dtype=np.float64).reshape(-1, len(COLUMNS))


def _parse(path, first_line, data):
    """The table of `data`, whole lines. NumPy's parser reads a good chunk; it skips empty
    lines and says less about a bad one, so any doubt goes to the line-by-line reading."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # "input contained no data", for blank lines
            table = np.loadtxt(
                io.BytesIO(data), delimiter=",", comments=None, dtype=np.float64, ndmin=2
            )
    except ValueError:
        table = None
    if table is None or table.shape != (data.count(b"\n"), len(COLUMNS)):
        table = _parse_slowly(path, first_line, data)
    return table


class Recording:
    """A raw pose recording, read chunk by chunk with `chunks()`. Once they have all been read,
    `incomplete_last_line` says whether a last line without its line end was left out."""

    def __init__(self, path, chunk_bytes=CHUNK_BYTES):
        self.path = str(path)
        self.chunk_bytes = chunk_bytes
        self.incomplete_last_line = False

    def _failure(self, failure):
        return RecordingError(self.path, None, "cannot be read: %s" % (failure.strerror or failure))

    def chunks(self):
        """The poses in file order, as Chunks. Raises RecordingError naming the first bad line."""
        try:
            file = open(self.path, "rb")
        except OSError as failure:
            raise self._failure(failure) from None
        with file:
            carry = b""
            line = 1
            while True:
                try:
                    block = file.read(self.chunk_bytes)
                except OSError as failure:
                    raise self._failure(failure) from None
                if not block:
                    break
                data = carry + block
                end = data.rfind(b"\n") + 1
                carry = data[end:]
                if len(carry) > _LONGEST_LINE:
                    raise RecordingError(
                        self.path, line + data.count(b"\n", 0, end), "the line is too long"
                    )
                if end:
                    table = _parse(self.path, line, data[:end])
                    yield Chunk(line, table)
                    line += len(table)
        # What follows the last line end is a line still being written, or nothing.
        self.incomplete_last_line = carry != b""
