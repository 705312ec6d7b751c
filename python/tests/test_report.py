"""sdq-report: the figures of a recording, the lines it refuses, the picture, and
`sdq record --report` against the emulator."""

import base64
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import warnings

import numpy as np
import pytest
from matplotlib import image

from helpers import run_sdq, sdq_tool, write_recording
from sensordata_quillmere.report import cli, figure
from sensordata_quillmere.report.overview import Overview
from sensordata_quillmere.report.recording import CHUNK_BYTES, RecordingError
from sensordata_quillmere.report.summary import summarize

PNG_MAGIC = b"\x89PNG\r\n\x1a\n"


def steady(count, hz=1000.0, start=5.0):
    return [start + index / hz for index in range(count)]


def refuse(constant):
    raise AssertionError("%s is not JSON" % constant)


def report_json(capsys, *arguments):
    assert cli.main([*map(str, arguments), "--json"]) == 0
    return json.loads(capsys.readouterr().out, parse_constant=refuse)


def summary_of(path, gap_threshold=None, chunk_bytes=CHUNK_BYTES):
    return summarize(Overview.read(path, chunk_bytes), gap_threshold)


# ---- The figures --------------------------------------------------------------------------------


def with_gap(times, index, seconds):
    return times[:index] + [time + seconds for time in times[index:]]


@pytest.mark.parametrize(
    "times, lines",
    [
        (
            steady(2001),
            [
                "r.csv: 2001 poses over 2.000 s of device time (5.000000 s to 7.000000 s), "
                "1000.0 poses/s",
                "gaps between poses: median 1.000 ms; 0 above the threshold of 3.000 ms",
                "device time never went back",
            ],
        ),
        # 50 ms more before the pose on line 700 (index 699).
        (
            with_gap(steady(2001), 699, 0.049),
            [
                "r.csv: 2001 poses over 2.049 s of device time (5.000000 s to 7.049000 s), "
                "976.1 poses/s",
                "gaps between poses: median 1.000 ms; 1 above the threshold of 3.000 ms",
                "largest gaps: 50.000 ms at 0.698 s (line 700)",
                "device time never went back",
            ],
        ),
        # Device time 5 ms back at line 300.
        (
            with_gap(steady(1000), 299, -0.006),
            [
                "r.csv: 1000 poses over 0.993 s of device time (5.000000 s to 5.993000 s), "
                "1006.0 poses/s",
                "gaps between poses: median 1.000 ms; 0 above the threshold of 3.000 ms",
                "device time went back once: line 300 (5.000 ms back at 0.298 s)",
            ],
        ),
    ],
    ids=["steady", "one-gap", "one-regression"],
)
def test_the_summary_has_the_recordings_figures(tmp_path, times, lines):
    summary = summary_of(write_recording(tmp_path / "r.csv", times))
    assert summary.text_lines() == lines


def test_crlf_files_read_as_lf_files(tmp_path):
    times = with_gap(steady(300), 100, 0.02)
    lf = summary_of(write_recording(tmp_path / "lf.csv", times))
    crlf = summary_of(write_recording(tmp_path / "crlf.csv", times, line_end=b"\r\n"))
    assert dict(lf.as_json(), file=None) == dict(crlf.as_json(), file=None)


def test_an_incomplete_last_line_is_left_out_and_said(tmp_path, capsys):
    path = write_recording(tmp_path / "r.csv", steady(10))
    with open(path, "ab") as file:
        file.write(b"5.010000,0.1,1.6")
    figures = report_json(capsys, path, "-o", tmp_path / "r.png")
    assert figures["poses"] == 10 and figures["incomplete_last_line"] is True


@pytest.mark.parametrize(
    "bad_line, line, reason",
    [
        (
            b"1.0,2.0,3.0,4.0,5.0,6.0,7.0",
            3,
            "7 values, expected 8 (device time, position x, "
            "position y, position z, orientation x, orientation y, orientation z, orientation w)",
        ),
        (b"1.0,2.0,abc,4.0,5.0,6.0,7.0,8.0", 3, "position y is 'abc', not a number"),
        (b"1.0,2.0,3.0,4.0,5.0,6.0,7.0,0x1p3", 3, "orientation w is '0x1p3', not a number"),
        (b"1.0,2.0,3.0,4.0,5.0,6.0,7.0,nan(1)", 3, "orientation w is 'nan(1)', not a number"),
        (b"", 3, "the line is empty"),
    ],
    ids=["seven-values", "word", "hexadecimal", "nan-payload", "empty"],
)
def test_a_malformed_line_is_named(tmp_path, capsys, bad_line, line, reason):
    good = write_recording(tmp_path / "good.csv", steady(4)).read_bytes().split(b"\n")
    path = tmp_path / "bad.csv"
    path.write_bytes(b"\n".join(good[:2] + [bad_line] + good[2:]))
    assert cli.main([str(path)]) == cli.EXIT_BAD_INPUT
    assert capsys.readouterr().err == "sdq-report: %s line %d: %s\n" % (path, line, reason)
    assert not (tmp_path / "bad.png").exists()


ONE_POSE = b"5.0,0.1,1.6,0.2,0.0,0.0,0.0,1.0\n"
TIMELESS_POSE = b"nan,0.1,1.6,0.2,0.0,0.0,0.0,1.0\n"


@pytest.mark.parametrize(
    "content, reason",
    [
        (b"", "holds no pose"),
        (b"5.0,1,2", "holds no pose (only an incomplete line)"),
        (TIMELESS_POSE, "holds no pose with a finite device time"),
        (ONE_POSE, "holds one pose: a report shows what is between poses"),
        (
            TIMELESS_POSE + ONE_POSE,
            "holds one pose with a finite device time: a report shows what is between poses",
        ),
    ],
    ids=["empty", "incomplete-line", "timeless", "one-pose", "one-timed-pose"],
)
def test_a_file_without_two_poses_is_refused(tmp_path, capsys, content, reason):
    path = tmp_path / "short.csv"
    path.write_bytes(content)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert cli.main([str(path)]) == cli.EXIT_BAD_INPUT
    assert capsys.readouterr().err == "sdq-report: %s: %s\n" % (path, reason)
    assert [str(warning.message) for warning in caught] == []
    assert not (tmp_path / "short.png").exists()


@pytest.mark.parametrize("chunk_bytes", [61, 1000, 4093])
def test_a_recording_read_in_chunks_has_the_figures_of_one_read_whole(tmp_path, chunk_bytes):
    # Lines of about 70 bytes: chunks shorter than a line, and chunks that end inside one.
    times = with_gap(with_gap(steady(3000), 700, 0.049), 2000, -0.006)
    path = write_recording(tmp_path / "r.csv", times)
    whole = summary_of(path)
    assert summary_of(path, chunk_bytes=chunk_bytes) == whole
    assert whole.text_lines()[2:] == [
        "largest gaps: 50.000 ms at 0.699 s (line 701)",
        "device time went back once: line 2001 (5.000 ms back at 2.048 s)",
    ]


def test_a_bad_line_in_a_later_chunk_is_named_by_its_line_in_the_file(tmp_path):
    lines = write_recording(tmp_path / "r.csv", steady(2000)).read_bytes().split(b"\n")
    lines[1499] = b"1.0,2.0"
    path = tmp_path / "bad.csv"
    path.write_bytes(b"\n".join(lines))
    with pytest.raises(RecordingError) as raised:
        Overview.read(path, chunk_bytes=1000)
    assert raised.value.line == 1500
    assert raised.value.reason.startswith("2 values, expected 8")


def test_a_pose_with_a_value_that_is_not_finite_is_named_and_the_rest_reported(tmp_path, capsys):
    lines = write_recording(tmp_path / "r.csv", steady(100)).read_bytes().split(b"\n")
    lines[9] = b"5.009000,0.1,-nan,0.2,0.0,0.0,0.0,1.0"  # as the library writes them
    lines[19] = b"5.019000,0.1,1.6,0.2,0.0,-inf,0.0,1.0"
    lines[29] = b"nan,0.1,1.6,0.2,0.0,0.0,0.0,1.0"
    lines[39] = b"1e999,0.1,1.6,0.2,0.0,0.0,0.0,1.0"  # too large: infinite
    path = tmp_path / "odd.csv"
    path.write_bytes(b"\n".join(lines))
    figures = report_json(capsys, path)
    assert figures["non_finite_poses"] == 4
    assert figures["non_finite_places"] == [
        {"line": 10, "device_time_s": 5.009, "values": {"position y": "nan"}},
        {"line": 20, "device_time_s": 5.019, "values": {"orientation y": "-inf"}},
        {"line": 30, "device_time_s": None, "values": {"device time": "nan"}},
        {"line": 40, "device_time_s": None, "values": {"device time": "inf"}},
    ]
    # The two without a device time are left out of the timing, the others not.
    assert figures["poses"] == 98
    assert figures["median_gap_ms"] == 1.0 and figures["gaps_above_threshold"] == 0
    assert image.imread(tmp_path / "odd.png").std() > 0.05

    assert cli.main([str(path)]) == 0
    assert (
        "4 poses have values that are not finite: line 10 at 5.009000 s, position y nan; "
        "line 20 at 5.019000 s, orientation y -inf; line 30, device time nan; "
        "line 40, device time inf"
    ) in capsys.readouterr().out.splitlines()


def test_json_numbers_have_the_resolution_they_were_measured_with(tmp_path, capsys):
    # 500 poses/s from a device time whose steps are not exact in binary: unrounded, the rate
    # came out as 499.99999999999955.
    times = with_gap([388.329989 + index * 0.002 for index in range(1001)], 500, 0.05)
    path = write_recording(tmp_path / "r.csv", times)
    figures = report_json(capsys, path, "-o", tmp_path / "r.png")
    expected = {
        "file": str(path),
        "poses": 1001,
        "first_time_s": 388.329989,
        "last_time_s": 390.379989,
        "duration_s": 2.05,
        "rate_hz": 487.805,
        "median_gap_ms": 2.0,
        "gap_threshold_ms": 6.0,
        "gaps_above_threshold": 1,
        "largest_gaps": [{"gap_ms": 52.0, "at_s": 0.998, "line": 501}],
        "regressions": 0,
        "regression_places": [],
        "repeated_times": 0,
        "non_finite_poses": 0,
        "non_finite_places": [],
        "incomplete_last_line": False,
        "report": str(tmp_path / "r.png"),
    }
    # As text: an integer written as 1001.0 would compare equal as a number.
    assert json.dumps(figures, sort_keys=True) == json.dumps(expected, sort_keys=True)
    steady_figures = report_json(capsys, write_recording(tmp_path / "s.csv", times[:500]))
    assert steady_figures["rate_hz"] == 500.0 and steady_figures["largest_gaps"] == []


# ---- The picture --------------------------------------------------------------------------------


def test_the_png_and_the_html_page_show_the_recording(tmp_path, capsys):
    path = write_recording(tmp_path / "r.csv", with_gap(steady(1500), 800, 0.03))
    assert cli.main([str(path)]) == 0
    text = capsys.readouterr().out
    assert "r.csv: 1500 poses over 1.529 s of device time" in text
    assert "1 above the threshold of 3.000 ms" in text
    assert "largest gaps: 31.000 ms at 0.799 s (line 801)" in text
    assert "report written to %s" % (tmp_path / "r.png") in text
    picture = image.imread(tmp_path / "r.png")
    assert picture.shape[:2] == (1550, 1200)
    assert picture.std() > 0.05, "the page is not blank"

    assert cli.main([str(path), "-o", str(tmp_path / "page.html"), "-q"]) == 0
    assert capsys.readouterr().out == ""
    page = (tmp_path / "page.html").read_text()
    assert "largest gaps: 31.000 ms at 0.799 s (line 801)" in page
    embedded = re.search(r'src="data:image/png;base64,([A-Za-z0-9+/=]+)"', page)
    assert base64.b64decode(embedded.group(1)).startswith(PNG_MAGIC)


def titled(page, title):
    (axes,) = [axes for axes in page.axes if axes.get_title() == title]
    return axes


def pieces(line):
    """(first x, last x) of each unbroken piece of a drawn line."""
    x, y = line.get_xdata(), line.get_ydata()
    drawn = ~np.isnan(y)
    starts = np.flatnonzero(drawn & ~np.concatenate(([False], drawn[:-1])))
    ends = np.flatnonzero(drawn & ~np.concatenate((drawn[1:], [False])))
    return [(x[start], x[end]) for start, end in zip(starts, ends)]


def at_500_hz(count, gap_at=None, gap=0.0):
    times = steady(count, hz=500.0)
    return times if gap_at is None else with_gap(times, gap_at, gap)


@pytest.mark.parametrize(
    "times, threshold, breaks",
    [
        # A pose every 2 ms, in columns about 1 ms wide: some columns hold none, and the line
        # goes on through them.
        (at_500_hz(1000), None, []),
        (at_500_hz(1000, 500, 0.3), None, [(0.998, 1.3)]),
        # 10 ms, below the threshold given.
        (at_500_hz(1000, 500, 0.008), 20.0, []),
        # 200 s: hundreds of poses a column, and a 5 s silence in the middle.
        (at_500_hz(100000, 50000, 5.0), None, [(99.998, 105.0)]),
    ],
    ids=["steady", "gap", "gap-below-threshold", "long-with-gap"],
)
def test_a_gap_is_drawn_as_a_gap(tmp_path, times, threshold, breaks):
    overview = Overview.read(write_recording(tmp_path / "r.csv", times))
    summary = summarize(overview, None if threshold is None else threshold / 1e3)
    page = figure.draw(overview, summary)
    width = overview.columns.width
    duration = times[-1] - times[0]
    expected = [0.0] + [edge for gap in breaks for edge in gap] + [duration]
    for title in ("Position about its mean", "Orientation (quaternion)"):
        for line in titled(page, title).get_lines():
            edges = [edge for piece in pieces(line) for edge in piece]
            assert edges == pytest.approx(expected, abs=width), (title, line.get_label())
    markers = [
        segment[0][0]
        for lines in titled(page, "Pose rate over time").collections
        for segment in lines.get_segments()
    ]
    assert markers == pytest.approx([start for start, _ in breaks], abs=width)
    # The trajectories draw each pose as a dot, and nothing between them.
    for title in ("Trajectory from above", "Trajectory from the side"):
        axes = titled(page, title)
        assert [len(line.get_xdata()) for line in axes.get_lines()] == [1]  # the first pose
        (dots,) = axes.collections
        shown = len(dots.get_offsets())
        assert shown == len(times) if len(times) <= 20000 else 10000 < shown <= 20000


@pytest.mark.parametrize(
    "rows",
    [
        [[5.0, 0.1, 1.6, 0.2, 0, 0, 0, 1], [5.002, 0.1, 1.6, 0.2, 0, 0, 0, 1]],
        # Device time standing still, and no position at all.
        [[5.0, 0.1, 1.6, 0.2, 0, 0, 0, 1]] * 3,
        [[5.0 + index / 500, np.nan, np.nan, np.nan, 0, 0, 0, 1] for index in range(10)],
    ],
    ids=["two-poses", "time-stands-still", "no-finite-position"],
)
def test_a_recording_at_the_edge_is_drawn_without_a_warning(tmp_path, capsys, rows):
    path = tmp_path / "edge.csv"
    np.savetxt(path, np.array(rows, dtype=float), fmt="%f", delimiter=",")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert cli.main([str(path), "-q"]) == 0
    assert [str(warning.message) for warning in caught] == []
    assert image.imread(tmp_path / "edge.png").std() > 0.05


def peak_memory_kib(path):
    """The peak resident memory of sdq-report drawing `path`, in KiB."""
    report = subprocess.Popen(
        [sys.executable, "-m", "sensordata_quillmere.report", str(path), "-q"],
        stdout=subprocess.DEVNULL,
        cwd=path.parent,  # the package on PYTHONPATH, not one in the current directory
    )
    _, status, usage = os.wait4(report.pid, 0)
    report.returncode = os.waitstatus_to_exitcode(status)
    assert report.returncode == 0
    return usage.ru_maxrss


def test_the_memory_a_report_takes_does_not_grow_with_the_recording(tmp_path):
    rows = 40000
    longer = 8
    table = np.zeros((rows * longer, 8))
    table[:, 0] = 100.0 + np.arange(rows * longer) * 0.002
    table[:, 1:4] = np.sin(np.arange(rows * longer) / 1000)[:, None]
    table[:, 7] = 1.0
    np.savetxt(tmp_path / "short.csv", table[:rows], fmt="%f", delimiter=",")
    np.savetxt(tmp_path / "long.csv", table, fmt="%f", delimiter=",")
    short, long = (peak_memory_kib(tmp_path / name) for name in ("short.csv", "long.csv"))
    # Holding the poses in memory took about 700 bytes each: 200 MB more for the longer file.
    assert long - short < 24 * 1024, (short, long)


def test_only_png_and_html_reports_are_made(tmp_path, capsys):
    path = write_recording(tmp_path / "r.csv", steady(10))
    assert cli.main([str(path), "-o", str(tmp_path / "r.pdf")]) == cli.EXIT_USAGE
    assert "must be a .png or an .html file" in capsys.readouterr().err


# ---- sdq record --report ----------------------------------------------------------------------


def test_sdq_record_report_draws_the_recording_it_made(emulator, tmp_path, capsys):
    emulator(pose_hz=500)
    (tmp_path / "files").mkdir()
    env = dict(os.environ, SDQ_EXE_DIR=str(tmp_path / "files"))
    status, out, err = run_sdq("--json", "record", "--seconds", "1.5", "--report", env=env)
    assert status == 0, err
    result = json.loads(out)
    csv = pathlib.Path(result["csv"])
    report = pathlib.Path(result["report"])
    assert csv.parent == tmp_path / "files" and report == csv.with_suffix(".png")
    assert report.read_bytes().startswith(PNG_MAGIC)

    # The figures, against the recording itself.
    table = np.loadtxt(csv, delimiter=",", ndmin=2)
    steps = np.diff(table[:, 0])
    figures = report_json(capsys, csv, "-o", tmp_path / "again.png")
    assert figures["poses"] == len(table) == result["csv_lines"]
    assert figures["duration_s"] == pytest.approx(table[-1, 0] - table[0, 0], abs=1e-9)
    assert figures["rate_hz"] == pytest.approx(
        (len(table) - 1) / (table[-1, 0] - table[0, 0]), abs=1e-3
    )
    threshold = 3 * np.median(steps[steps > 0])
    above = np.sort(steps[steps > threshold * (1 + 1e-9)])[::-1]
    assert figures["gaps_above_threshold"] == len(above)
    assert [gap["gap_ms"] for gap in figures["largest_gaps"]] == pytest.approx(
        (above[:5] * 1e3).tolist(), abs=1e-6
    )
    assert figures["regressions"] == int(np.count_nonzero(steps < 0)) == 0
    # The emulator's clock: a pose every 2 ms of device time.
    assert figures["median_gap_ms"] == pytest.approx(2.0, abs=1e-3)


def sdq_alone(tmp_path):
    """A copy of sdq with nothing beside it, and a PATH without sdq-report."""
    alone = tmp_path / "alone"
    alone.mkdir()
    shutil.copy(sdq_tool(), alone / "sdq")
    return str(alone / "sdq"), {"PATH": "/usr/bin:/bin"}


def sdq_without_matplotlib(tmp_path):
    """The build tree's sdq and sdq-report, with a matplotlib that cannot be imported."""
    stub = tmp_path / "stub" / "matplotlib"
    stub.mkdir(parents=True)
    (stub / "__init__.py").write_text("raise ImportError('no matplotlib here')\n")
    return sdq_tool(), {"PYTHONPATH": str(stub.parent)}


@pytest.mark.parametrize(
    "arrange, complaint",
    [
        (sdq_alone, "--report needs sdq-report beside sdq or on PATH"),
        (sdq_without_matplotlib, "the report needs Python 3 with NumPy and matplotlib"),
    ],
    ids=["no-sdq-report", "no-matplotlib"],
)
def test_sdq_record_report_says_what_is_missing_and_keeps_the_recording(
    emulator, tmp_path, arrange, complaint
):
    emulator()
    program, changes = arrange(tmp_path)
    (tmp_path / "files").mkdir()
    env = dict(os.environ, SDQ_EXE_DIR=str(tmp_path / "files"), **changes)
    status, out, err = run_sdq("record", "--seconds", "0.5", "--report", env=env, program=program)
    assert status == 1
    assert "sdq: " + complaint in err
    recordings = list((tmp_path / "files").glob("rawdata_*.csv"))
    assert len(recordings) == 1 and "sdq: the recording is %s" % recordings[0] in err
    assert "raw poses recorded to %s" % recordings[0] in out
    assert not list((tmp_path / "files").glob("*.png"))
