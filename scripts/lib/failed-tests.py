#!/usr/bin/env python3
"""Prints each failed test of ctest JUnit reports with the end of its output.

    failed-tests.py FLAVOUR=REPORT.xml ...

The test command's last lines are often all a CI log keeps; this puts the failures there.
"""
import sys
import xml.etree.ElementTree as ET

TAIL_LINES = 40


def failures(report):
    try:
        root = ET.parse(report).getroot()
    except (OSError, ET.ParseError) as error:
        yield "no report", f"{report}: {error}"
        return
    for case in root.iter("testcase"):
        if case.find("failure") is not None:
            out = case.findtext("system-out") or ""
            yield f'{case.get("name", "?")}, {float(case.get("time", 0)):.1f} s', out


def main(arguments):
    for argument in arguments:
        flavour, _, report = argument.partition("=")
        for name, out in failures(report):
            lines = out.rstrip().splitlines()
            shown = lines[-TAIL_LINES:]
            print(f"\n--- {flavour}: {name} (last {len(shown)} of {len(lines)} lines)")
            print("\n".join(shown))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
