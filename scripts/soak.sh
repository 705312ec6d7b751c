#!/usr/bin/env bash
# The soak: the library against sdq-emulator in a process of its own at 1 kHz poses and 1 kHz IMU
# samples, for as long as asked, with four host threads calling every export, reopenings, silences
# that fire the watchdog and unplugs (tools/soak). Prints a line once a minute and at the end, and
# exits non-zero on any sample lost while the device was open, a call that failed while the device
# was there or took longer than the library promises for its transactions, a wrong
# answer, or growth of memory, descriptors or threads.
#
#   scripts/soak.sh                  20 minutes
#   scripts/soak.sh --minutes 1      the smoke form of the test command
#
# SDQ_SOAK_DIR moves the build tree (default: build/soak).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tree=${SDQ_SOAK_DIR:-$root/build/soak}
minutes=20

usage() { awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "${BASH_SOURCE[0]}"; }

while (($# > 0)); do
  case $1 in
    --minutes)
      (($# > 1)) && [[ $2 =~ ^[0-9]+([.][0-9]+)?$ ]] || { usage >&2; exit 2; }
      minutes=$2
      shift
      ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done

# shellcheck source=lib/install-missing.sh
source "$root/scripts/lib/install-missing.sh"
install_missing "${build_packages[@]}"

cmake -S "$root" -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSDQ_BUILD_TESTS=OFF >/dev/null
cmake --build "$tree" --target sdq-soak sdq-emulator --parallel "$(nproc)" >/dev/null
exec "$tree/tools/soak/sdq-soak" --emulator "$tree/emulator/sdq-emulator" --minutes "$minutes"
