#!/usr/bin/env bash
# Runs the libFuzzer targets of fuzz/ for as long as asked, side by side, one process each, and
# reports for each target its executions, its coverage (libFuzzer's cov and ft) and its crashes.
#
#   scripts/fuzz.sh                      every target for 15 minutes
#   scripts/fuzz.sh --minutes 2 reader   the reader target for 2 minutes
#
# The corpus of each target grows in build/fuzz/corpus/<target> across runs (outside the
# repository); the generated seeds are written beside it at every run. A crashing input is kept in
# build/fuzz/crashes/<target>/ and its path printed; the README's testing section tells how it
# becomes a regression input. SDQ_FUZZ_DIR moves the tree (default: build/fuzz). Exits non-zero
# when the build fails or any target crashed.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tree=${SDQ_FUZZ_DIR:-$root/build/fuzz}
minutes=15

usage() { awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "${BASH_SOURCE[0]}"; }

targets=()
while (($# > 0)); do
  case $1 in
    --minutes)
      (($# > 1)) && [[ $2 =~ ^[0-9]+$ ]] || { usage >&2; exit 2; }
      minutes=$2
      shift
      ;;
    -h | --help) usage; exit 0 ;;
    -*) usage >&2; exit 2 ;;
    *) targets+=("$1") ;;
  esac
  shift
done

# shellcheck source=lib/install-missing.sh
source "$root/scripts/lib/install-missing.sh"
# shellcheck source=lib/fuzz-tree.sh
source "$root/scripts/lib/fuzz-tree.sh"
install_missing "${build_packages[@]}" ninja-build "${fuzz_tree_packages[@]}"

cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${fuzz_tree_arguments[@]}" \
  >/dev/null
cmake --build "$tree" --parallel "$(nproc)" >/dev/null

if ((${#targets[@]} == 0)); then
  for fuzzer in "$tree"/fuzz/*_fuzz; do
    name=$(basename "$fuzzer")
    targets+=("${name%_fuzz}")
  done
fi
for name in "${targets[@]}"; do
  [[ -x $tree/fuzz/${name}_fuzz ]] || { echo "no fuzz target '$name'" >&2; exit 2; }
done

echo "== fuzzing ${targets[*]} for $minutes minute(s), side by side"
pids=()
for name in "${targets[@]}"; do
  corpus=$tree/corpus/$name seeds=$tree/seeds/$name crashes=$tree/crashes/$name
  mkdir -p "$corpus" "$seeds" "$crashes" "$tree/logs"
  rm -f "$seeds"/*
  "$tree/fuzz/${name}_seeds" "$seeds"
  # Standard output is closed: the eye-pose notice goes there.
  "$tree/fuzz/${name}_fuzz" -max_total_time=$((minutes * 60)) -print_final_stats=1 \
    -close_fd_mask=1 -artifact_prefix="$crashes/" "$corpus" "$seeds" \
    >"$tree/logs/$name.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done

printf '\n%-10s %14s %8s %8s  %s\n' target executions cov ft crashes
for name in "${targets[@]}"; do
  log=$tree/logs/$name.log
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  coverage=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1)
  [[ $coverage =~ cov:\ ([0-9]+)\ ft:\ ([0-9]+) ]] || true
  crashes=$(sed -n "s/.*Test unit written to \(.*\)$/\1/p" "$log" | tr '\n' ' ')
  printf '%-10s %14s %8s %8s  %s\n' "$name" "${executions:-?}" "${BASH_REMATCH[1]:-?}" \
    "${BASH_REMATCH[2]:-?}" "${crashes:-none}"
done
echo "logs: $tree/logs/"
exit $status
