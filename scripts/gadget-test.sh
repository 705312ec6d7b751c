#!/usr/bin/env bash
# The libusb backend against the Linux kernel's own USB stack: the emulated device served as a
# USB gadget (gadgetfs on dummy_hcd) in a virtual machine made from Debian's packages, the built
# library finding it through usbcore, usbfs and libusb as it finds a headset.
#
#   scripts/gadget-test.sh            every scenario of the gadget and the transport's shared ones
#   scripts/gadget-test.sh --smoke    a few of each kind, for the test command (scripts/test.sh)
#
# Builds the gadget tree (BUILD_ROOT/gadget, configured with -DSDQ_GADGET_TESTS=ON), makes the
# guest (scripts/vm/make-guest.sh, kept in BUILD_ROOT/vm-guest) and runs ctest in it, one test at a
# time: gadgetfs serves one gadget. ctest's output lands in BUILD_ROOT/gadget/ctest-output.txt and
# its JUnit report in BUILD_ROOT/gadget/ctest-report.xml, as the test command's flavours leave them.
#
# Environment: SDQ_BUILD_ROOT (default build/ in the repository), SDQ_TEST_JOBS (build jobs,
# default the number of processors). Installs what is missing with apt-get, as root or through
# sudo: qemu-system-x86, busybox-static, udev and what the build takes.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${SDQ_BUILD_ROOT:-$repo/build}
jobs=${SDQ_TEST_JOBS:-$(nproc)}
tree=$build_root/gadget

smoke=false
case ${1:-} in
  --smoke) smoke=true ;;
  "") ;;
  *) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0" >&2; exit 2 ;;
esac

# What each kind of scenario proves, once: the class asked as Windows asks and the id, framing
# and the write the device does not take, a whole packet, the stream, a stall, the three unplugs
# and a replug, the udev rule granting and refusing.
smoke_tests=(
  'Shapes/GadgetDiscoveryTest\..*/(ByClassBehindAnotherInterface|ByUsbId)$'
  'Versions/ProtocolChoiceTest\..*/Version1$'
  'Protocols/LongestPayloadTest\..*/V1_2$'
  'TransactionTest\.AWriteTheDeviceDoesNotTake'
  'Versions/ShortReadTest\..*/WholePacketV1_1$'
  'GadgetStreamingTest\.'
  'GadgetSeamTest\.'
  'GadgetUnplugTest\.'
  'UnplugTest\.Reads'
  'Devices/GadgetUdevRuleTest\..*/(AnnouncesTheClass|AnnouncesAnotherClass|NamedByItsId)$'
)
selection='^gadget\.'
if $smoke; then
  selection="^gadget\\.($(IFS='|'; echo "${smoke_tests[*]}"))"
fi

# shellcheck source=lib/install-missing.sh
source "$repo/scripts/lib/install-missing.sh"
install_missing "${build_packages[@]}" ninja-build libgtest-dev libgmock-dev qemu-system-x86 \
  busybox-static udev

echo "== gadget: configure and build in $tree"
cmake -S "$repo" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSDQ_GADGET_TESTS=ON \
  >/dev/null
cmake --build "$tree" --parallel "$jobs" --target sdq_gadget_scenario_tests sdq-usb-class
# A selection that names no test any more fails here, rather than shrinking the run unseen.
if $smoke; then
  for pattern in "${smoke_tests[@]}"; do
    ctest --test-dir "$tree" -N -R "^gadget\\.($pattern)" | grep -q '^Total Tests: [1-9]' ||
      { echo "gadget-test.sh: the smoke selection '$pattern' names no test" >&2; exit 1; }
  done
fi
"$repo/scripts/vm/make-guest.sh" "$build_root/vm-guest"

echo "== gadget: test in the virtual machine"
rm -f "$tree/ctest-output.txt" "$tree/ctest-report.xml"
# The whole run's bound: every test's own (180 s) would be far more than a run takes.
"$repo/scripts/vm/run-in-guest.sh" --timeout "$($smoke && echo 900 || echo 3600)" \
  "$build_root/vm-guest" "$tree" \
  ctest -R "$selection" --output-on-failure --output-junit "$tree/ctest-report.xml" |
  tee "$tree/ctest-output.txt"
