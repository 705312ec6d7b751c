"""The timing of a recording gathered chunk by chunk, in memory that does not grow with it: the
steps of device time between poses, counted to the microsecond (the resolution of the library's
"%f" seconds), the largest of them and the first steps back."""

import dataclasses

import numpy as np

LARGEST_GAPS = 5
LISTED_REGRESSIONS = 5
# Far beyond any real step, and well inside int64.
_LONGEST_STEP_US = float(1 << 60)


@dataclasses.dataclass
class Gap:
    microseconds: int  # device time from the pose before to the pose after
    at: float  # device time of the pose before it, from the recording's first pose, s
    line: int  # the file line of the pose after it

    @property
    def seconds(self):
        return self.microseconds / 1e6

    def as_json(self):
        return {
            "gap_ms": round(self.microseconds / 1e3, 3),
            "at_s": round(self.at, 6),
            "line": self.line,
        }


class StepCounts:
    """How often each step occurred. Past MOST_VALUES different steps, neighbouring ones are
    counted together (2, 4, ... us wide), which only a file of arbitrary times reaches."""

    MOST_VALUES = 1 << 18

    def __init__(self):
        self.values = np.zeros(0, np.int64)  # steps in units of 2**shift us, ascending
        self.counts = np.zeros(0, np.int64)
        self.shift = 0

    def _merge(self, values, counts):
        merged, where = np.unique(np.concatenate((self.values, values)), return_inverse=True)
        weights = np.concatenate((self.counts, counts))
        self.values = merged
        self.counts = np.bincount(where, weights=weights, minlength=len(merged)).astype(np.int64)

    def add(self, steps_us):
        values, counts = np.unique(steps_us >> self.shift, return_counts=True)
        self._merge(values, counts)
        while len(self.values) > self.MOST_VALUES:
            self.shift += 1
            values, counts = self.values >> 1, self.counts
            self.values, self.counts = np.zeros(0, np.int64), np.zeros(0, np.int64)
            self._merge(values, counts)

    def microseconds(self):
        return self.values << self.shift

    def median_forward(self):
        """The median of the steps forward (the lower one of an even count), in us; 0 without
        any."""
        forward = self.values > 0
        counts = np.cumsum(self.counts[forward])
        if not len(counts):
            return 0
        index = np.searchsorted(counts, (counts[-1] - 1) // 2, side="right")
        return int(self.values[forward][index] << self.shift)

    def count_above(self, threshold_us):
        return int(self.counts[self.microseconds() > threshold_us].sum())


class Timing:
    """Feed it the device times of each chunk's poses (finite ones) with their file lines."""

    def __init__(self):
        self.poses = 0
        self.first_time = None
        self.last_time = None
        self._last_line = None
        self.steps = StepCounts()
        self.largest = []  # Gaps, largest first; among equal ones the earliest first
        self.regressions = 0
        self.first_regressions = []  # Gaps with a negative length, in file order
        self.repeated = 0

    def add(self, times, lines):
        """The steps of this chunk as (device time of the pose before each, its length in us),
        for those that draw the recording."""
        if not len(times):
            return times, np.zeros(0, np.int64)
        self.poses += len(times)
        if self.first_time is None:
            self.first_time = float(times[0])
        else:
            times = np.concatenate(([self.last_time], times))
            lines = np.concatenate(([self._last_line], lines))
        self.last_time, self._last_line = float(times[-1]), int(lines[-1])
        lengths = np.diff(times) * 1e6
        steps = np.rint(np.clip(lengths, -_LONGEST_STEP_US, _LONGEST_STEP_US)).astype(np.int64)
        before, after = times[:-1], lines[1:]
        self.steps.add(steps)
        self.repeated += int(np.count_nonzero(steps == 0))
        back = np.flatnonzero(steps < 0)
        self.regressions += len(back)
        room = LISTED_REGRESSIONS - len(self.first_regressions)
        self.first_regressions += [self._gap(steps, before, after, i) for i in back[:room]]
        self._keep_largest(steps, before, after)
        return before, steps

    def _gap(self, steps, before, after, index):
        return Gap(int(steps[index]), float(before[index] - self.first_time), int(after[index]))

    def _keep_largest(self, steps, before, after):
        candidates = np.flatnonzero(steps > 0)
        if len(candidates) > LARGEST_GAPS:
            # The longer steps than the chunk's fifth longest, and the earliest as long as it.
            fifth = np.partition(steps[candidates], -LARGEST_GAPS)[-LARGEST_GAPS]
            longer = candidates[steps[candidates] > fifth]
            candidates = np.concatenate(
                (longer, candidates[steps[candidates] == fifth][:LARGEST_GAPS])
            )
        gaps = self.largest + [self._gap(steps, before, after, i) for i in candidates]
        gaps.sort(key=lambda gap: (-gap.microseconds, gap.line))
        self.largest = gaps[:LARGEST_GAPS]

    @property
    def duration(self):
        return self.last_time - self.first_time
