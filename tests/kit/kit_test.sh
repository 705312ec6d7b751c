#!/usr/bin/env bash
# The emulator kit end to end: a plain Windows host under Wine, with the
# kit's winusb.dll and cfgmgr32.dll beside it, against sdq-emulator on
# loopback TCP, started natively on Linux or as sdq-emulator.exe under Wine.
#
#   kit_test.sh WINE_RUN PREFIX HOST EXAMPLE RAW_HOST DLL KIT_DIR EMULATOR EMULATOR_EXE CASE
#
# Each case lays out a directory of its own as a host developer would (the
# host, the library's DLL and the kit's two DLLs side by side) and starts an
# emulator on an ephemeral port, so cases may run in parallel.
set -euo pipefail

wine_run=$1 prefix=$2 host=$3 example=$4 raw_host=$5 dll=$6 kit_dir=$7 emulator=$8
emulator_exe=$9 case_name=${10}

# Generous bounds: the machine may be small and busy, and Wine slow to start.
readonly kReadySeconds=60
readonly kHostSeconds=120

work=$(mktemp -d "${TMPDIR:-/tmp}/sdq-kit-test.XXXXXX")
emulator_pid=""
host_pid=""

# Ends a process started here: politely first, so that timeout passes the
# signal on to the program it runs.
end_process() {
  kill -CONT "$1" 2>/dev/null || true
  kill -TERM "$1" 2>/dev/null || true
  local tries
  for tries in 1 2 3 4 5 6 7 8 9 10; do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.2
  done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

cleanup() {
  exec 7>&- 2>/dev/null || true
  for pid in "$host_pid" "$emulator_pid"; do
    [[ -n "$pid" ]] && end_process "$pid"
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL [$case_name]: $*" >&2
  for file in "$work"/*.out "$work"/*.err "$work"/log_SensorData.txt "$work"/record.txt; do
    [[ -f "$file" ]] && { echo "--- $file" >&2; cat "$file" >&2; }
  done
  exit 1
}

cd "$work"
cp "$host" kit_host.exe
cp "$example" example_host.exe
cp "$raw_host" raw_host.exe
cp "$dll" "$kit_dir/winusb.dll" "$kit_dir/cfgmgr32.dll" .

# start_emulator native|windows [ARGUMENT...]: serves on a free port, whose
# number lands in $port, and records every transfer the device takes.
start_emulator() {
  local kind=$1
  shift
  # A session of its own: stopped by a case, it must not be hung up when the
  # run's process group is orphaned (the shell that started the run ended).
  if [[ $kind == native ]]; then
    setsid "$emulator" --dir "$work/devices" --tcp 0 --record record.txt --duration 600 "$@" \
      >emulator.out 2>emulator.err &
  else
    # setsid and wine-run.sh end in wine itself, so that this pid is the
    # emulator's.
    setsid "$wine_run" "$prefix" "$emulator_exe" --tcp 0 --record record.txt --duration 600 "$@" \
      >emulator.out 2>emulator.err </dev/null &
  fi
  emulator_pid=$!
  local deadline=$((SECONDS + kReadySeconds))
  until grep -q '^127\.0\.0\.1:[0-9]' emulator.out 2>/dev/null; do
    kill -0 "$emulator_pid" 2>/dev/null || fail "the emulator exited"
    ((SECONDS < deadline)) || fail "the emulator did not serve within ${kReadySeconds} s"
    sleep 0.1
  done
  port=$(grep -m1 '^127\.0\.0\.1:' emulator.out | tr -d '\r' | cut -d: -f2)
  export SDQ_EMULATOR_PORT=$port
}

# run_host NAME MODE: runs the host to its end.
run_host() {
  timeout "$kHostSeconds" "$wine_run" "$prefix" kit_host.exe "$2" >"$1.out" 2>"$1.err" </dev/null ||
    fail "the host ($2) failed or hung"
}

# start_host NAME MODE [PROGRAM]: runs the host (or PROGRAM) in the background;
# say_to_host lets it go on where it waits for a line.
start_host() {
  rm -f "$1.in"
  mkfifo "$1.in"
  timeout "$kHostSeconds" "$wine_run" "$prefix" "${3:-kit_host.exe}" "$2" <"$1.in" >"$1.out" \
    2>"$1.err" &
  host_pid=$!
  exec 7>"$1.in"
}
say_to_host() { echo go >&7; }
wait_for_host() {
  exec 7>&-
  wait "$host_pid" || fail "the host failed or hung"
  host_pid=""
}

# wait_for_line FILE LINE: FILE gets LINE within the bound.
wait_for_line() {
  local deadline=$((SECONDS + kHostSeconds))
  until tr -d '\r' <"$1" 2>/dev/null | grep -qxF -- "$2"; do
    ((SECONDS < deadline)) || fail "no line '$2' in $1"
    sleep 0.1
  done
}

# Stops the emulator, and returns once every thread of it has stopped.
stall_emulator() {
  kill -STOP "$emulator_pid"
  local deadline=$((SECONDS + kHostSeconds)) task
  for task in /proc/"$emulator_pid"/task/*; do
    until [[ $(cut -d' ' -f3 "$task/stat" 2>/dev/null) == [Tt] ]]; do
      ((SECONDS < deadline)) || fail "the emulator did not stop"
      sleep 0.01
    done
  done
}

expect_line() { tr -d '\r' <"$1" | grep -qxF -- "$2" || fail "no line '$2' in $1"; }
expect_text() { tr -d '\r' <"$1" | grep -qF -- "$2" || fail "no '$2' in $1"; }
expect_no_text() { ! tr -d '\r' <"$1" | grep -qF -- "$2" || fail "'$2' in $1"; }
hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }

# What a whole session shows on both sides: the host's results, and the
# commands that reached the device, in their order.
check_session() {
  expect_line host.out "initial 0"
  expect_line host.out "start 0"
  expect_line host.out "poses 100"
  grep -qE '^sdk_config 0 size [1-9][0-9]* sum ' <(tr -d '\r' <host.out) || fail "no SDK configuration"
  grep -qE '^calibration 0 size [1-9][0-9]* sum ' <(tr -d '\r' <host.out) || fail "no calibration"
  expect_line host.out "set_tracking_mode 0"
  expect_line host.out "tracking mode 1 supported 7"
  expect_line host.out "stop 0"
  expect_line host.out "release 0"
  expect_text log_SensorData.txt "sdq-emulator-kit"
  expect_text log_SensorData.txt "127.0.0.1_$port"
  # start, the blob reads, the tracking mode set and read, stop.
  local commands
  commands=$(cut -d' ' -f1-2 record.txt | uniq | tr '\n' ',')
  [[ $commands == "command 20,command 48,command 27,command 25,command 21," ]] ||
    fail "the device received: $commands"
  grep -q "^command 27 .*$(hex tracker-tracking-mode)" record.txt || fail "no tracking mode set"
}

case_session_native_emulator() {
  start_emulator native
  run_host host session
  check_session
}

case_session_windows_emulator() {
  start_emulator windows
  run_host host session
  check_session
}

# The C example host of examples/, as it is, against the native emulator.
case_example_host() {
  start_emulator native
  timeout "$kHostSeconds" "$wine_run" "$prefix" example_host.exe 1.2 1 >host.out 2>host.err \
    </dev/null || fail "the example host failed"
  expect_line host.out "opened the device (protocol 1.2)"
  expect_text host.out "tracking mode: positional (2), supported mask 7"
  grep -qE '^poses: [1-9][0-9]*, IMU samples: [1-9][0-9]*, error notifications: 0$' \
    <(tr -d '\r' <host.out) || fail "no stream"
  expect_line host.out "closed"
  expect_text record.txt "command 20"
  expect_text record.txt "command 21"
}

case_stalled_emulator() {
  start_emulator native --pose-hz 0 --imu-hz 0
  start_host host stalled
  wait_for_line host.out "opened 0"
  stall_emulator
  say_to_host
  wait_for_line host.out "set_tracking_mode 1"
  kill -CONT "$emulator_pid"
  say_to_host
  wait_for_host
  expect_text log_SensorData.txt "WinUSBBulkWrite failed (1460)"
  expect_line host.out "get_tracking_mode 0"
  expect_line host.out "tracking mode 2 supported 7"
  expect_line host.out "release 0"
  # The write that timed out never reached the device, nor did anything of
  # the command it began.
  expect_no_text record.txt "command 27"
  expect_text record.txt "command 25"
}

# A stopped emulator is hung, not gone: the opening fails by the time-out of
# the emulator's answer, not with "device not connected".
case_emulator_stopped_before_opening() {
  start_emulator native --pose-hz 0 --imu-hz 0
  stall_emulator
  run_host host open
  expect_line host.out "initial 1"
  expect_text log_SensorData.txt "[WinUSB] Failed to invoke WinUsb_Initialize, last error 121"
  expect_no_text log_SensorData.txt "1167"
  expect_line host.out "release 0"
}

# An emulator stopped after the opening, whose socket buffers then fill: no
# transfer takes it for gone, every write ends by its time-out, and a write
# without one ends when the closing aborts it.
case_emulator_stopped_with_full_buffers() {
  start_emulator native --pose-hz 0 --imu-hz 0
  start_host host stopped raw_host.exe
  wait_for_line host.out "opened 0"
  stall_emulator
  say_to_host
  wait_for_host
  expect_line host.out "policy 121"
  expect_line host.out "write 121"
  expect_line host.out "read 121"
  expect_line host.out "flood 121"
  expect_line host.out "aborted 995"
}

case_emulator_killed_mid_stream() {
  start_emulator native
  start_host host unplugged
  wait_for_line host.out "poses 100"
  kill -KILL "$emulator_pid"
  wait "$emulator_pid" 2>/dev/null || true
  emulator_pid=""
  say_to_host
  wait_for_host
  expect_line host.out "error -1167"
  expect_line host.out "release 0"
  expect_text log_SensorData.txt "WinUSBBulkRead failed (1167)"
}

case_two_hosts() {
  start_emulator native
  start_host first hold
  wait_for_line first.out "opened 0"
  run_host second open
  expect_line second.out "initial 1"
  expect_text log_SensorData.txt "[WinUSB] Failed to invoke WinUsb_Initialize, last error 5"
  say_to_host
  wait_for_host
  expect_line first.out "release 0"
  # Once the first has closed, the device is free again.
  run_host third open
  expect_line third.out "initial 0"
}

case_no_emulator() {
  # A port that was free a moment ago: nothing answers there.
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  export SDQ_EMULATOR_PORT=$port
  run_host host open
  expect_line host.out "initial 1"
  expect_text host.err "sdq emulator kit: no emulator answers on 127.0.0.1:$port"
  expect_text log_SensorData.txt "[WinUSB] USB bulk device not found"
  export SDQ_EMULATOR_PORT=not-a-port
  run_host invalid open
  expect_line invalid.out "initial 1"
  expect_text invalid.err "SDQ_EMULATOR_PORT does not name a port"
}

"case_$case_name"
echo "PASS [$case_name]"
