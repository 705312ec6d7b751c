#!/usr/bin/env bash
# End-to-end checks of the sdq tool against sdq-emulator.
#
#   cli_test.sh SDQ EMULATOR [CASE...]    (no CASE: every case)
#
# Each case runs a copy of sdq in a directory of its own, with a state directory of its own
# (where sdq has the library write its log and raw recordings) and the emulator's device
# directory, so that they belong to that case alone and cases may run in parallel.
set -euo pipefail

# shellcheck source=../harness/stall.sh
source "$(dirname "${BASH_SOURCE[0]}")/../harness/stall.sh"

sdq_built=$(realpath "$1")
emulator=$(realpath "$2")
shift 2

# Generous bounds: the machine may be small and busy.
readonly kReadySeconds=30
readonly kCommandSeconds=60

work=$(mktemp -d "${TMPDIR:-/tmp}/sdq-cli-test.XXXXXX")
emulator_pid=""

cleanup() {
  stop_emulator
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL [$current_case]: $*" >&2
  exit 1
}

# A fresh directory with its own sdq; the device directory starts empty. The library's files
# go to $files, the state directory sdq chooses.
enter_case() {
  current_case=$1
  case_dir="$work/$1"
  mkdir -p -m 700 "$case_dir/devices"
  cp "$sdq_built" "$case_dir/sdq"
  export SDQ_DEVICE_DIR="$case_dir/devices"
  export XDG_STATE_HOME="$case_dir/state"
  files="$XDG_STATE_HOME/sensordata-quillmere"
  unset ZORVIK_6DOF_DEBUG SDQ_EXE_DIR SDQ_BACKEND SDQ_DEVICE_INDEX
  cd "$case_dir"
}

# Starts an emulator in the case's device directory and waits until it
# prints the path it serves.
start_emulator() {
  local protocol=$1
  shift
  # Gone before the start, so an earlier emulator's line cannot pass for it.
  rm -f "$case_dir/emulator.out"
  # A session of its own: stopped by a case, it must not be hung up when the
  # run's process group is orphaned (the shell that started the run ended).
  setsid "$emulator" --protocol "$protocol" --dir "$SDQ_DEVICE_DIR" --duration 600 "$@" \
    >"$case_dir/emulator.out" 2>"$case_dir/emulator.err" &
  emulator_pid=$!
  local deadline=$((SECONDS + kReadySeconds))
  until [[ -s "$case_dir/emulator.out" ]]; do
    kill -0 "$emulator_pid" 2>/dev/null || fail "emulator exited: $(cat "$case_dir/emulator.err")"
    ((SECONDS < deadline)) || fail "emulator not serving within ${kReadySeconds}s"
    sleep 0.1
  done
}

# Waits until the emulator has printed a line matching the pattern.
wait_for_emulator_line() {
  local deadline=$((SECONDS + kReadySeconds))
  until grep -qE -- "$1" "$case_dir/emulator.out"; do
    ((SECONDS < deadline)) || fail "the emulator printed no '$1' within ${kReadySeconds}s"
    sleep 0.1
  done
}

stop_emulator() {
  if [[ -n "$emulator_pid" ]]; then
    kill -CONT "$emulator_pid" 2>/dev/null || true
    kill "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
    emulator_pid=""
  fi
}

# Text for people fits 80 columns, measured with the case's long temporary directory as a
# one-letter path: a user's own paths are as long as they are.
expect_fits_80() {
  local file long
  for file in "$@"; do
    long=$(W="${case_dir:-$work}" awk '{ gsub(ENVIRON["W"], "W") } length > 80' "$file")
    [[ -z "$long" ]] || fail "$file has lines over 80 columns: $long"
  done
}

# expect_said FILE TEXT: TEXT in FILE, also when a message was wrapped onto indented lines.
expect_said() {
  tr '\n' ' ' <"$1" | tr -s ' ' | grep -qF -- "$2" || fail "'$2' not said in $1: $(cat "$1")"
}

# run NAME ARGS...: runs sdq, leaving NAME.out, NAME.err and the exit status
# in $status. Its text for people fits 80 columns: standard error always,
# standard output unless it carries JSON or a blob.
run() {
  local name=$1
  shift
  status=0
  timeout "$kCommandSeconds" "$case_dir/sdq" "$@" >"$name.out" 2>"$name.err" || status=$?
  expect_fits_80 "$name.err"
  [[ " $* " == *" --json "* || " $* " == *" config "* ]] || expect_fits_80 "$name.out"
}

# run_emulator NAME ARGS...: runs sdq-emulator to its end, like run.
run_emulator() {
  local name=$1
  shift
  status=0
  timeout "$kCommandSeconds" "$emulator" "$@" >"$name.out" 2>"$name.err" || status=$?
  expect_fits_80 "$name.out" "$name.err"
}

# expect_one_line_error NAME TEXT: a command-line mistake, told in one line.
expect_one_line_error() {
  expect_status 64 "$1"
  [[ "$(wc -l <"$1.err")" == 1 ]] || fail "$1: not one line: $(cat "$1.err")"
  expect_text "$1.err" "$2"
  [[ ! -s "$1.out" ]] || fail "$1 printed to stdout: $(cat "$1.out")"
}

expect_status() {
  [[ "$status" == "$1" ]] ||
    fail "expected exit $1, got $status; stdout: $(cat "$2.out") stderr: $(cat "$2.err")"
}

expect_line() {
  grep -qxF -- "$2" "$1" || fail "no line '$2' in $1: $(cat "$1")"
}

expect_text() {
  grep -qF -- "$2" "$1" || fail "no '$2' in $1: $(cat "$1")"
}

# satisfies FILE CONDITION: CONDITION is a Python expression over the file's
# bytes, b, and its JSON value, d (None when it is not JSON).
satisfies() {
  python3 -c 'import json, sys, zlib
b = open(sys.argv[1], "rb").read()
try:
    d = json.loads(b)
except ValueError:
    d = None
sys.exit(0 if eval("(" + sys.argv[2] + ")") else 1)' "$1" "$2"
}

# expect_json FILE CONDITION: FILE is one JSON object for which CONDITION holds.
expect_json() {
  python3 -m json.tool "$1" >/dev/null || fail "$1 is not JSON: $(cat "$1")"
  satisfies "$1" "$2" || fail "$1 fails '$2': $(cat "$1")"
}

vr_mode_should_be_off() {
  run after status
  expect_status 0 after
  expect_line after.out "vr mode         off (0)"
}

case_status_each_protocol() {
  local protocol
  for protocol in 1.0 1.1 1.2; do
    start_emulator "$protocol"
    run "text-$protocol" --protocol "$protocol" status
    expect_status 0 "text-$protocol"
    expect_line "text-$protocol.out" "device          emulator $SDQ_DEVICE_DIR/device0"
    expect_line "text-$protocol.out" "protocol        $protocol"
    expect_line "text-$protocol.out" "vr mode         off (0)"
    expect_line "text-$protocol.out" "tracking mode   positional"
    expect_line "text-$protocol.out" "supported modes rotational, positional, rotational_mag"

    run "json-$protocol" status --protocol "$protocol" --json
    expect_status 0 "json-$protocol"
    expect_json "json-$protocol.out" "d == {'backend': 'emulator',
      'device': '$SDQ_DEVICE_DIR/device0', 'protocol': '$protocol', 'protocol_probed': False,
      'vr_mode': 0, 'vr_mode_on': False, 'tracking_mode': 'positional',
      'tracking_mode_value': 2, 'supported_modes': ['rotational', 'positional',
      'rotational_mag'], 'supported_mask': 7, 'log': '$files/log_SensorData.txt'}"

    # Without a log, the device is not named rather than guessed.
    run "quiet-$protocol" --no-log --protocol "$protocol" status --json
    expect_status 0 "quiet-$protocol"
    expect_json "quiet-$protocol.out" "d['device'] is None and d['backend'] is None and
      d['log'] is None and d['tracking_mode'] == 'positional'"

    # Without --protocol sdq finds it, and says so.
    run "auto-$protocol" status
    expect_status 0 "auto-$protocol"
    expect_line "auto-$protocol.out" "protocol        $protocol (found by probing)"
    run "auto-json-$protocol" status --json --protocol auto
    expect_status 0 "auto-json-$protocol"
    expect_json "auto-json-$protocol.out" "d['protocol'] == '$protocol' and d['protocol_probed']
      and d['tracking_mode'] == 'positional' and d['supported_mask'] == 7"
    stop_emulator
  done
}

case_no_device() {
  local command name args
  # Every command that opens the device says where it looked, what to do, and leaves nothing
  # behind.
  for command in "status" "stream --seconds 1" "record --seconds 1" "config --sdk -o blob.bin"; do
    read -ra args <<<"$command"
    name=${args[0]}
    run "$name" "${args[@]}"
    expect_status 2 "$name"
    expect_said "$name.err" "sdq: no tracking device found in $SDQ_DEVICE_DIR or on the USB bus"
    expect_text "$name.err" "sdq-emulator --dir"
    expect_text "$name.err" "lsusb"
    [[ ! -s "$name.out" ]] || fail "$name printed to stdout: $(cat "$name.out")"
  done
  [[ ! -e blob.bin ]] || fail "config wrote a file without a device"

  run json status --json
  expect_status 2 json
  expect_json json.out "d == {'error': 'no tracking device found in $SDQ_DEVICE_DIR or on '
    'the USB bus', 'reason': 'no_device'}"

  # One backend chosen: only its place is named.
  SDQ_BACKEND=emulator run emulator status
  expect_status 2 emulator
  expect_line emulator.err "sdq: no tracking device found in $SDQ_DEVICE_DIR"
  SDQ_BACKEND=bogus run bogus status
  expect_status 2 bogus
  expect_line bogus.err "sdq: no tracking device found: SDQ_BACKEND=bogus names no backend"
}

# A device directory that others may write to could hold another user's device: the library
# passes it over, and sdq says so and why.
case_untrusted_directory() {
  start_emulator 1.2
  chmod 707 "$SDQ_DEVICE_DIR"
  SDQ_BACKEND=emulator run untrusted status
  expect_status 2 untrusted
  expect_text untrusted.err "passed over, as another user could have put a device there:"
  expect_line untrusted.err "  $SDQ_DEVICE_DIR: others may write to it (mode 0707)"
  chmod 700 "$SDQ_DEVICE_DIR"
  SDQ_BACKEND=emulator run trusted status
  expect_status 0 trusted
}

# Another host streams from the device: it is busy, not missing.
case_busy() {
  start_emulator 1.2
  mkdir holder
  cp "$case_dir/sdq" holder/sdq
  holder/sdq stream >holder.out 2>holder.err &
  local holder_pid=$!
  local deadline=$((SECONDS + kReadySeconds))
  until grep -qE 'pose +[1-9][0-9]*/s' holder.out; do
    ((SECONDS < deadline)) || { kill "$holder_pid"; fail "the holder streamed nothing"; }
    sleep 0.1
  done
  run busy status --json
  kill -INT "$holder_pid"
  wait "$holder_pid" || fail "the holder failed: $(cat holder.err)"
  expect_status 3 busy
  expect_line busy.err "sdq: the tracking device is busy: another host has it open"
  expect_line busy.err "  device: emulator $SDQ_DEVICE_DIR/device0"
  expect_json busy.out "d['reason'] == 'busy'"

  # Released, it is there again.
  run after status
  expect_status 0 after
}

# An emulator killed outright leaves its socket: listed, but nothing answers.
case_stale_endpoint() {
  start_emulator 1.2
  kill -KILL "$emulator_pid"
  wait "$emulator_pid" 2>/dev/null || true
  emulator_pid=""
  [[ -S "$SDQ_DEVICE_DIR/device0" ]] || fail "the killed emulator left no socket"
  run stale status --json
  expect_status 4 stale
  expect_text stale.err "nothing answers there (a stale endpoint)"
  expect_line stale.err "  device: emulator $SDQ_DEVICE_DIR/device0"
  expect_json stale.out "d['reason'] == 'stale_endpoint'"
  # The library's log where SDQ_EXE_DIR puts it tells the same.
  mkdir elsewhere
  SDQ_EXE_DIR="$case_dir/elsewhere" run moved status
  expect_status 4 moved
  [[ -s elsewhere/log_SensorData.txt ]] || fail "no log in SDQ_EXE_DIR"

  # As the hint says, a new emulator takes the name over.
  start_emulator 1.2
  run after status
  expect_status 0 after
}

# A stopped emulator accepts the connection but never answers it: it hangs, which is not gone,
# nor a wrong protocol version, whether sdq probes for the version or is given one.
case_not_answering() {
  start_emulator 1.2
  stall_emulator
  local given
  for given in auto 1.0; do
    run "silent-$given" status --json --protocol "$given"
    expect_status 5 "silent-$given"
    expect_said "silent-$given.err" "is its emulator stopped (Ctrl-Z) or hung?"
    expect_json "silent-$given.out" "d['reason'] == 'not_answering'"
  done
  kill -CONT "$emulator_pid"
}

# A device does not understand frames of another version: with the version given, the first
# command goes unanswered for the library's 12 s, and sdq says what may be wrong.
case_wrong_protocol() {
  local row device given
  for row in 1.0:1.2 1.2:1.0; do
    device=${row%%:*} given=${row#*:}
    start_emulator "$device"
    run wrong --protocol "$given" status --json
    expect_status 6 wrong
    expect_line wrong.err "sdq: no answer to the VR mode query within 12 s"
    expect_line wrong.err "  the protocol version may be wrong: this was --protocol $given;"
    expect_line wrong.err "  the versions are 1.0, 1.1 and 1.2 (--protocol auto finds it)"
    expect_json wrong.out "d == {'error': 'no answer to the VR mode query within 12 s',
      'reason': 'no_reply'}"
    stop_emulator
  done
}

# Found by probing, the protocol version is the one every command and the stream then use:
# poses read in another version's framing would be garbage or none.
case_auto_protocol_streams() {
  local protocol
  for protocol in 1.0 1.1; do
    start_emulator "$protocol"
    run "stream-$protocol" stream --seconds 1
    expect_status 0 "stream-$protocol"
    expect_text "stream-$protocol.out" "VR mode started (protocol $protocol)"
    run "json-$protocol" --json stream --seconds 1
    expect_status 0 "json-$protocol"
    # The emulator's head sways within a metre of (0, 1.6, 0).
    expect_json "json-$protocol.out" "d['poses'] > 0 and d['errors'] == 0 and
      abs(d['position'][1] - 1.6) < 1 and abs(d['orientation'][3]) <= 1"
    stop_emulator
  done
}

case_config_blobs() {
  start_emulator 1.2
  local blob check
  # The calibration ends in a CRC-32 of everything before it; the SDK
  # configuration is INI text whose last line the emulator always writes.
  for blob in sdk calibration; do
    if [[ $blob == sdk ]]; then
      check="b.startswith(b'; Tracker SDK configuration\n') and b'\0' not in b and
        b.endswith(b'soft_iron_row2 = -0.002,0.003,1.006\n')"
    else
      check="b[:4] == b'QMCC' and
        zlib.crc32(b[:-4]) == int.from_bytes(b[-4:], 'little')"
    fi
    run "$blob-file" config "--$blob" -o "$blob.bin" --json
    expect_status 0 "$blob-file"
    expect_json "$blob-file.out" "d['blob'] == '$blob' and d['file'] == '$blob.bin' and
      d['bytes'] == $(stat -c %s "$blob.bin") and d['bytes'] > 0"
    satisfies "$blob.bin" "$check" || fail "$blob.bin is not the $blob blob"

    # To standard output, the same bytes.
    run "$blob-stdout" config "--$blob"
    expect_status 0 "$blob-stdout"
    cmp -s "$blob-stdout.out" "$blob.bin" || fail "standard output differs from $blob.bin"

    # On a terminal the read is shown with a bar, and still yields the blob.
    script -qec "'$case_dir/sdq' config --$blob -o $blob-tty.bin" /dev/null >"$blob-tty.log" ||
      fail "config on a terminal failed: $(cat "$blob-tty.log")"
    expect_text "$blob-tty.log" "100%"
    cmp -s "$blob-tty.bin" "$blob.bin" || fail "the read with a progress bar differs"
  done

  run stdout-json config --sdk --json
  expect_status 64 stdout-json
  expect_text stdout-json.err "--json needs -o FILE"
}

# Binary bytes never go to a terminal.
case_config_refuses_terminal() {
  start_emulator 1.2
  local status=0
  script -qec "'$case_dir/sdq' config --calibration" /dev/null >tty.log || status=$?
  [[ $status == 64 ]] || fail "config on a terminal: exit $status: $(cat tty.log)"
  expect_text tty.log "sdq: the blob is binary: give -o FILE, or redirect standard output"
  ! grep -qF QMCC tty.log || fail "the blob reached the terminal"
}

# "could not write FILE" says why.
case_config_write_error() {
  start_emulator 1.2
  mkdir occupied
  local target reason
  for target in "missing/blob.bin:No such file or directory" "occupied:Is a directory"; do
    reason=${target#*:}
    target=${target%%:*}
    run write config --sdk -o "$target"
    expect_status 1 write
    expect_line write.err "sdq: could not write $target: $reason"
  done
}

case_stream_rates() {
  start_emulator 1.2
  run stream stream --seconds 2 --json
  expect_status 0 stream
  expect_json stream.out "d['poses'] > 0 and d['pose_hz'] > 0 and d['imu_samples'] > 0 and
    d['imu_hz'] > 0 and d['errors'] == 0 and d['stopped'] and d['seconds'] >= 2 and
    len(d['position']) == 3 and len(d['orientation']) == 4"
  # Counts and the device's nanoseconds are integers, not 3.8e11 or 388329989000.0.
  expect_json stream.out "all(type(d[k]) is int for k in ('poses', 'imu_samples', 'errors',
    'last_error', 'device_time_ns')) and d['device_time_ns'] > 0"
  grep -qE '"device_time_ns":[0-9]+[,}]' stream.out || fail "device_time_ns not an integer"
  run text stream --seconds 2
  expect_status 0 text
  expect_text text.out "VR mode started (protocol 1.2)"
  grep -qE '^streamed [0-9.]+ s: [1-9][0-9]* poses \([0-9.]+/s\), [1-9][0-9]* IMU samples' \
    text.out || fail "no summary with poses and IMU samples: $(cat text.out)"
  expect_line text.out "VR mode stopped"
  vr_mode_should_be_off
  ! compgen -G "$files/rawdata_*.csv" >/dev/null || fail "stream recorded raw poses"
}

# A stream without a time limit (or with the arguments given), in the background, printing to
# live.out.
start_live_stream() {
  "$case_dir/sdq" stream "$@" >live.out 2>live.err &
  live_pid=$!
}

# Waits until the live stream has printed a line matching the pattern.
wait_for_live_line() {
  local deadline=$((SECONDS + kReadySeconds))
  until grep -qE -- "$1" live.out; do
    kill -0 "$live_pid" 2>/dev/null || fail "stream exited early: $(cat live.out live.err)"
    ((SECONDS < deadline)) || { kill -9 "$live_pid"; fail "no '$1' within ${kReadySeconds}s"; }
    sleep 0.1
  done
}

interrupt_live_stream() {
  kill -INT "$live_pid"
  status=0
  wait "$live_pid" || status=$?
}

case_stream_until_interrupted() {
  start_emulator 1.2
  start_live_stream
  wait_for_live_line 'pose +[0-9]+/s'
  interrupt_live_stream
  expect_status 0 live
  expect_line live.out "VR mode stopped"
  vr_mode_should_be_off
}

# The device goes silent for a second, then away (every read then fails with 1167): an outage
# the summary must count.
outage_then_disconnect() {
  wait_for_emulator_line 'poses [1-9][0-9]*/s'
  kill -STOP "$emulator_pid"
  sleep 1
  kill -KILL "$emulator_pid"
  wait "$emulator_pid" 2>/dev/null || true
  emulator_pid=""
}

case_stream_device_lost() {
  start_emulator 1.2 --verbose
  start_live_stream --seconds 600
  wait_for_live_line 'pose +[0-9]+/s'
  outage_then_disconnect
  # It ends at once, long before its 600 s.
  local deadline=$((SECONDS + kCommandSeconds))
  while kill -0 "$live_pid" 2>/dev/null; do
    ((SECONDS < deadline)) || { kill -9 "$live_pid"; fail "the stream went on: $(cat live.out)"; }
    sleep 0.1
  done
  status=0
  wait "$live_pid" || status=$?
  expect_status 7 live
  expect_line live.err "sdq: device disconnected"
  expect_fits_80 live.out live.err
  grep -qE '^device disconnected after [0-9.]+ s, [0-9]+ ms after the last pose$' live.out ||
    fail "no disconnection in the summary: $(cat live.out)"
  local gap
  gap=$(sed -n 's/^largest gap between poses \([0-9.]*\) ms$/\1/p' live.out)
  python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) >= 1000 else 1)" "$gap" ||
    fail "the largest gap, $gap ms, does not count the outage"

  # --json: the summary with the error.
  start_emulator 1.2 --verbose
  "$case_dir/sdq" stream --seconds 600 --json >lost.out 2>lost.err &
  live_pid=$!
  outage_then_disconnect
  status=0
  wait "$live_pid" || status=$?
  expect_status 7 lost
  expect_json lost.out "d['error'] == 'device disconnected' and d['reason'] == 'disconnected'
    and d['disconnected'] and not d['stopped'] and d['outage_ms'] >= 1000 and
    d['max_gap_ms'] >= d['outage_ms'] and d['last_error'] == 1167 and d['seconds'] < 600"
}

case_record_csv() {
  start_emulator 1.2
  run record record --seconds 2 --json
  expect_status 0 record
  expect_json record.out "d['poses'] > 0 and d['stopped'] and d['csv_lines'] > 0"
  local csv
  csv=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["csv"])' record.out)
  [[ "$(dirname "$csv")" == "$files" ]] || fail "recording $csv is not in $files"
  [[ "$(basename "$csv")" =~ ^rawdata_[0-9]{4}-[0-9]{6}\.[0-9]{3}\.csv$ ]] ||
    fail "unexpected recording name $csv"
  expect_json record.out "d['csv_lines'] == $(wc -l <"$csv")"
  # Seconds, three position values and four orientation values per pose.
  local malformed
  malformed=$(grep -vE '^-?[0-9]+\.[0-9]{6}(,-?[0-9]+\.[0-9]{6}){7}$' "$csv" | head -1 || true)
  [[ -z "$malformed" ]] || fail "malformed line in $csv: $malformed"
  vr_mode_should_be_off

  # -o: the recording ends where the user wants it, and nothing is left behind.
  mkdir kept
  run moved record --seconds 1 -o kept/poses.csv
  expect_status 0 moved
  grep -qE "^raw poses recorded to kept/poses\.csv \([1-9][0-9]* lines\)$" moved.out ||
    fail "the recording is not told at its new place: $(cat moved.out)"
  [[ -s kept/poses.csv ]] || fail "no kept/poses.csv"
  [[ "$(compgen -G "$files/rawdata_*.csv" | wc -l)" == 1 ]] ||
    fail "the moved recording stayed in $files: $(ls "$files")"
  # A place it cannot go is refused before VR mode starts.
  rm -f "$case_dir/record.txt"
  stop_emulator
  start_emulator 1.2 --record "$case_dir/record.txt"
  run refused record --seconds 1 -o missing/poses.csv
  expect_status 1 refused
  expect_said refused.err "sdq: cannot record to missing/poses.csv: its directory missing is"
  ! grep -q '^command 20' record.txt || fail "VR mode started for a recording nobody could keep"
}

# The library's own standard-output texts never reach sdq's: here its log cannot be written,
# so it prints "failed to create log file" for every line it would log.
# Where the library's files go: the per-user state directory, the Python binding's, unless
# SDQ_EXE_DIR names another, which is made when it is missing; never beside sdq.
case_files_directory() {
  start_emulator 1.2 --record "$case_dir/record.txt"
  local row home expected
  # XDG_STATE_HOME|where the files go (a relative XDG_STATE_HOME counts as unset)
  for row in "$case_dir/xdg|$case_dir/xdg/sensordata-quillmere" \
    "|$case_dir/home/.local/state/sensordata-quillmere" \
    "relative/state|$case_dir/home/.local/state/sensordata-quillmere"; do
    IFS='|' read -r XDG_STATE_HOME expected <<<"$row"
    rm -rf "$case_dir/home" "$case_dir/xdg"
    mkdir "$case_dir/home"
    HOME="$case_dir/home" run record record --seconds 1 --json
    expect_status 0 record
    expect_json record.out "d['csv'].startswith('$expected/rawdata_')"
    [[ -s "$expected/log_SensorData.txt" ]] || fail "no log in $expected"
    [[ "$(stat -c %a "$expected")" == 700 ]] || fail "$expected is open to others"
    HOME="$case_dir/home" run help --help
    expect_said help.out "recordings (rawdata_*.csv) go to $expected"
  done
  export XDG_STATE_HOME="$case_dir/state"
  [[ -z "$(ls "$case_dir" | grep -E 'log_SensorData|rawdata_')" ]] || fail "files beside sdq"

  # SDQ_EXE_DIR: made when it is missing, with its parents.
  SDQ_EXE_DIR="$case_dir/new/files" run made status --json
  expect_status 0 made
  expect_json made.out "d['log'] == '$case_dir/new/files/log_SensorData.txt'"
  [[ -s new/files/log_SensorData.txt ]] || fail "no log in the directory SDQ_EXE_DIR names"
  # One that cannot be made is refused before the device is opened, let alone streams.
  touch plain-file
  : >record.txt
  SDQ_EXE_DIR="$case_dir/plain-file/files" run refused record --seconds 1
  expect_status 1 refused
  expect_said refused.err "sdq: cannot make the directory for the library's log and recordings, $case_dir/plain-file/files:"
  [[ ! -s record.txt ]] || fail "the device was used: $(cat record.txt)"
}

# Every way a stream ends stops VR mode and releases the device: Ctrl-C, termination, a
# hang-up, and the end of whatever reads its output (sdq stream | head -2), told on the
# device's side by the stop command it received.
case_stream_ends_cleanly() {
  local row way expected
  # how it ends|its exit status
  for row in INT:0 TERM:0 HUP:0 pipe:141 json-pipe:141 closed:141; do
    way=${row%%:*} expected=${row#*:}
    start_emulator 1.2 --record "$case_dir/record-$way.txt"
    status=0
    case $way in
      pipe)
        # head leaves after the first report line; sdq's next write has no reader.
        timeout "$kCommandSeconds" bash -c "'$case_dir/sdq' stream --seconds 600 2>live.err |
          head -2 >live.out; exit \${PIPESTATUS[0]}" || status=$?
        ;;
      closed)
        # A pipe whose reader had gone before sdq wrote a byte: its first write fails.
        timeout "$kCommandSeconds" python3 -c 'import os, subprocess, sys
reader, writer = os.pipe()
os.close(reader)
code = subprocess.call(sys.argv[1:], stdout=writer, stderr=open("live.err", "w"))
sys.exit(128 - code if code < 0 else code)' "$case_dir/sdq" stream --seconds 600 || status=$?
        ;;
      json-pipe)
        # Nothing is written before the end: the reader's going is noticed all the same.
        timeout "$kCommandSeconds" bash -c "'$case_dir/sdq' --json stream --seconds 600 \
          2>live.err | (read -rt 1 || true); exit \${PIPESTATUS[0]}" || status=$?
        ;;
      *)
        start_live_stream
        wait_for_live_line 'pose +[0-9]+/s'
        kill "-$way" "$live_pid"
        wait "$live_pid" || status=$?
        expect_line live.out "VR mode stopped"
        ;;
    esac
    expect_status "$expected" live
    [[ "$(cut -d' ' -f1-2 "record-$way.txt" | grep -E '^command (20|21)$' | tr '\n' ,)" == \
      "command 20,command 21," ]] || fail "$way: the device received: $(cat "record-$way.txt")"
    expect_text "$files/log_SensorData.txt" "Exit from release"
    vr_mode_should_be_off
    stop_emulator
  done
}

# Stops the emulator, and returns once every thread of it has stopped.
stall_emulator() { stall_process "$emulator_pid" "$kReadySeconds"; }

# A device that hangs is not one that is gone: the stop that it never takes says so.
case_stream_hung_device() {
  start_emulator 1.2
  start_live_stream
  wait_for_live_line 'pose +[1-9][0-9]*/s'
  stall_emulator
  kill -INT "$live_pid"
  status=0
  wait "$live_pid" || status=$?
  kill -CONT "$emulator_pid"
  expect_status 5 live
  expect_line live.err "sdq: the device takes no commands: the stop of VR mode timed out"
  expect_line live.err "  is its emulator stopped (Ctrl-Z) or hung? continue or restart it"
  ! grep -q 'disconnected' live.out live.err || fail "a hung device taken for a gone one"
  expect_line live.out "VR mode did not stop"
}

# sdq list: every device, each opened in turn in the protocol version it speaks; one that
# cannot be opened is listed with why.
case_list() {
  run none list
  expect_status 2 none
  expect_said none.err "sdq: no tracking device found in $SDQ_DEVICE_DIR or on the USB bus"

  start_emulator 1.2 --name device-stale
  kill -KILL "$emulator_pid"
  wait "$emulator_pid" 2>/dev/null || true
  local first second
  start_emulator 1.0 --name device-a
  first=$emulator_pid
  start_emulator 1.1 --name device-b
  second=$emulator_pid
  SDQ_BACKEND=emulator run json --json list
  expect_status 0 json
  expect_json json.out "[(e['index'], e['device'], e.get('protocol'), e.get('reason')) for e in
    d['devices']] == [(0, '$SDQ_DEVICE_DIR/device-a', '1.0', None),
    (1, '$SDQ_DEVICE_DIR/device-b', '1.1', None),
    (2, '$SDQ_DEVICE_DIR/device-stale', None, 'stale_endpoint')] and
    all(e['backend'] == 'emulator' for e in d['devices']) and
    all(e['supported_mask'] == 7 and e['sdk_config_bytes'] > 0 and
        e['calibration_bytes'] > 0 for e in d['devices'][:2])"
  # Both backends by default; the USB bus holds none of these.
  run text list
  expect_status 0 text
  expect_line text.out "emulator 1 (SDQ_BACKEND=emulator SDQ_DEVICE_INDEX=1)"
  expect_line text.out "  device          emulator $SDQ_DEVICE_DIR/device-b"
  expect_line text.out "  protocol        1.1 (found by probing)"
  expect_line text.out "  device          emulator $SDQ_DEVICE_DIR/device-stale"
  expect_text text.out "  the device is listed, but nothing answers there"
  # The variables it names open that device; a malformed index finds none.
  SDQ_BACKEND=emulator SDQ_DEVICE_INDEX=1 run chosen status
  expect_status 0 chosen
  expect_line chosen.out "device          emulator $SDQ_DEVICE_DIR/device-b"
  SDQ_DEVICE_INDEX=1x run malformed status
  expect_status 2 malformed
  kill "$first" "$second"
  wait "$first" "$second" 2>/dev/null || true
  emulator_pid=""

  run quiet --no-log list
  expect_one_line_error quiet "sdq: list needs the library's log, which names each device"
}

case_library_output_stays_off_stdout() {
  start_emulator 1.2
  mkdir -p "$files/log_SensorData.txt"
  touch "$files/log_SensorData.txt/keep"  # a directory the library cannot delete at load
  run json status --json
  expect_status 0 json
  expect_json json.out "d['tracking_mode'] == 'positional'"
  [[ "$(grep -c 'cannot write its log' json.err)" == 1 ]] ||
    fail "the unwritable log is not told once: $(cat json.err)"
  expect_line json.err "sdq: the library cannot write its log (Is a directory):"
  expect_line json.err "  $files/log_SensorData.txt"
  # The log names no device: status does not guess one.
  expect_json json.out "d['device'] is None and d['backend'] is None"
  run text-status status
  expect_status 0 text-status
  expect_line text-status.out "device          not known: the library could not write its log"

  run blob config --sdk
  expect_status 0 blob
  satisfies blob.out "b.startswith(b'; Tracker SDK configuration\n') and
    b'failed to create log file' not in b" || fail "the blob on stdout is not clean"

  run text stream --seconds 1
  expect_status 0 text
  ! grep -qF 'failed to create log file' text.out || fail "the library's text is in stdout"
}

# --seconds: a finite number of seconds above zero, and not absurd; one line otherwise.
case_seconds_rejected() {
  local value command
  for command in stream record; do
    for value in nan inf -inf -1 0 1e10 604801 abc ""; do
      run bad "$command" --seconds "$value"
      expect_one_line_error bad "sdq: --seconds: '$value' is not a number of seconds in"
    done
  done
}

case_no_log_hints() {
  start_emulator 1.2
  kill -KILL "$emulator_pid"
  wait "$emulator_pid" 2>/dev/null || true
  emulator_pid=""
  run quiet --no-log status
  expect_status 5 quiet
  ! grep -qi 'log_SensorData\|log says' quiet.err || fail "--no-log points at a log: $(cat quiet.err)"
  expect_text quiet.err "run without --no-log"
  [[ ! -e "$files/log_SensorData.txt" ]] || fail "--no-log wrote a log"
  run told status
  expect_status 4 told
}

case_version() {
  [[ -n "${SDQ_EXPECTED_VERSION:-}" ]] || fail "SDQ_EXPECTED_VERSION is not set"
  run version --version
  expect_status 0 version
  [[ "$(cat version.out)" == "sdq $SDQ_EXPECTED_VERSION" ]] || fail "sdq --version: $(cat version.out)"
  run_emulator emulator-version --version
  expect_status 0 emulator-version
  [[ "$(cat emulator-version.out)" == "sdq-emulator $SDQ_EXPECTED_VERSION" ]] ||
    fail "sdq-emulator --version: $(cat emulator-version.out)"
}

# Also from a long path: the usage lines name the programs, not where they were started from.
case_help_fits_80_columns() {
  local command long
  long="$case_dir/$(printf 'a-directory-name-long-enough-to-overflow-%.0s' 1 2)"
  mkdir -p "$long"
  cp "$case_dir/sdq" "$long/sdq"
  cp "$emulator" "$long/sdq-emulator"
  for command in "" status list stream record config; do
    run help $command --help
    expect_status 0 help
    expect_fits_80 help.out
    status=0
    "$long/sdq" $command --help >long.out 2>&1 || status=$?
    expect_status 0 long
    grep -qE "^Usage: sdq( $command)? " long.out || fail "sdq's usage: $(head -3 long.out)"
  done
  run_emulator emulator-help --help
  expect_status 0 emulator-help
  status=0
  "$long/sdq-emulator" --help >long.out 2>&1 || status=$?
  expect_status 0 long
  grep -q '^Usage: sdq-emulator \[OPTIONS\]' long.out || fail "the usage: $(head -3 long.out)"
  ! grep -qF "$long" long.out || fail "the help carries the program's path: $(cat long.out)"
}

case_emulator_options() {
  local row option value message
  # option|value|what the one line says
  for row in "--name|../escape|--name: '../escape' is not a plain name in the device" \
    "--name|.|--name: '.' is not a plain name" "--name||--name: must not be empty" \
    "--dir||--dir: must not be empty" "--pose-hz|20000|--pose-hz: Value 20000 not in range" \
    "--imu-hz|-5|--imu-hz: Value -5 not in range" "--duration|nan|--duration: 'nan' is not" \
    "--duration|-1|--duration: '-1' is not" "--protocol|2.0|--protocol: 2.0 not in"; do
    IFS='|' read -r option value message <<<"$row"
    run_emulator bad --dir "$SDQ_DEVICE_DIR" "$option" "$value"
    expect_one_line_error bad "sdq-emulator: $message"
  done
  [[ ! -e "$case_dir/escape" ]] || fail "--name ../escape published outside the directory"
}

case_emulator_replay_files() {
  mkdir folder
  printf '1.0,0.5,1.6,0.0,0,0,0,1\n\n1.002,0.5,1.6,0.0,0,0,0,1\nnot,a,pose\n' >malformed.csv
  : >empty.csv
  local row file code message
  # file|exit status|message
  for row in "missing.csv|66|cannot read missing.csv: No such file or directory" \
    "folder|66|cannot read folder: Is a directory" \
    "malformed.csv|65|malformed.csv:4: not a pose line" "empty.csv|65|empty.csv holds no pose"; do
    IFS='|' read -r file code message <<<"$row"
    run_emulator replay --dir "$SDQ_DEVICE_DIR" --replay "$file"
    expect_status "$code" replay
    expect_text replay.err "sdq-emulator: $message"
  done

  # A sound file streams its poses.
  head -n 3 malformed.csv >sound.csv
  start_emulator 1.2 --replay "$case_dir/sound.csv"
  run stream stream --seconds 1 --json
  expect_status 0 stream
  expect_json stream.out "d['poses'] == 2 and abs(d['position'][0] - 0.5) < 1e-6"
}

cases=("$@")
((${#cases[@]})) || mapfile -t cases < <(declare -F | sed -n 's/^declare -f case_//p')
for name in "${cases[@]}"; do
  declare -F "case_$name" >/dev/null || { echo "unknown case $name" >&2; exit 2; }
  (
    trap stop_emulator EXIT
    enter_case "$name"
    "case_$name"
  )
  echo "ok $name"
done
