"""sdq-report: the figures of a recording, the lines it refuses, the picture, and
`sdq record --report` against the emulator."""

import base64
import json
import os
import pathlib
import re
import shutil

import numpy as np
import pytest
from matplotlib import image

from helpers import run_sdq, sdq_tool, write_recording
from sensordata_quillmere.report import cli
from sensordata_quillmere.report.recording import read_recording
from sensordata_quillmere.report.summary import summarize

PNG_MAGIC = b"\x89PNG\r\n\x1a\n"


def steady(count, hz=1000.0, start=5.0):
    return [start + index / hz for index in range(count)]


def report_json(capsys, *arguments):
    assert cli.main([*map(str, arguments), "--json"]) == 0
    return json.loads(capsys.readouterr().out)


# ---- The figures --------------------------------------------------------------------------------


def with_gap(times, index, seconds):
    return times[:index] + [time + seconds for time in times[index:]]


STEADY_GAPS = (
    "1.000 ms at 0.000 s (line 2), 1.000 ms at 0.001 s (line 3), 1.000 ms at 0.002 s (line 4)"
)


@pytest.mark.parametrize(
    "times, lines",
    [
        (
            steady(2001),
            [
                "r.csv: 2001 poses over 2.000 s of device time (5.000000 s to 7.000000 s), "
                "1000.0 poses/s",
                "gaps between poses: median 1.000 ms; 0 above the threshold of 3.000 ms",
                "largest gaps: %s, 1.000 ms at 0.003 s (line 5), 1.000 ms at 0.004 s (line 6)"
                % STEADY_GAPS,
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
                "largest gaps: 50.000 ms at 0.698 s (line 700), %s, 1.000 ms at 0.003 s (line 5)"
                % STEADY_GAPS,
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
                "largest gaps: %s, 1.000 ms at 0.003 s (line 5), 1.000 ms at 0.004 s (line 6)"
                % STEADY_GAPS,
                "device time went back once: line 300 (5.000 ms back at 0.298 s)",
            ],
        ),
    ],
    ids=["steady", "one-gap", "one-regression"],
)
def test_the_summary_has_the_recordings_figures(tmp_path, times, lines):
    summary = summarize(read_recording(write_recording(tmp_path / "r.csv", times)))
    assert summary.text_lines() == lines


def test_crlf_files_read_as_lf_files(tmp_path):
    times = with_gap(steady(300), 100, 0.02)
    lf = summarize(read_recording(write_recording(tmp_path / "lf.csv", times)))
    crlf = summarize(
        read_recording(write_recording(tmp_path / "crlf.csv", times, line_end=b"\r\n"))
    )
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
        (b"1.0,2.0,3.0,4.0,5.0,6.0,7.0,nan", 3, "orientation w is 'nan', not a number"),
        (b"1e999,2.0,3.0,4.0,5.0,6.0,7.0,8.0", 3, "device time is out of range"),
        (b"", 3, "the line is empty"),
    ],
    ids=["seven-values", "word", "nan", "overflow", "empty"],
)
def test_a_malformed_line_is_named(tmp_path, capsys, bad_line, line, reason):
    good = write_recording(tmp_path / "good.csv", steady(4)).read_bytes().split(b"\n")
    path = tmp_path / "bad.csv"
    path.write_bytes(b"\n".join(good[:2] + [bad_line] + good[2:]))
    assert cli.main([str(path)]) == cli.EXIT_BAD_INPUT
    assert capsys.readouterr().err == "sdq-report: %s line %d: %s\n" % (path, line, reason)
    assert not (tmp_path / "bad.png").exists()


@pytest.mark.parametrize(
    "content, reason",
    [(b"", "holds no pose"), (b"5.0,1,2", "holds no pose (only an incomplete line)")],
)
def test_a_file_without_poses_is_refused(tmp_path, capsys, content, reason):
    path = tmp_path / "empty.csv"
    path.write_bytes(content)
    assert cli.main([str(path)]) == cli.EXIT_BAD_INPUT
    assert capsys.readouterr().err == "sdq-report: %s: %s\n" % (path, reason)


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
    assert figures["rate_hz"] == pytest.approx((len(table) - 1) / (table[-1, 0] - table[0, 0]))
    assert figures["largest_gaps"][0]["gap_ms"] == pytest.approx(steps.max() * 1e3, abs=1e-6)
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
