#!/usr/bin/env bash
# Boots the guest of make-guest.sh and runs a command in it:
#
#   scripts/vm/run-in-guest.sh [--timeout SECONDS] CACHE TREE COMMAND...
#
# TREE (a directory of the host) is shared writable at its own path, the host's root read-only,
# so COMMAND runs with the host's programs and files in TREE as its working directory, as root,
# with dummy_hcd's USB device controller, gadgetfs on /dev/gadget and a USB host controller that
# sees whatever gadget the command serves. The guest's console goes to standard output; the exit
# status is the command's, 124 when the guest did not end within the time-out (default 1800 s).
#
# QEMU runs with KVM where KVM boots the guest (checked once per cache, and the verdict kept),
# else with TCG: nested KVM on these machines hangs in the kernel's decompressor.
set -euo pipefail

timeout=1800
if [[ ${1:-} == --timeout ]]; then
  timeout=$2
  shift 2
fi
cache=$(cd "${1:?usage: run-in-guest.sh [--timeout S] CACHE TREE COMMAND...}" && pwd)
tree=$(cd "${2:?}" && pwd)
shift 2
(($# > 0)) || { echo "run-in-guest.sh: no command" >&2; exit 2; }

mkdir -p "$tree/vm"
{
  echo "set -e"
  printf '%q ' "$@"
  echo
} >"$tree/vm/command.sh"
rm -f "$tree/vm/status"

# One boot: the accelerator's arguments, the time-out, then the command line's own words.
boot() {
  local seconds=$1
  shift
  timeout --kill-after=10 "$seconds" qemu-system-x86_64 "$@" -smp 2 -m 2048 \
    -nodefaults -no-user-config -display none -no-reboot -serial stdio -monitor none \
    -kernel "$cache/vmlinuz" -initrd "$cache/initrd.gz" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1 sdq.tree=$tree" \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -virtfs "local,path=$tree,mount_tag=tree,security_model=none,multidevs=remap" </dev/null
}

accelerator=(-accel tcg,thread=multi -cpu max)
if [[ -w /dev/kvm ]]; then
  verdict=$cache/kvm.verdict
  if [[ ! -f $verdict ]]; then
    # A guest that only reports back: KVM passes when it does within a bound TCG would meet.
    rm -f "$tree/vm/status"
    printf 'true\n' >"$tree/vm/command.sh.kvm"
    mv "$tree/vm/command.sh" "$tree/vm/command.sh.real"
    mv "$tree/vm/command.sh.kvm" "$tree/vm/command.sh"
    if boot 20 -accel kvm -cpu host >/dev/null 2>&1 && [[ -f $tree/vm/status ]]; then
      echo kvm >"$verdict"
    else
      echo tcg >"$verdict"
    fi
    mv "$tree/vm/command.sh.real" "$tree/vm/command.sh"
    rm -f "$tree/vm/status"
  fi
  if [[ $(cat "$verdict") == kvm ]]; then
    accelerator=(-accel kvm -cpu host)
  fi
fi

started=$SECONDS
status=0
boot "$timeout" "${accelerator[@]}" || status=$?
if ((status == 124 || status == 137)); then
  echo "run-in-guest.sh: the guest did not end within $timeout s" >&2
  exit 124
fi
if [[ ! -f $tree/vm/status ]]; then
  echo "run-in-guest.sh: the guest ended without the command's status (QEMU: $status)" >&2
  exit 1
fi
echo "== guest (${accelerator[1]%%,*}) ran for $((SECONDS - started)) s" >&2
exit "$(cat "$tree/vm/status")"
