"""One pass over a recording, chunk by chunk, gathering all that its report shows: the timing,
the poses whose values are not finite, and the recording at the page's resolution."""

import dataclasses

import numpy as np

from . import columns, timing
from .recording import CHUNK_BYTES, COLUMNS, Recording, RecordingError

LISTED_NON_FINITE = 5


@dataclasses.dataclass
class NonFinitePose:
    line: int
    device_time: float  # None when the device time itself is not finite
    values: list  # (column name, the value as text) of each value that is not finite


class Overview:
    """What the report of a recording draws and says; `Overview.read(path)` makes one."""

    def __init__(self, path):
        self.path = str(path)
        self.rows = 0
        self.timing = timing.Timing()
        self.columns = columns.TimeColumns(len(COLUMNS) - 1)  # position, then orientation
        self.trajectory = columns.ThinnedPoses(3)
        self.first_position = None
        self.position_sum = np.zeros(3)
        self.position_count = np.zeros(3, np.int64)
        self.non_finite = 0
        self.first_non_finite = []
        self.incomplete_last_line = False

    @classmethod
    def read(cls, path, chunk_bytes=CHUNK_BYTES):
        """Raises RecordingError for a file that is not a recording or holds fewer than two
        poses with a device time: the report shows what happens between poses."""
        overview = cls(path)
        recording = Recording(path, chunk_bytes)
        for chunk in recording.chunks():
            overview._add(chunk)
        overview.incomplete_last_line = recording.incomplete_last_line
        poses = overview.timing.poses
        timed = " with a finite device time" if overview.rows > poses else ""
        if poses == 0:
            if not timed and overview.incomplete_last_line:
                timed = " (only an incomplete line)"
            raise RecordingError(path, None, "holds no pose" + timed)
        if poses == 1:
            raise RecordingError(
                path, None, "holds one pose%s: a report shows what is between poses" % timed
            )
        return overview

    def _add(self, chunk):
        table = chunk.table
        self.rows += len(table)
        finite = np.isfinite(table)
        self._note_non_finite(chunk, finite)
        timed = finite[:, 0]
        rows = chunk.first_line - 1 + np.flatnonzero(timed)
        times = table[timed, 0]
        before, steps = self.timing.add(times, rows + 1)
        self.columns.add_values(times, table[timed, 1:])
        self.columns.add_steps(before, steps)

        positions = table[:, 1:4]
        placed = finite[:, 1:4]
        self.position_sum += np.where(placed, positions, 0).sum(axis=0)
        self.position_count += placed.sum(axis=0)
        whole = timed & placed.all(axis=1)
        if self.first_position is None and whole.any():
            self.first_position = positions[np.argmax(whole)]
        rows = chunk.first_line - 1 + np.flatnonzero(whole)
        self.trajectory.add(rows, table[whole, 0], positions[whole])

    def _note_non_finite(self, chunk, finite):
        bad = np.flatnonzero(~finite.all(axis=1))
        self.non_finite += len(bad)
        for row in bad[: LISTED_NON_FINITE - len(self.first_non_finite)]:
            values = chunk.table[row]
            time = float(values[0]) if finite[row, 0] else None
            named = [
                (COLUMNS[column], str(values[column])) for column in np.flatnonzero(~finite[row])
            ]
            self.first_non_finite.append(NonFinitePose(chunk.first_line + int(row), time, named))

    def position_mean(self):
        """The mean of each position axis over its finite values (NaN without any)."""
        with np.errstate(invalid="ignore"):
            return self.position_sum / self.position_count
