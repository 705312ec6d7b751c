"""The one-page picture of a recording, drawn with matplotlib's Agg canvas (no display)."""

import base64
import html
import io
import os
import textwrap

import numpy as np
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure

# Lines of more points than this are thinned for drawing; the figures use every pose.
_DRAWN_POINTS = 20000
_MARKED = "tab:red"


def _thinned(count):
    return slice(None, None, max(1, -(-count // _DRAWN_POINTS)))


def _rate_over_time(time, start):
    """Poses per second in windows of device time (about 100 of them, 0.1 s at least): the
    steps that begin in a window over the time they span, so a steady stream reads steady."""
    steps = np.diff(time)
    duration = time[-1] - start
    width = max(0.1, duration / 100) if duration > 0 else 1.0
    windows = max(1, int(np.ceil(duration / width)))
    window = np.minimum(((time[:-1] - start) // width).astype(np.int64), windows - 1)
    forward = steps > 0
    counts = np.bincount(window[forward], minlength=windows)
    spans = np.bincount(window[forward], weights=steps[forward], minlength=windows)
    rates = np.divide(counts, spans, out=np.zeros(windows), where=spans > 0)
    return (np.arange(windows) + 0.5) * width, rates


def draw(recording, summary):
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
    start = recording.time[0]
    t = recording.time - start
    shown = _thinned(len(t))
    x, y, z = (recording.position[:, axis] for axis in range(3))
    name = os.path.basename(recording.path)
    figure.suptitle("Raw pose recording %s" % name, fontsize=14)

    above = figure.add_subplot(grid[0, 0])
    points = above.scatter(x[shown], z[shown], c=t[shown], s=2, cmap="viridis")
    above.plot(x[0], z[0], "o", color="black", label="first pose")
    # Equal scales on both axes, the box filled by widening the limits.
    above.set(title="Trajectory from above", xlabel="x (m)", ylabel="z (m)")
    above.set_aspect("equal", adjustable="datalim")
    above.legend(loc="upper right", fontsize="small")
    figure.colorbar(points, ax=above, label="device time from the first pose (s)", shrink=0.8)

    side = figure.add_subplot(grid[0, 1])
    side.scatter(x[shown], y[shown], c=t[shown], s=2, cmap="viridis")
    side.plot(x[0], y[0], "o", color="black")
    side.set(title="Trajectory from the side", xlabel="x (m)", ylabel="y, up (m)")
    side.set_aspect("equal", adjustable="datalim")

    position = figure.add_subplot(grid[1, 0])
    for axis, label in enumerate("xyz"):
        values = recording.position[:, axis]
        mean = values.mean()
        position.plot(
            t[shown],
            (values[shown] - mean) * 1e3,
            linewidth=1,
            label="%s (mean %+.4f m)" % (label, mean),
        )
    position.set(title="Position about its mean", xlabel="device time (s)", ylabel="mm")
    position.legend(loc="upper right", fontsize="small")

    orientation = figure.add_subplot(grid[1, 1], sharex=position)
    for axis, label in enumerate("xyzw"):
        orientation.plot(t[shown], recording.orientation[shown, axis], linewidth=1, label=label)
    orientation.set(title="Orientation (quaternion)", xlabel="device time (s)", ylim=(-1.05, 1.05))
    orientation.legend(loc="lower right", fontsize="small", ncol=4)

    rate = figure.add_subplot(grid[2, 0], sharex=position)
    centres, per_second = _rate_over_time(recording.time, start)
    rate.plot(centres, per_second, drawstyle="steps-mid", linewidth=1.2, label="poses per second")
    rate.axhline(
        summary.rate, color="grey", linestyle="--", linewidth=1, label="mean %.1f/s" % summary.rate
    )
    steps = np.diff(recording.time)
    large = np.flatnonzero(steps > summary.gap_threshold)
    for index in large[:200]:
        rate.axvline(t[index], color=_MARKED, alpha=0.5, linewidth=1)
    if len(large):
        rate.plot([], [], color=_MARKED, label="gap above %.3f ms" % (summary.gap_threshold * 1e3))
    rate.set(
        title="Pose rate over time",
        xlabel="device time (s)",
        ylabel="poses / s",
        ylim=(0, max(per_second.max(), summary.rate) * 1.15 or 1),
    )
    rate.legend(loc="lower right", fontsize="small")

    gaps = figure.add_subplot(grid[2, 1])
    gaps_ms = steps * 1e3
    threshold_ms = summary.gap_threshold * 1e3
    upper = max(gaps_ms.max(initial=0), threshold_ms) * 1.1 or 1
    lower = min(gaps_ms.min(initial=0), 0)
    counts, edges, bars = gaps.hist(
        gaps_ms, bins=80, range=(lower, upper), log=True, color="tab:blue"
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
