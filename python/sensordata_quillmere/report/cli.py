"""sdq-report FILE.csv [-o report.png | report.html]

Exit status: 0 the report was written; 1 the recording could not be read (the message names
the bad line) or the report not written; 2 a command-line error; 3 matplotlib or NumPy is
missing.
"""

import argparse
import json
import os
import sys

from .._version import __version__

EXIT_OK = 0
EXIT_BAD_INPUT = 1
EXIT_USAGE = 2
EXIT_MISSING = 3

_DEBIAN_PACKAGES = {"numpy": "python3-numpy", "matplotlib": "python3-matplotlib"}


def _parser():
    parser = argparse.ArgumentParser(
        prog="sdq-report",
        description="Shows a raw pose recording (the library's rawdata_*.csv) on one page: the "
        "trajectory from above and from the side, position and orientation over "
        "time, the pose rate, the gaps between poses, and a summary.",
    )
    parser.add_argument("recording", metavar="FILE.csv", help="the raw pose recording")
    parser.add_argument(
        "-o",
        "--output",
        metavar="REPORT",
        help="REPORT.png, or REPORT.html for a page with the picture inside "
        "(default: FILE.png beside the recording)",
    )
    parser.add_argument(
        "--gap-threshold",
        metavar="MS",
        type=float,
        help="gaps longer than this many milliseconds are marked "
        "(default: three times the median gap)",
    )
    parser.add_argument(
        "--json", action="store_true", help="print the summary as one JSON object instead of text"
    )
    parser.add_argument("-q", "--quiet", action="store_true", help="print nothing but errors")
    parser.add_argument("--version", action="version", version="%(prog)s " + __version__)
    return parser


def _missing_module():
    """The name of a module the report needs and cannot import, or None."""
    for module in _DEBIAN_PACKAGES:
        try:
            __import__(module)
        except ImportError:
            return module
    return None


def main(argv=None):
    options = _parser().parse_args(argv)
    output = options.output or os.path.splitext(options.recording)[0] + ".png"
    kind = os.path.splitext(output)[1].lower()
    if kind not in (".png", ".html", ".htm"):
        print(
            "sdq-report: the report must be a .png or an .html file, not %s" % output,
            file=sys.stderr,
        )
        return EXIT_USAGE
    if options.gap_threshold is not None and not options.gap_threshold > 0:
        print(
            "sdq-report: --gap-threshold must be a positive number of milliseconds", file=sys.stderr
        )
        return EXIT_USAGE
    missing = _missing_module()
    if missing:
        print(
            "sdq-report: the Python module %s is missing (%s); on Debian: apt-get install %s"
            % (missing, sys.executable, _DEBIAN_PACKAGES[missing]),
            file=sys.stderr,
        )
        return EXIT_MISSING

    from . import figure
    from .overview import Overview
    from .recording import RecordingError
    from .summary import summarize

    try:
        overview = Overview.read(options.recording)
    except RecordingError as failure:
        print("sdq-report: %s" % failure, file=sys.stderr)
        return EXIT_BAD_INPUT
    threshold = None if options.gap_threshold is None else options.gap_threshold / 1e3
    summary = summarize(overview, threshold)
    page = figure.draw(overview, summary)
    try:
        if kind == ".png":
            figure.save_png(page, output)
        else:
            figure.save_html(page, summary, output)
    except OSError as failure:
        print(
            "sdq-report: cannot write %s: %s" % (output, failure.strerror or failure),
            file=sys.stderr,
        )
        return EXIT_BAD_INPUT
    if options.json:
        print(json.dumps(dict(summary.as_json(), report=output)))
    elif not options.quiet:
        print("\n".join(summary.text_lines()))
        print("report written to %s" % output)
    return EXIT_OK
