#!/usr/bin/env bash
# End-to-end checks of the sdq tool against sdq-emulator.
#
#   cli_test.sh SDQ EMULATOR [CASE...]    (no CASE: every case)
#
# Each case runs a copy of sdq in a directory of its own, so the library's
# log and raw recordings (written beside the executable) and the emulator's
# device directory belong to that case alone and cases may run in parallel.
set -euo pipefail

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

# A fresh directory with its own sdq; the device directory starts empty.
enter_case() {
  current_case=$1
  case_dir="$work/$1"
  mkdir -p -m 700 "$case_dir/devices"
  cp "$sdq_built" "$case_dir/sdq"
  export SDQ_DEVICE_DIR="$case_dir/devices"
  unset ZORVIK_6DOF_DEBUG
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
    long=$(W="$work" awk '{ gsub(ENVIRON["W"], "W") } length > 80' "$file")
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
      'device': '$SDQ_DEVICE_DIR/device0', 'protocol': '$protocol', 'vr_mode': 0,
      'vr_mode_on': False, 'tracking_mode': 'positional', 'tracking_mode_value': 2,
      'supported_modes': ['rotational', 'positional', 'rotational_mag'], 'supported_mask': 7}"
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
  mkdir files
  SDQ_EXE_DIR="$case_dir/files" run moved status
  expect_status 4 moved
  [[ -s files/log_SensorData.txt ]] || fail "no log in SDQ_EXE_DIR"

  # As the hint says, a new emulator takes the name over.
  start_emulator 1.2
  run after status
  expect_status 0 after
}

# A stopped emulator accepts the connection but never answers it.
case_not_answering() {
  start_emulator 1.2
  kill -STOP "$emulator_pid"
  run silent status --json
  kill -CONT "$emulator_pid"
  expect_status 5 silent
  expect_line silent.err "sdq: the tracking device does not answer"
  expect_json silent.out "d['reason'] == 'not_answering'"
}

# A 1.0 device does not understand 1.2 frames: the first command goes unanswered.
case_wrong_protocol() {
  start_emulator 1.0
  run wrong --protocol 1.2 status --json
  expect_status 6 wrong
  expect_line wrong.err "sdq: no answer to the VR mode query within 12 s"
  expect_line wrong.err "  the protocol version may be wrong: this was --protocol 1.2;"
  expect_line wrong.err "  the versions are 1.0, 1.1 and 1.2"
  expect_json wrong.out "d == {'error': 'no answer to the VR mode query within 12 s',
    'reason': 'no_reply'}"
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
  run text stream --seconds 2
  expect_status 0 text
  expect_text text.out "VR mode started (protocol 1.2)"
  grep -qE '^streamed [0-9.]+ s: [1-9][0-9]* poses \([0-9.]+/s\), [1-9][0-9]* IMU samples' \
    text.out || fail "no summary with poses and IMU samples: $(cat text.out)"
  expect_line text.out "VR mode stopped"
  vr_mode_should_be_off
  ! compgen -G "$case_dir/rawdata_*.csv" >/dev/null || fail "stream recorded raw poses"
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
  [[ "$(dirname "$csv")" == "$case_dir" ]] || fail "recording $csv is not beside sdq"
  [[ "$(basename "$csv")" =~ ^rawdata_[0-9]{4}-[0-9]{6}\.[0-9]{3}\.csv$ ]] ||
    fail "unexpected recording name $csv"
  expect_json record.out "d['csv_lines'] == $(wc -l <"$csv")"
  # Seconds, three position values and four orientation values per pose.
  local malformed
  malformed=$(grep -vE '^-?[0-9]+\.[0-9]{6}(,-?[0-9]+\.[0-9]{6}){7}$' "$csv" | head -1 || true)
  [[ -z "$malformed" ]] || fail "malformed line in $csv: $malformed"
  vr_mode_should_be_off
}

# The library's own standard-output texts never reach sdq's: here its log cannot be written,
# so it prints "failed to create log file" for every line it would log.
case_library_output_stays_off_stdout() {
  start_emulator 1.2
  mkdir log_SensorData.txt
  touch log_SensorData.txt/keep  # a directory the library cannot delete at load
  run json status --json
  expect_status 0 json
  expect_json json.out "d['tracking_mode'] == 'positional'"
  [[ "$(grep -c 'cannot write its log' json.err)" == 1 ]] ||
    fail "the unwritable log is not told once: $(cat json.err)"
  expect_line json.err "sdq: the library cannot write its log (Is a directory):"
  expect_line json.err "  $case_dir/log_SensorData.txt"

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
  [[ ! -e log_SensorData.txt ]] || fail "--no-log wrote a log"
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

case_help_fits_80_columns() {
  local command
  for command in "" status stream record config; do
    run help $command --help
    expect_status 0 help
    expect_fits_80 help.out
  done
  run_emulator emulator-help --help
  expect_status 0 emulator-help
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
