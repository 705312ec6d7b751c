"""The figures of a recording's timing: duration, count, rate, the gaps between poses and where
the largest were, the places where device time went back, and the poses that are not finite."""

import dataclasses
import os

from .overview import LISTED_NON_FINITE
from .timing import LISTED_REGRESSIONS

# Without a threshold given, a gap counts as large beyond three times the median gap.
DEFAULT_THRESHOLD_FACTOR = 3


@dataclasses.dataclass
class Summary:
    file: str
    poses: int  # poses with a finite device time
    first_time: float
    last_time: float
    duration: float
    rate: float  # poses per second of device time
    median_gap_us: int
    gap_threshold_us: float
    gaps_above_threshold: int
    largest_gaps: list  # the largest Gaps above the threshold
    regressions: int  # steps back in device time
    first_regressions: list  # the first of them, as Gaps with a negative length
    repeated_times: int  # steps of exactly zero
    non_finite: int  # poses with a value that is not finite
    first_non_finite: list  # NonFinitePoses
    incomplete_last_line: bool

    @property
    def gap_threshold(self):
        return self.gap_threshold_us / 1e6

    def as_json(self):
        """Numbers to the resolution they have: seconds to the microsecond, milliseconds to
        the microsecond, the rate to the millihertz."""
        return {
            "file": self.file,
            "poses": self.poses,
            "first_time_s": round(self.first_time, 6),
            "last_time_s": round(self.last_time, 6),
            "duration_s": round(self.duration, 6),
            "rate_hz": round(self.rate, 3),
            "median_gap_ms": round(self.median_gap_us / 1e3, 3),
            "gap_threshold_ms": round(self.gap_threshold_us / 1e3, 6),
            "gaps_above_threshold": self.gaps_above_threshold,
            "largest_gaps": [gap.as_json() for gap in self.largest_gaps],
            "regressions": self.regressions,
            "regression_places": [gap.as_json() for gap in self.first_regressions],
            "repeated_times": self.repeated_times,
            "non_finite_poses": self.non_finite,
            "non_finite_places": [
                {
                    "line": pose.line,
                    "device_time_s": None
                    if pose.device_time is None
                    else round(pose.device_time, 6),
                    "values": dict(pose.values),
                }
                for pose in self.first_non_finite
            ],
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
            % (self.median_gap_us / 1e3, self.gaps_above_threshold, self.gap_threshold_us / 1e3),
        ]
        if self.largest_gaps:
            lines.append(
                "largest gaps: "
                + ", ".join(
                    "%.3f ms at %.3f s (line %d)" % (gap.microseconds / 1e3, gap.at, gap.line)
                    for gap in self.largest_gaps
                )
            )
        if self.regressions:
            shown = ", ".join(
                "line %d (%.3f ms back at %.3f s)" % (gap.line, -gap.microseconds / 1e3, gap.at)
                for gap in self.first_regressions
            )
            more = "" if self.regressions <= LISTED_REGRESSIONS else ", ..."
            lines.append("device time went back %s: %s%s" % (_times(self.regressions), shown, more))
        else:
            lines.append("device time never went back")
        if self.repeated_times:
            lines.append("device time repeated %s" % _times(self.repeated_times))
        if self.non_finite:
            shown = "; ".join(_non_finite(pose) for pose in self.first_non_finite)
            more = "" if self.non_finite <= LISTED_NON_FINITE else "; ..."
            if self.non_finite == 1:
                which = "1 pose has a value that is"
            else:
                which = "%d poses have values that are" % self.non_finite
            lines.append("%s not finite: %s%s" % (which, shown, more))
        if self.incomplete_last_line:
            lines.append("the last line has no line end (still being written?) and was left out")
        return lines


def _times(count):
    return "once" if count == 1 else "%d times" % count


def _non_finite(pose):
    at = "" if pose.device_time is None else " at %.6f s" % pose.device_time
    return "line %d%s, %s" % (
        pose.line,
        at,
        ", ".join("%s %s" % (column, value) for column, value in pose.values),
    )


def summarize(overview, gap_threshold=None):
    """The figures of `overview`; `gap_threshold` in seconds (None: three median gaps)."""
    timing = overview.timing
    median = timing.steps.median_forward()
    threshold_us = (
        DEFAULT_THRESHOLD_FACTOR * median if gap_threshold is None else gap_threshold * 1e6
    )
    duration = timing.duration
    return Summary(
        file=overview.path,
        poses=timing.poses,
        first_time=timing.first_time,
        last_time=timing.last_time,
        duration=duration,
        rate=(timing.poses - 1) / duration if duration > 0 else 0.0,
        median_gap_us=median,
        gap_threshold_us=threshold_us,
        gaps_above_threshold=timing.steps.count_above(threshold_us),
        largest_gaps=[gap for gap in timing.largest if gap.microseconds > threshold_us],
        regressions=timing.regressions,
        first_regressions=timing.first_regressions,
        repeated_times=timing.repeated,
        non_finite=overview.non_finite,
        first_non_finite=overview.first_non_finite,
        incomplete_last_line=overview.incomplete_last_line,
    )
