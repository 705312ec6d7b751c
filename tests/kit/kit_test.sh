#!/usr/bin/env bash
# The emulator kit end to end: a plain Windows host under Wine, with the
# kit's winusb.dll and cfgmgr32.dll beside it, against sdq-emulator on
# loopback TCP, started natively on Linux or as sdq-emulator.exe under Wine.
#
#   kit_test.sh WINE_RUN PREFIX HOST EXAMPLE SYSTEM_HOST RAW_HOST DLL KIT_DIR EMULATOR EMULATOR_EXE
#               CASE
#
# Each case lays out a directory of its own as a host developer would (the
# host, the library's DLL and the kit's two DLLs side by side) and starts an
# emulator on an ephemeral port, so cases may run in parallel. Wine loads the
# kit from there and its own DLLs from its system directory, as the README
# tells the kit's users.
set -euo pipefail

# shellcheck source=../harness/stall.sh
source "$(dirname "${BASH_SOURCE[0]}")/../harness/stall.sh"

wine_run=$1 prefix=$2 host=$3 example=$4 system_host=$5 raw_host=$6 dll=$7 kit_dir=$8
emulator=$9 emulator_exe=${10} case_name=${11}
export WINEDLLOVERRIDES="winusb,cfgmgr32=n,b"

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
cp "$system_host" system_host.exe
cp "$raw_host" raw_host.exe
cp "$dll" "$kit_dir/winusb.dll" "$kit_dir/cfgmgr32.dll" .
# The same host without the kit, for what the system answers it alone.
mkdir plain
cp "$system_host" plain/system_host.exe
cp "$dll" plain/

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

# run_system_host NAME MODE STATUS: runs the system host to its end, beside
# the kit or, for NAME plain, without it, and expects its exit status (3 when
# it stopped at an exception it reports).
run_system_host() {
  local directory=. status=0
  [[ $1 != plain ]] || directory=plain
  (cd "$directory" && timeout "$kHostSeconds" "$wine_run" "$prefix" system_host.exe "$2") \
    >"$1.out" 2>"$1.err" </dev/null || status=$?
  ((status == $3)) || fail "the system host ($2) ended with $status, not $3"
}

# The lines of what the system answered.
system_lines() { tr -d '\r' <"$1" | grep '^system ' || true; }

# The host gets the same answers from the system's DLLs beside the kit as
# without it, and some at all.
expect_same_system_answers() {
  [[ -n "$(system_lines kit.out)" ]] || fail "no system answers in kit.out"
  [[ "$(system_lines kit.out)" == "$(system_lines plain.out)" ]] ||
    fail "beside the kit the system answered otherwise: $(diff <(system_lines plain.out) \
      <(system_lines kit.out))"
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
stall_emulator() { stall_process "$emulator_pid" "$kHostSeconds"; }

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

# sdq.exe beside the kit, as a Windows host developer runs it: it finds the device, probes the
# protocol version (a wrong one ended by release() from another thread) and reports.
case_sdq_status() {
  [[ -n "${SDQ_KIT_SDQ:-}" ]] || fail "SDQ_KIT_SDQ names no sdq.exe"
  cp "$SDQ_KIT_SDQ" sdq.exe
  start_emulator native --protocol 1.1
  timeout "$kHostSeconds" "$wine_run" "$prefix" sdq.exe status >sdq.out 2>sdq.err </dev/null ||
    fail "sdq.exe status failed"
  grep -qE "^device          .*127\.0\.0\.1_$port" <(tr -d '\r' <sdq.out) || fail "no device"
  expect_line sdq.out "protocol        1.1 (found by probing)"
  expect_line sdq.out "vr mode         off (0)"
  expect_line sdq.out "supported modes rotational, positional, rotational_mag"
  timeout "$kHostSeconds" "$wine_run" "$prefix" sdq.exe --json --protocol 1.1 status \
    >json.out 2>json.err </dev/null || fail "sdq.exe --json status failed"
  python3 -c 'import json, sys; d = json.load(open(sys.argv[1]))
sys.exit(0 if d["protocol"] == "1.1" and d["tracking_mode"] == "positional" and
         d["log"].endswith("log_SensorData.txt") else 1)' json.out || fail "the JSON status"
  expect_text log_SensorData.txt "Use USB protocol version 1.1"
  expect_text record.txt "command 18"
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

# A host that enumerates devices itself, as a VR runtime does, gets the system's
# answers beside the kit, while the library beside it reaches the emulator
# through the kit. Without the kit the library finds no device.
case_host_calls_the_configuration_manager() {
  start_emulator native
  run_system_host kit session 0
  run_system_host plain session 0
  expect_same_system_answers
  expect_line kit.out "cfgmgr32.dll from the host's directory"
  expect_line kit.out "winusb.dll from the host's directory"
  expect_line plain.out "cfgmgr32.dll from elsewhere"
  # Every kind of query, before, while and after the library has the device.
  local when query
  for when in before open after; do
    for query in CM_Locate_DevNodeW CM_Get_Device_ID_Size CM_Get_Version "HID interface list size"; do
      grep -q "^system $when $query " <(tr -d '\r' <kit.out) || fail "no $query $when"
    done
  done
  expect_line kit.out "system open WinUsb_Free 1 error 0"
  expect_line kit.out "initial 0"
  expect_line kit.out "get_tracking_mode 0"
  expect_line kit.out "tracking mode 2 supported 7"
  expect_line kit.out "release 0"
  grep -qE '^device class 0 first .*sdq-emulator-kit.*127\.0\.0\.1_'"$port" \
    <(tr -d '\r' <kit.out) || fail "the host does not see the emulated device"
  expect_text record.txt "command 25"
  expect_line plain.out "initial 1"
}

# What Wine's own DLLs have only as stubs, which name themselves: WinUSB on a
# file of the host's own, which is no device of the kit's, a WinUSB function
# the kit does not implement, the kit's own WinUSB calls on a handle the kit
# did not make, and the kit's own list of interfaces for another class. Each
# reaches the stub of Wine's DLL, as without the kit.
case_host_reaches_the_system_stubs() {
  local mode expected
  for mode in winusb-file winusb-query WinUsb_SetPipePolicy WinUsb_WritePipe WinUsb_ReadPipe \
    WinUsb_AbortPipe hid-list; do
    run_system_host kit "$mode" 3
    run_system_host plain "$mode" 3
    expect_same_system_answers
    case $mode in
      winusb-file) expected='WinUsb_Initialize of c:\windows\system32\winusb.dll' ;;
      winusb-query) expected='WinUsb_QueryDeviceInformation of c:\windows\system32\winusb.dll' ;;
      hid-list) expected='CM_Get_Device_Interface_ListW of c:\windows\system32\cfgmgr32.dll' ;;
      *) expected="$mode of c:\windows\system32\winusb.dll" ;;
    esac
    expect_line kit.out "system stub $expected"
  done
}

# A function the system's DLL does not have fails as a delay-loaded import
# does, at its call and not at the host's load, once the developer is told.
case_system_lacks_a_function() {
  run_system_host kit missing 3
  expect_line kit.out "delay-load failure c06d007f cfgmgr32.dll CM_MapCrToWin32Err error 127"
  expect_text kit.err "sdq emulator kit: the system's cfgmgr32.dll has no CM_MapCrToWin32Err"
}

# Under Wine told to load no DLL of its own, the kit cannot reach the system's
# and says how to let it.
case_system_dll_not_loadable() {
  WINEDLLOVERRIDES="winusb,cfgmgr32=n" run_system_host kit session 3
  grep -qE '^delay-load failure c06d007e cfgmgr32\.dll CM_Locate_DevNodeW error [1-9]' \
    <(tr -d '\r' <kit.out) || fail "no delay-load failure"
  expect_text kit.err "sdq emulator kit: cannot load the system's C:\windows\system32\cfgmgr32.dll"
  expect_text kit.err 'WINEDLLOVERRIDES="winusb,cfgmgr32=n,b"'
}

"case_$case_name"
echo "PASS [$case_name]"
