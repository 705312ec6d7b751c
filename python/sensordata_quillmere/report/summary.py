"""The figures of a recording's timing: duration, count, rate, the gaps between poses and where
the largest were, and the places where device time went back."""

import dataclasses
import os

import numpy as np

LARGEST_GAPS = 5
LISTED_REGRESSIONS = 5
# Without a threshold given, a gap counts as large beyond three times the median gap.
DEFAULT_THRESHOLD_FACTOR = 3.0


@dataclasses.dataclass
class Gap:
    seconds: float  # device time from the pose before to the pose after
    at: float  # device time of the pose before it, from the recording's first pose, s
    line: int  # the file line of the pose after it

    def as_json(self):
        return {"gap_ms": self.seconds * 1e3, "at_s": self.at, "line": self.line}


@dataclasses.dataclass
class Summary:
    file: str
    poses: int
    first_time: float
    last_time: float
    duration: float
    rate: float  # poses per second of device time
    median_gap: float
    gap_threshold: float
    gaps_above_threshold: int
    largest_gaps: list
    regressions: list  # steps back in device time, as Gaps with a negative length
    repeated_times: int  # steps of exactly zero
    incomplete_last_line: bool

    def as_json(self):
        return {
            "file": self.file,
            "poses": self.poses,
            "first_time_s": self.first_time,
            "last_time_s": self.last_time,
            "duration_s": self.duration,
            "rate_hz": self.rate,
            "median_gap_ms": self.median_gap * 1e3,
            "gap_threshold_ms": self.gap_threshold * 1e3,
            "gaps_above_threshold": self.gaps_above_threshold,
            "largest_gaps": [gap.as_json() for gap in self.largest_gaps],
            "regressions": len(self.regressions),
            "regression_places": [gap.as_json() for gap in self.regressions[:LISTED_REGRESSIONS]],
            "repeated_times": self.repeated_times,
            "incomplete_last_line": self.incomplete_last_line,
        }

    def text_lines(self):
        lines = [
            "%s: %d poses over %.3f s of device time (%.6f s to %.6f s), %.1f poses/s"
            % (
                os.path.basename(self.file),
                self.poses,
                self.duration,
                self.first_time,
                self.last_time,
                self.rate,
            ),
            "gaps between poses: median %.3f ms; %d above the threshold of %.3f ms"
            % (self.median_gap * 1e3, self.gaps_above_threshold, self.gap_threshold * 1e3),
        ]
        if self.largest_gaps:
            lines.append(
                "largest gaps: "
                + ", ".join(
                    "%.3f ms at %.3f s (line %d)" % (gap.seconds * 1e3, gap.at, gap.line)
                    for gap in self.largest_gaps
                )
            )
        if self.regressions:
            shown = ", ".join(
                "line %d (%.3f ms back at %.3f s)" % (gap.line, -gap.seconds * 1e3, gap.at)
                for gap in self.regressions[:LISTED_REGRESSIONS]
            )
            more = "" if len(self.regressions) <= LISTED_REGRESSIONS else ", ..."
            lines.append(
                "device time went back %s: %s%s" % (_times(len(self.regressions)), shown, more)
            )
        else:
            lines.append("device time never went back")
        if self.repeated_times:
            lines.append("device time repeated %s" % _times(self.repeated_times))
        if self.incomplete_last_line:
            lines.append("the last line has no line end (still being written?) and was left out")
        return lines


def _times(count):
    return "once" if count == 1 else "%d times" % count


def summarize(recording, gap_threshold=None):
    """The figures of `recording`; `gap_threshold` in seconds (None: three median gaps)."""
    time = recording.time
    # To the nanosecond: the file's six decimals leave float noise that would rank equal gaps.
    steps = np.round(np.diff(time), 9)
    start = time[0]
    forward = steps[steps > 0]
    median = float(np.median(forward)) if len(forward) else 0.0
    threshold = gap_threshold if gap_threshold is not None else DEFAULT_THRESHOLD_FACTOR * median

    def gap(index):
        # Step `index` runs from pose index to pose index + 1, which is on line index + 2.
        return Gap(seconds=float(steps[index]), at=float(time[index] - start), line=int(index) + 2)

    # Largest first; among equal gaps the earliest first.
    order = np.argsort(-steps, kind="stable")[:LARGEST_GAPS]
    largest = [gap(index) for index in order if steps[index] > 0]
    duration = float(time[-1] - start)
    return Summary(
        file=recording.path,
        poses=len(time),
        first_time=float(start),
        last_time=float(time[-1]),
        duration=duration,
        rate=(len(time) - 1) / duration if duration > 0 else 0.0,
        median_gap=median,
        gap_threshold=threshold,
        gaps_above_threshold=int(np.count_nonzero(steps > threshold)),
        largest_gaps=largest,
        regressions=[gap(index) for index in np.flatnonzero(steps < 0)],
        repeated_times=int(np.count_nonzero(steps == 0)),
        incomplete_last_line=recording.incomplete_last_line,
    )
