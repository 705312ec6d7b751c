"""The one-page picture of a recording, drawn with matplotlib's Agg canvas (no display)."""

import base64
import html
import io
import os
import textwrap

import numpy as np
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure

_MARKED = "tab:red"
_ORIENTATION = 3  # the first orientation series of the overview's columns


def _rate_over_time(columns, duration):
    """Poses per second in windows of device time (about 100 of them, 0.1 s at least): the
    steps that begin in a window over the time they span, so a steady stream reads steady."""
    width = max(0.1, duration / 100) if duration > 0 else 1.0
    windows = max(1, int(np.ceil(duration / width)))
    window = np.minimum((columns.starts() // width).astype(np.int64), windows - 1)
    counts = np.bincount(window, weights=columns.forward, minlength=windows)
    spans = np.bincount(window, weights=columns.forward_seconds, minlength=windows)
    rates = np.divide(counts, spans, out=np.zeros(windows), where=spans > 0)
    return (np.arange(windows) + 0.5) * width, rates


def _time_axis(axes, duration):
    # A recording whose device time stands still still gets an axis of some width.
    axes.set_xlim(0, duration if duration > 0 else 1e-3)


def _trajectory(axes, overview, vertical, label):
    sample = overview.trajectory
    # Each pose a dot, no line: nothing is drawn across a gap.
    points = axes.scatter(
        sample.values[:, 0],
        sample.values[:, vertical],
        c=sample.times - overview.timing.first_time,
        s=2,
        cmap="viridis",
    )
    # The colours span the whole recording, whatever poses the thinning kept.
    points.set_clim(0, max(overview.timing.duration, 1e-3))
    if overview.first_position is not None:
        axes.plot(
            overview.first_position[0],
            overview.first_position[vertical],
            "o",
            color="black",
            label="first pose",
        )
    axes.set(xlabel="x (m)", ylabel=label)
    # Equal scales on both axes, the box filled by widening the limits.
    axes.set_aspect("equal", adjustable="datalim")
    return points


def draw(overview, summary):
    """The page as a matplotlib Figure."""
    figure = Figure(figsize=(12, 15.5), dpi=100)
    FigureCanvasAgg(figure)
    grid = figure.add_gridspec(
        3,
        2,
        left=0.07,
        right=0.97,
        top=0.94,
        bottom=0.16,
        hspace=0.32,
        wspace=0.22,
        height_ratios=[1.15, 1, 1],
    )
    duration = overview.timing.duration
    columns = overview.columns
    threshold_us = summary.gap_threshold_us
    figure.suptitle("Raw pose recording %s" % os.path.basename(overview.path), fontsize=14)

    above = figure.add_subplot(grid[0, 0])
    points = _trajectory(above, overview, 2, "z (m)")
    above.set_title("Trajectory from above")
    if overview.first_position is not None:
        above.legend(loc="upper right", fontsize="small")
    figure.colorbar(points, ax=above, label="device time from the first pose (s)", shrink=0.8)

    side = figure.add_subplot(grid[0, 1])
    _trajectory(side, overview, 1, "y, up (m)")
    side.set_title("Trajectory from the side")

    position = figure.add_subplot(grid[1, 0])
    for axis, (label, mean) in enumerate(zip("xyz", overview.position_mean())):
        t, values = columns.line(axis, threshold_us)
        shown = "%s (mean %+.4f m)" % (label, mean) if np.isfinite(mean) else "%s (none)" % label
        position.plot(t, (values - mean) * 1e3, linewidth=1, label=shown)
    position.set(title="Position about its mean", xlabel="device time (s)", ylabel="mm")
    _time_axis(position, duration)
    position.legend(loc="upper right", fontsize="small")

    orientation = figure.add_subplot(grid[1, 1], sharex=position)
    for axis, label in enumerate("xyzw"):
        orientation.plot(*columns.line(_ORIENTATION + axis, threshold_us), linewidth=1, label=label)
    orientation.set(title="Orientation (quaternion)", xlabel="device time (s)", ylim=(-1.05, 1.05))
    orientation.legend(loc="lower right", fontsize="small", ncol=4)

    rate = figure.add_subplot(grid[2, 0], sharex=position)
    centres, per_second = _rate_over_time(columns, duration)
    rate.plot(centres, per_second, drawstyle="steps-mid", linewidth=1.2, label="poses per second")
    rate.axhline(
        summary.rate, color="grey", linestyle="--", linewidth=1, label="mean %.1f/s" % summary.rate
    )
    gapped = columns.longest_step > threshold_us
    if gapped.any():
        rate.vlines(
            columns.starts()[gapped] + columns.width / 2,
            0,
            1,
            transform=rate.get_xaxis_transform(),
            color=_MARKED,
            alpha=0.5,
            linewidth=1,
            label="gap above %.3f ms" % (threshold_us / 1e3),
        )
    rate.set(
        title="Pose rate over time",
        xlabel="device time (s)",
        ylabel="poses / s",
        ylim=(0, max(per_second.max(), summary.rate) * 1.15 or 1),
    )
    rate.legend(loc="lower right", fontsize="small")

    gaps = figure.add_subplot(grid[2, 1])
    steps = overview.timing.steps
    gaps_ms = steps.microseconds() / 1e3
    threshold_ms = threshold_us / 1e3
    upper = max(gaps_ms.max(initial=0), threshold_ms) * 1.1 or 1
    lower = min(gaps_ms.min(initial=0), 0)
    counts, edges, bars = gaps.hist(
        gaps_ms, bins=80, range=(lower, upper), weights=steps.counts, log=True, color="tab:blue"
    )
    for bar, left in zip(bars, edges[:-1]):
        if left >= threshold_ms or left < 0:
            bar.set_color(_MARKED)
    gaps.axvline(
        threshold_ms,
        color=_MARKED,
        linestyle="--",
        linewidth=1,
        label="threshold %.3f ms: %d above" % (threshold_ms, summary.gaps_above_threshold),
    )
    gaps.set(title="Gaps between poses (device time)", xlabel="gap (ms)", ylabel="count (log)")
    gaps.set_ylim(bottom=0.5, top=max(counts.max(initial=1), 1) * 3)
    gaps.legend(loc="upper right", fontsize="small")

    lines = [part for line in summary.text_lines() for part in textwrap.wrap(line, 125)]
    figure.text(0.07, 0.125, "\n".join(lines), va="top", ha="left", family="monospace", fontsize=10)
    return figure


def save_png(figure, path):
    figure.savefig(path, format="png")


def save_html(figure, summary, path):
    """A page that holds the picture itself and the summary as text."""
    picture = io.BytesIO()
    figure.savefig(picture, format="png")
    encoded = base64.b64encode(picture.getvalue()).decode("ascii")
    title = html.escape("Raw pose recording %s" % os.path.basename(summary.file))
    body = "\n".join(html.escape(line) for line in summary.text_lines())
    with open(path, "w", encoding="utf-8") as page:
        page.write(
            '<!DOCTYPE html>\n<html lang="en">\n<head><meta charset="utf-8">'
            "<title>%s</title></head>\n<body>\n<h1>%s</h1>\n<pre>%s</pre>\n"
            '<img alt="%s" src="data:image/png;base64,%s">\n</body>\n</html>\n'
            % (title, title, body, title, encoded)
        )
