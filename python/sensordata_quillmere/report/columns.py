"""A recording at the page's resolution, gathered chunk by chunk: columns of device time, each
with the least and greatest value of every series drawn over time (a line through them looks as
the line through every pose would at that width), and a thinned set of poses for the
trajectories. Their memory is fixed, however long the recording."""

import numpy as np

# Columns of device time; a line plot of the page is about 500 pixels wide.
COLUMNS = 2048
POINTS = 20000


def _reduce_into(target, index, values, ufunc):
    """target[i] = ufunc(target[i], every value whose index is i)."""
    order = np.argsort(index, kind="stable")
    index, values = index[order], values[order]
    starts = np.flatnonzero(np.diff(index, prepend=-1))
    target[index[starts]] = ufunc(target[index[starts]], ufunc.reduceat(values, starts, axis=0))


def _pairs(array, ufunc, initial):
    """Each two neighbouring columns as one, the second half refilled with `initial`."""
    merged = ufunc(array[0::2], array[1::2])
    return np.concatenate((merged, np.full_like(merged, initial)))


class TimeColumns:
    """Columns `width` seconds wide from the first pose on. They start 1 us wide and double
    their width (each two as one) whenever the recording outgrows them."""

    def __init__(self, series):
        self.origin = None
        self.width = 1e-6
        self.low = np.full((COLUMNS, series), np.nan)
        self.high = np.full((COLUMNS, series), np.nan)
        # Of the steps that begin in a column: how many go forward and how long they take (the
        # pose rate), and the longest in us (where a gap breaks the lines).
        self.forward = np.zeros(COLUMNS)
        self.forward_seconds = np.zeros(COLUMNS)
        self.longest_step = np.full(COLUMNS, np.iinfo(np.int64).min)

    def _index(self, times):
        if self.origin is None:
            self.origin = float(times[0])
        # A pose before the first (device time went back) goes to the first column.
        place = np.clip((times - self.origin) / self.width, 0, float(1 << 62))
        while len(place) and place.max() >= COLUMNS:
            self._double()
            place /= 2
        return place.astype(np.int64)

    def _double(self):
        self.width *= 2
        self.low = _pairs(self.low, np.fmin, np.nan)
        self.high = _pairs(self.high, np.fmax, np.nan)
        self.forward = _pairs(self.forward, np.add, 0)
        self.forward_seconds = _pairs(self.forward_seconds, np.add, 0)
        self.longest_step = _pairs(self.longest_step, np.maximum, np.iinfo(np.int64).min)

    def add_values(self, times, values):
        """Poses with a finite device time; a value that is not finite is left out."""
        if not len(times):
            return
        index = self._index(times)
        values = np.where(np.isfinite(values), values, np.nan)
        _reduce_into(self.low, index, values, np.fmin)
        _reduce_into(self.high, index, values, np.fmax)

    def add_steps(self, before, steps_us):
        """Steps between poses: the device time of the pose before each, and its length."""
        if not len(before):
            return
        index = self._index(before)
        _reduce_into(self.longest_step, index, steps_us, np.maximum)
        forward = steps_us > 0
        self.forward += np.bincount(index[forward], minlength=COLUMNS)
        seconds = steps_us[forward] / 1e6
        self.forward_seconds += np.bincount(index[forward], weights=seconds, minlength=COLUMNS)

    def starts(self):
        """Each column's start, in seconds from the first pose."""
        return np.arange(COLUMNS) * self.width

    def line(self, series, gap_threshold_us):
        """(time from the first pose, value) of a line through each column's least and greatest
        value, broken after a column where a step longer than the threshold begins."""
        present = ~np.isnan(self.low[:, series])
        low, high = self.low[present, series], self.high[present, series]
        cut = np.where(self.longest_step[present] > gap_threshold_us, np.nan, high)
        centres = self.starts()[present] + self.width / 2
        return np.repeat(centres, 3), np.column_stack((low, high, cut)).ravel()


class ThinnedPoses:
    """Every `stride`-th pose of the file (its row counted from 0), at most POINTS of them: the
    stride doubles whenever they would be more."""

    def __init__(self, series):
        self.stride = 1
        self.rows = np.zeros(0, np.int64)
        self.times = np.zeros(0)
        self.values = np.zeros((0, series))

    def add(self, rows, times, values):
        """Poses whose time and values are all finite."""
        chosen = rows % self.stride == 0
        self.rows = np.concatenate((self.rows, rows[chosen]))
        self.times = np.concatenate((self.times, times[chosen]))
        self.values = np.concatenate((self.values, values[chosen]))
        while len(self.rows) > POINTS:
            self.stride *= 2
            kept = self.rows % self.stride == 0
            self.rows, self.times, self.values = (
                self.rows[kept],
                self.times[kept],
                self.values[kept],
            )
