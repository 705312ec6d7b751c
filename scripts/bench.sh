#!/usr/bin/env bash
# Builds the benchmark in a Release tree of its own and runs it: the library measured through its
# exports against floors on plain system calls, over the device emulator. Takes about a minute and
# a half; prints a table, the verdict and one JSON line. Arguments go to sdq-bench:
#
#   scripts/bench.sh                     the full run
#   scripts/bench.sh --quick             a smoke run of a few seconds
#   scripts/bench.sh --only round-trip   some groups of figures alone (to profile them)
#
# SDQ_BUILD_DIR overrides the build directory (default: build/bench in the repository),
# SDQ_BUILD_JOBS the build's parallel jobs (default: the processors, at most 4, as the machine is
# shared). Exits 0 when every figure was measured and every target met; 3 when a target was missed
# (never with --quick, whose few samples judge nothing); 1 when a figure could not be measured
# (the system calls are counted by the kernel's perf counters: that needs root); 2 when the
# benchmark could not start; and non-zero when the build fails.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SDQ_BUILD_DIR:-$root/build/bench}
jobs=${SDQ_BUILD_JOBS:-$(($(nproc) < 4 ? $(nproc) : 4))}

# shellcheck source=lib/install-missing.sh
source "$root/scripts/lib/install-missing.sh"
install_missing "${build_packages[@]}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSDQ_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target sdq-bench --parallel "$jobs" >/dev/null
exec "$build/bench/sdq-bench" "$@"
