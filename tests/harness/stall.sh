# Sourced by the test scripts that stop an emulator: SIGSTOP, then back only once every thread
# of the process has stopped, so that what the test does next meets a device that stands still.
#
#   stall_process PID SECONDS    (calls the script's fail when it has not stopped by then)
stall_process() {
  kill -STOP "$1"
  local deadline=$((SECONDS + $2)) task
  for task in /proc/"$1"/task/*; do
    until [[ $(cut -d' ' -f3 "$task/stat" 2>/dev/null) == [Tt] ]]; do
      ((SECONDS < deadline)) || fail "process $1 did not stop"
      sleep 0.01
    done
  done
}
