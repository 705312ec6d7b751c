#!/usr/bin/env bash
# One fuzz target's smoke run: every regression input once, then a fixed number of runs that start
# from the generated seeds, with a fixed seed so that every run does the same.
#
#   smoke.sh <fuzzer> <seed writer> <regressions directory> <runs>
#
# A crashing input is written to the current directory (crash-<sha1>), as libFuzzer reports.
set -euo pipefail
fuzzer=$1 seed_writer=$2 regressions=$3 runs=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/seeds" "$work/corpus"
"$seed_writer" "$work/seeds"
# Standard output is closed: the eye-pose notice goes there.
if compgen -G "$regressions/*" >/dev/null; then
  "$fuzzer" -close_fd_mask=1 "$regressions"/*
fi
"$fuzzer" -runs="$runs" -seed=1 -close_fd_mask=1 "$work/corpus" "$work/seeds"
