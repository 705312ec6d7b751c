#!/usr/bin/env bash
# From a fresh Debian 12 checkout to poses on the screen: installs what is
# missing, builds the library, the emulator and sdq, starts an emulated
# device and shows `sdq status` and a three-second `sdq stream`.
#
#   scripts/demo.sh            (SDQ_BUILD_DIR overrides the build directory)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SDQ_BUILD_DIR:-$root/build/demo}

# shellcheck source=lib/install-missing.sh
source "$root/scripts/lib/install-missing.sh"
install_missing "${build_packages[@]}"

echo "== building in $build"
configure=(cmake -S "$root" -B "$build")
# A fresh build directory skips the tests, which need more packages and time.
[[ -f "$build/CMakeCache.txt" ]] || configure+=(-DSDQ_BUILD_TESTS=OFF)
"${configure[@]}" >/dev/null
cmake --build "$build" --target sdq sdq-emulator -j "$(nproc)"

sdq=$build/tools/cli/sdq
scratch=$(mktemp -d "${TMPDIR:-/tmp}/sdq-demo.XXXXXX")
devices=$scratch/devices
mkdir -m 700 "$devices"
emulator_pid=""
finish() {
  if [[ -n "$emulator_pid" ]]; then
    kill "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap finish EXIT

echo "== starting the emulated device"
"$build/emulator/sdq-emulator" --dir "$devices" >"$scratch/emulator.out" 2>"$scratch/emulator.log" &
emulator_pid=$!
export SDQ_DEVICE_DIR=$devices
# It prints the path it serves once it is ready.
deadline=$((SECONDS + 30))
until [[ -s "$scratch/emulator.out" ]]; do
  if ! kill -0 "$emulator_pid" 2>/dev/null || ((SECONDS >= deadline)); then
    echo "the emulator did not come up:" >&2
    cat "$scratch/emulator.log" >&2
    exit 1
  fi
  sleep 0.1
done

echo "== sdq status"
result=0
"$sdq" status || result=$?
if ((result == 0)); then
  echo "== sdq stream --seconds 3"
  "$sdq" stream --seconds 3 || result=$?
fi
exit "$result"
