#!/usr/bin/env bash
# Builds the project and runs every test, in each build flavour.
#
#   scripts/test.sh                      plain, address+undefined, thread sanitizer, Windows and fuzz
#                                        trees, and the gadget's smoke run in a virtual machine
#   scripts/test.sh --quick              the plain tree only
#   scripts/test.sh --flavour tsan ...   the named flavours only (plain, asan, tsan, windows, fuzz,
#                                        gadget)
#
# Environment:
#   SDQ_BUILD_ROOT      where the build trees go (default: build/ in the repository); one
#                       subdirectory per flavour
#   SDQ_TEST_FLAVOURS   flavours to run when none are given on the command line
#   SDQ_TEST_JOBS       parallel build and test jobs (default: the number of processors)
#
# On a fresh Debian 12 machine the build dependencies are installed first with apt-get (as root,
# or through sudo). Exits non-zero when any flavour fails to build or any test fails.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${SDQ_BUILD_ROOT:-$repo/build}
jobs=${SDQ_TEST_JOBS:-$(nproc)}
read -r -a flavours <<<"${SDQ_TEST_FLAVOURS:-plain asan tsan windows fuzz gadget}"

usage() {
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "${BASH_SOURCE[0]}"
}

chosen=()
while (($# > 0)); do
  case $1 in
    --quick) chosen+=(plain) ;;
    --flavour)
      (($# > 1)) || { usage >&2; exit 2; }
      chosen+=("$2")
      shift
      ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done
if ((${#chosen[@]} > 0)); then
  flavours=("${chosen[@]}")
fi

log() { printf '\n=== %s\n' "$*"; }

# ---- Dependencies -------------------------------------------------------------------------------

# What the chosen flavours need, as Debian packages; scripts/lib/install-missing.sh installs those
# that are missing.
flavour_packages() {
  # The build, the tests' GoogleTest, CLI11 and nlohmann-json, the examples' own builds against
  # the installed library (tests/packaging), the libusb backend, and umockdev for its tests.
  echo cmake g++ ninja-build make libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev \
    python3 pkg-config libusb-1.0-0-dev umockdev libumockdev-dev
  if [[ " ${flavours[*]} " == *" plain "* ]]; then
    # The Python package's tests, with Debian's interpreter (python/), and its installation with
    # pip into a virtual environment, built by Debian's setuptools.
    echo python3-numpy python3-matplotlib python3-pytest python3-pytest-forked python3-pip \
      python3-setuptools python3-wheel python3-venv
  fi
  if [[ " ${flavours[*]} " == *" windows "* ]]; then
    echo g++-mingw-w64-x86-64-posix wine wine64 googletest
    # The import library for the Microsoft toolchain, and a host linked against it as that
    # toolchain links (tests/packaging).
    echo llvm lld clang
  fi
  if [[ " ${flavours[*]} " == *" gadget "* ]]; then
    command -v qemu-system-x86_64 >/dev/null || echo qemu-system-x86
    dpkg-query -W -f='${Status}' busybox-static 2>/dev/null | grep -q "install ok installed" ||
      echo busybox-static
    command -v udevadm >/dev/null || echo udev
    command -v ninja >/dev/null || echo ninja-build
  fi
  if [[ " ${flavours[*]} " == *" fuzz "* ]]; then
    echo clang libclang-rt-14-dev
  fi
}

# ---- Flavours -----------------------------------------------------------------------------------

generator() {
  if command -v ninja >/dev/null; then echo Ninja; else echo "Unix Makefiles"; fi
}

# Configures, builds and tests one tree: name, then extra CMake arguments.
build_and_test() {
  local name=$1
  shift
  local tree=$build_root/$name
  log "$name: configure and build in $tree"
  cmake -S "$repo" -B "$tree" -G "$(generator)" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" &&
    cmake --build "$tree" --parallel "$jobs" &&
    log "$name: test" &&
    (cd "$tree" && "${test_prefix[@]}" ctest --parallel "$jobs" --output-on-failure \
      --output-junit "$tree/ctest-report.xml") |
    tee "$tree/ctest-output.txt"
}

# Adds a tree's ctest summary ("N% tests passed, F tests failed out of T") to the totals.
passed_total=0
failed_total=0
count_results() {
  local summary
  summary=$(grep -E 'tests failed out of [0-9]+' "$build_root/$1/ctest-output.txt" 2>/dev/null |
    tail -n 1) || return 0
  [[ $summary =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]] || return 0
  failed_total=$((failed_total + BASH_REMATCH[1]))
  passed_total=$((passed_total + BASH_REMATCH[2] - BASH_REMATCH[1]))
}

# Sanitizers stop at the first report, so a finding fails its test instead of scrolling past.
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

# Sanitized trees build at -O1 with line tables only: a report still names every frame's file and
# line, and the build takes half the time of -O2 with full debug information.
sanitized_flags=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")

run_flavour() {
  test_prefix=()
  case $1 in
    plain) build_and_test plain ;;
    asan) build_and_test asan -DSDQ_SANITIZE=address,undefined "${sanitized_flags[@]}" ;;
    tsan)
      # GCC 12's thread sanitizer cannot map its shadow memory on kernels with high address
      # randomisation (vm.mmap_rnd_bits above 28); running without randomisation avoids that.
      if setarch "$(uname -m)" -R true 2>/dev/null; then
        test_prefix=(setarch "$(uname -m)" -R)
      fi
      build_and_test tsan -DSDQ_SANITIZE=thread "${sanitized_flags[@]}"
      ;;
    windows)
      # The DLL cross-built with mingw-w64 and run end to end under Wine: the prefix is made once
      # before the tests run in parallel and one persistent server serves every test program, both
      # started apart from ctest's output.
      export WINEPREFIX=$build_root/windows/wineprefix WINEDEBUG=-all
      mkdir -p "$WINEPREFIX"
      wineserver -p </dev/null >/dev/null 2>&1 || true
      wineboot -i </dev/null >/dev/null 2>&1
      local status=0
      build_and_test windows -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" || status=$?
      wineserver -k || true
      unset WINEPREFIX
      return $status
      ;;
    fuzz)
      # The libFuzzer targets of fuzz/, built with clang: each replays its regression inputs and
      # makes a fixed number of runs from its generated seeds (scripts/fuzz.sh runs them longer).
      # shellcheck source=lib/fuzz-tree.sh
      source "$repo/scripts/lib/fuzz-tree.sh"
      build_and_test fuzz "${fuzz_tree_arguments[@]}"
      ;;
    gadget)
      # The libusb backend against the kernel's own USB stack, the device a USB gadget in a virtual
      # machine: the smoke form of scripts/gadget-test.sh, which leaves the tree's reports as
      # build_and_test does.
      "$repo/scripts/gadget-test.sh" --smoke
      ;;
    *)
      echo "unknown flavour: $1" >&2
      return 2
      ;;
  esac
}

# ---- Main ---------------------------------------------------------------------------------------

# shellcheck source=lib/install-missing.sh
source "$repo/scripts/lib/install-missing.sh"
read -r -a packages <<<"$(flavour_packages | tr '\n' ' ')"
install_missing "${packages[@]}"

failed=()
for flavour in "${flavours[@]}"; do
  started=$SECONDS
  rm -f "$build_root/$flavour/ctest-output.txt" "$build_root/$flavour/ctest-report.xml"
  if run_flavour "$flavour"; then
    log "$flavour: passed in $((SECONDS - started)) s"
  else
    log "$flavour: FAILED after $((SECONDS - started)) s"
    failed+=("$flavour")
  fi
  count_results "$flavour"
done

if ((${#failed[@]} > 0)); then
  # A CI log may keep only the last lines: the failed tests and the end of their output go there.
  reports=()
  for flavour in "${failed[@]}"; do
    reports+=("$flavour=$build_root/$flavour/ctest-report.xml")
  done
  python3 "$repo/scripts/lib/failed-tests.py" "${reports[@]}" || true
  log "failed flavours: ${failed[*]}"
  echo "$passed_total passed, $failed_total failed"
  exit 1
fi
log "all flavours passed: ${flavours[*]}"
echo "$passed_total passed, $failed_total failed"
