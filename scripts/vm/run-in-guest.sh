#!/usr/bin/env bash
# Boots the guest of make-guest.sh and runs a command in it:
#
#   scripts/vm/run-in-guest.sh [--timeout SECONDS] CACHE TREE COMMAND...
#
# TREE (a directory of the host) is shared writable at its own path and the host's root
# read-only, so COMMAND runs with the host's programs, as root, in TREE, on a machine with
# dummy_hcd's USB device controller, gadgetfs on /dev/gadget and the USB host controller wired to
# it. The guest's console goes to standard output; the exit status is the command's, 124 when the
# guest did not end within the time-out (default 1800 s).
#
# QEMU runs with KVM where KVM boots the guest (tried once per cache, the verdict kept in
# CACHE/accelerator), else with TCG: nested KVM on these machines hangs in the kernel's
# decompressor.
set -euo pipefail

timeout=1800
if [[ ${1:-} == --timeout ]]; then
  timeout=$2
  shift 2
fi
usage="usage: run-in-guest.sh [--timeout SECONDS] CACHE TREE COMMAND..."
cache=$(cd "${1:?$usage}" && pwd)
tree=$(cd "${2:?$usage}" && pwd)
shift 2
(($# > 0)) || { echo "$usage" >&2; exit 2; }

mkdir -p "$tree/vm"
{
  echo "set -e"
  printf '%q ' "$@"
  echo
} >"$tree/vm/command.sh"

# One boot: its time-out, words for the kernel's command line, then the accelerator's arguments.
boot() {
  local seconds=$1 words=$2
  shift 2
  rm -f "$tree/vm/status"
  timeout --kill-after=10 "$seconds" qemu-system-x86_64 "$@" -smp 2 -m 2048 \
    -nodefaults -no-user-config -display none -no-reboot -serial stdio -monitor none \
    -kernel "$cache/vmlinuz" -initrd "$cache/initrd.gz" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1 sdq.tree=$tree $words" \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -virtfs "local,path=$tree,mount_tag=tree,security_model=none,multidevs=remap" </dev/null
}

tcg=(-accel tcg,thread=multi -cpu max)
kvm=(-accel kvm -cpu host)
verdict=$cache/accelerator
if [[ ! -f $verdict ]]; then
  # KVM, where it works, boots in a fraction of what TCG takes (about 3 s here).
  if [[ -w /dev/kvm ]] && boot 10 sdq.probe "${kvm[@]}" >/dev/null 2>&1 && [[ -f $tree/vm/status ]]
  then
    echo kvm >"$verdict"
  else
    echo tcg >"$verdict"
  fi
fi
accelerator=("${tcg[@]}")
[[ $(cat "$verdict") != kvm ]] || accelerator=("${kvm[@]}")

started=$SECONDS
status=0
boot "$timeout" "" "${accelerator[@]}" || status=$?
if ((status == 124 || status == 137)); then
  echo "run-in-guest.sh: the guest did not end within $timeout s" >&2
  exit 124
fi
if [[ ! -f $tree/vm/status ]]; then
  echo "run-in-guest.sh: the guest ended without the command's status (QEMU: $status)" >&2
  exit 1
fi
echo "== the guest ($(cat "$verdict")) ran for $((SECONDS - started)) s" >&2
exit "$(cat "$tree/vm/status")"
