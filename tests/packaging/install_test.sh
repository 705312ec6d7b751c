#!/usr/bin/env bash
# The library as a host developer gets it: `cmake --install` into a prefix of
# its own, then each example built against that prefix, with CMake
# (find_package) and with pkg-config. On Linux each example then runs against
# the installed sdq-emulator; a Windows tree cross-builds them only, and links
# a host as the Microsoft toolchain does, against the import library for it.
#
#   install_test.sh --build DIR --version X.Y.Z [--tool NAME...]
#                   [--toolchain FILE --cc CC --cxx CXX --objdump OBJDUMP
#                    --wine-run SCRIPT --wine-prefix DIR] CASE...
#
# --tool names each program the build installs. The Windows tree's cases of
# the Microsoft toolchain use llvm-readobj, lld-link and clang from the path.
# Each case installs into its own temporary prefix, so cases run in parallel.
set -euo pipefail

examples=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../../examples")
build=""
version=""
toolchain=""
cross_cc=""
cross_cxx=""
objdump=""
wine_run=""
wine_prefix=""
tools=()
cases=()
while (($# > 0)); do
  case $1 in
    --build) build=$(realpath "$2"); shift ;;
    --version) version=$2; shift ;;
    --tool) tools+=("$2"); shift ;;
    --wine-run) wine_run=$2; shift ;;
    --wine-prefix) wine_prefix=$2; shift ;;
    --toolchain) toolchain=$2; shift ;;
    --cc) cross_cc=$2; shift ;;
    --cxx) cross_cxx=$2; shift ;;
    --objdump) objdump=$2; shift ;;
    *) cases+=("$1") ;;
  esac
  shift
done
[[ -n "$build" && -n "$version" ]] || { echo "usage: see the head of $0" >&2; exit 2; }
windows=false
[[ -z "$toolchain" ]] || windows=true

readonly kReadySeconds=30
readonly kRunSeconds=120

work=$(mktemp -d "${TMPDIR:-/tmp}/sdq-install-test.XXXXXX")
emulator_pid=""
cleanup() {
  if [[ -n "$emulator_pid" ]]; then
    kill "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL [$current_case]: $*" >&2
  exit 1
}

expect_file() {
  [[ -f "$prefix/$1" ]] || fail "the install has no $1: $(cd "$prefix" && find . -type f | sort)"
}

install_library() {
  prefix="$work/$current_case/prefix"
  cmake --install "$build" --prefix "$prefix" >"$work/$current_case/install.log" ||
    fail "cmake --install failed: $(cat "$work/$current_case/install.log")"
}

# Warnings are errors for the examples too: a host builds them as they are.
readonly kStrictC="-Wall -Wextra -pedantic -Werror"

# build_with_cmake EXAMPLE: configures and builds examples/EXAMPLE against the prefix.
build_with_cmake() {
  local source="$examples/$1" tree="$work/$current_case/$1-cmake"
  local -a arguments=(-S "$source" -B "$tree" -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_C_FLAGS="$kStrictC" -DCMAKE_CXX_FLAGS="$kStrictC")
  if $windows; then
    # The toolchain confines find_package to the target's root, so the package is named directly.
    arguments+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain"
      -DSensorDataQuillmere_DIR="$prefix/lib/cmake/SensorDataQuillmere")
  else
    arguments+=(-DCMAKE_PREFIX_PATH="$prefix")
  fi
  cmake "${arguments[@]}" >"$tree.log" 2>&1 && cmake --build "$tree" >>"$tree.log" 2>&1 ||
    fail "CMake build of $1 failed: $(cat "$tree.log")"
  program="$tree/sdq_$1"
}

# build_with_pkg_config EXAMPLE: builds examples/EXAMPLE with its Makefile.
build_with_pkg_config() {
  local tree="$work/$current_case/$1-make"
  cp -r "$examples/$1" "$tree"
  local -a arguments=(-C "$tree" CFLAGS="-O2 $kStrictC" CXXFLAGS="-O2 $kStrictC")
  if $windows; then
    arguments+=(CC="$cross_cc" CXX="$cross_cxx" EXE=.exe)
  fi
  PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" make "${arguments[@]}" >"$tree.log" 2>&1 || fail "make of $1 failed: $(cat "$tree.log")"
  program="$tree/sdq_$1"
}

start_emulator() {
  devices="$work/$current_case/devices"
  "$prefix/bin/sdq-emulator" --protocol "$1" --dir "$devices" --duration 600 \
    >"$work/$current_case/emulator.out" 2>&1 &
  emulator_pid=$!
  local deadline=$((SECONDS + kReadySeconds))
  until [[ -s "$work/$current_case/emulator.out" ]]; do
    kill -0 "$emulator_pid" 2>/dev/null ||
      fail "emulator exited: $(cat "$work/$current_case/emulator.out")"
    ((SECONDS < deadline)) || fail "emulator not serving within ${kReadySeconds}s"
    sleep 0.1
  done
}

# blob_bytes BLOB PROTOCOL: the byte count of a blob as the installed sdq reads it.
blob_bytes() {
  SDQ_DEVICE_DIR="$devices" "$prefix/bin/sdq" --protocol "$2" config "--$1" \
    -o "$work/$current_case/$1.bin" >/dev/null 2>&1 || fail "sdq config --$1 failed"
  stat -c %s "$work/$current_case/$1.bin"
}

expect_line() {
  grep -qxF -- "$2" "$1" || fail "no line '$2' in $1: $(cat "$1")"
}

# verify EXAMPLE PROTOCOL: the built program, on Windows by its imports, on Linux by a run.
verify() {
  if $windows; then
    local exe="$program.exe"
    [[ -f "$exe" ]] || fail "no $exe"
    # grep reads all of it: under pipefail an early exit would fail the pipe.
    "$objdump" -p "$exe" | grep -x $'\tDLL Name: SensorDataQuillmere.dll' >/dev/null ||
      fail "$exe does not import SensorDataQuillmere.dll"
    return
  fi
  start_emulator "$2"
  local sdk calibration output="$work/$current_case/run.out"
  sdk=$(blob_bytes sdk "$2")
  calibration=$(blob_bytes calibration "$2")
  local status=0
  (cd "$work/$current_case" && SDQ_DEVICE_DIR="$devices" LD_LIBRARY_PATH="$prefix/lib" \
    timeout "$kRunSeconds" "$program" "$2" 2 >"$output" 2>&1) || status=$?
  ((status == 0)) || fail "$1 exited with $status: $(cat "$output")"
  expect_line "$output" "opened the device (protocol $2)"
  expect_line "$output" "tracking mode: positional (2), supported mask 7"
  expect_line "$output" "SDK configuration: $sdk bytes"
  expect_line "$output" "tracking-camera calibration: $calibration bytes"
  grep -qE '^poses: [1-9][0-9]*, IMU samples: [1-9][0-9]*, error notifications: 0$' "$output" ||
    fail "no poses, IMU samples or clean stream: $(cat "$output")"
  expect_line "$output" "closed"
  # The library's log lies beside the program that loaded it.
  [[ -s "$(dirname "$program")/log_SensorData.txt" ]] || fail "no log beside $program"
}

# What a host's build system finds: the package with its version, pkg-config's entry, and the
# library itself with nothing exported but the twelve functions.
case_layout() {
  install_library
  expect_file include/sensordata_quillmere.h
  expect_file lib/cmake/SensorDataQuillmere/SensorDataQuillmereConfig.cmake
  expect_file lib/cmake/SensorDataQuillmere/SensorDataQuillmereConfigVersion.cmake
  expect_file lib/pkgconfig/sensordata-quillmere.pc
  [[ "$(PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" pkg-config --modversion \
    sensordata-quillmere)" == "$version" ]] || fail "pkg-config reports another version"

  local major=${version%%.*}
  local probe="$work/$current_case/probe"
  mkdir -p "$probe"
  cat >"$probe/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.16)
project(probe NONE)
# Where the install put it, also past a cross toolchain's confinement to its root.
set(where CONFIG PATHS "$prefix/lib/cmake/SensorDataQuillmere" NO_DEFAULT_PATH
  NO_CMAKE_FIND_ROOT_PATH)
find_package(SensorDataQuillmere $((major + 1)) QUIET \${where})
if(SensorDataQuillmere_FOUND)
  message(FATAL_ERROR "a later major version was accepted")
endif()
find_package(SensorDataQuillmere $major REQUIRED \${where})
if(NOT SensorDataQuillmere_VERSION STREQUAL "$version" OR
   NOT TARGET SensorDataQuillmere::SensorDataQuillmere)
  message(FATAL_ERROR "found \${SensorDataQuillmere_VERSION} without the target")
endif()
EOF
  local -a probe_arguments=(-S "$probe" -B "$probe/build")
  ! $windows || probe_arguments+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
  cmake "${probe_arguments[@]}" >"$probe.log" 2>&1 || fail "find_package: $(cat "$probe.log")"

  if $windows; then
    expect_file bin/SensorDataQuillmere.dll
    expect_file bin/SensorDataQuillmere.dll.debug
    expect_file lib/libSensorDataQuillmere.dll.a
    expect_file lib/SensorDataQuillmere.lib
    python3 "$(dirname "${BASH_SOURCE[0]}")/dll_image_check.py" --objdump "$objdump" \
      --version "$version" "$prefix/bin/SensorDataQuillmere.dll" || fail "the DLL's image"
    expect_emulator_kit
    expect_tools .exe
    return
  fi
  expect_file "lib/libSensorDataQuillmere.so.$version"
  [[ "$(readlink "$prefix/lib/libSensorDataQuillmere.so")" == "libSensorDataQuillmere.so.$major" ]] ||
    fail "the development link does not name the SONAME"
  readelf -d "$prefix/lib/libSensorDataQuillmere.so.$version" |
    grep -F "Library soname: [libSensorDataQuillmere.so.$major]" >/dev/null || fail "no SONAME with the major"
  local exports expected
  exports=$(nm -D --defined-only "$prefix/lib/libSensorDataQuillmere.so.$version" |
    awk '{ print $2 " " $3 }' | sort)
  expected=$(printf 'T %s\n' get_sdk_config get_tracking_camera_calibration get_tracking_mode \
    get_vr_mode initial register_imu_callback register_pose_callback release set_prediction \
    set_tracking_mode start stop | sort)
  [[ "$exports" == "$expected" ]] || fail "dynamic symbols beyond the twelve exports: $exports"
  expect_tools ""
}

# expect_tools SUFFIX: each tool of the build is installed in bin/ and runs from there; on
# Windows under Wine, with Wine's own WinUSB and configuration manager, as a program installed
# on Windows gets the system's.
expect_tools() {
  ((${#tools[@]} > 0)) || fail "no tools named to look for"
  local tool reported
  for tool in "${tools[@]}"; do
    expect_file "bin/$tool$1"
    if $windows; then
      reported=$(WINEDLLOVERRIDES="winusb,cfgmgr32=b" \
        "$wine_run" "$wine_prefix" "$prefix/bin/$tool.exe" --version </dev/null | tr -d '\r')
    else
      reported=$("$prefix/bin/$tool" --version)
    fi
    [[ "$reported" == "$tool $version" ]] || fail "$tool --version says: $reported"
  done
}

# The emulator kit for Windows hosts: its two DLLs in a directory of their own, each with the
# library's functions and the other functions of the system DLL of its name. Beside the
# installed programs, or as import libraries a host links with, they would stand in for the
# system's own.
expect_emulator_kit() {
  local name misplaced
  for name in winusb cfgmgr32; do
    expect_file "bin/emulator-kit/$name.dll"
  done
  "$objdump" -p "$prefix/bin/emulator-kit/winusb.dll" |
    grep -cE $'^\t\\[ *[0-9]+\\] (WinUsb_Initialize|WinUsb_QueryDeviceInformation)$' |
    grep -qx 2 || fail "the kit's winusb.dll lacks WinUSB's functions"
  "$objdump" -p "$prefix/bin/emulator-kit/cfgmgr32.dll" |
    grep -cE $'^\t\\[ *[0-9]+\\] (CM_Get_Device_Interface_ListW|CM_Locate_DevNodeW)$' |
    grep -qx 2 || fail "the kit's cfgmgr32.dll lacks the configuration manager's functions"
  misplaced=$(cd "$prefix" && find . -iname '*winusb*' -o -iname '*cfgmgr32*' |
    grep -vE '^\./bin/emulator-kit/(winusb|cfgmgr32)\.dll$' || true)
  [[ -z "$misplaced" ]] || fail "the kit also lies where hosts find it: $misplaced"
}

# A Visual C++ host: the use of every export compiled as the Microsoft toolchain compiles (clang
# as cl) and linked as it links (lld-link, for x64, no mingw library at all) against
# lib/SensorDataQuillmere.lib. The import library is in that toolchain's own format, one member
# per export of the installed DLL, and the host imports exactly those from the DLL by its name.
case_windows_msvc_host() {
  install_library
  local tool
  for tool in llvm-readobj lld-link clang; do
    command -v "$tool" >/dev/null || fail "no $tool (Debian's llvm, lld and clang)"
  done
  local library="$prefix/lib/SensorDataQuillmere.lib" tree="$work/$current_case/msvc"
  expect_file lib/SensorDataQuillmere.lib
  mkdir -p "$tree"

  local exports members expected
  exports=$("$objdump" -p "$prefix/bin/SensorDataQuillmere.dll" |
    sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^\t\[ *[0-9]*\] //p' | sort)
  [[ $(wc -l <<<"$exports") == 12 ]] || fail "the installed DLL exports: $exports"
  # Each member: its DLL, its kind and its symbols.
  members=$(llvm-readobj "$library" | awk '
    /^File: / { file = $2; symbols = "" }
    /^Format: / { import = ($2 == "COFF-import-file") }
    /^Type: / { type = $2 }
    /^Symbol: / { symbols = symbols " " $2 }
    /^$/ { if (import) print file, type symbols; import = 0 }
    END { if (import) print file, type symbols }' | sort)
  expected=$(while read -r name; do
    echo "SensorDataQuillmere.dll code __imp_$name $name"
  done <<<"$exports")
  [[ "$members" == "$expected" ]] || fail "the import library's members: $members"
  llvm-readobj --file-headers "$library" | grep 'Machine:' | sort -u |
    grep -qx '  Machine: IMAGE_FILE_MACHINE_AMD64 (0x8664)' || fail "the import library is not for x64"

  local source
  for source in header_compiles msvc_entry; do
    # After --, a path that begins with / is a file, not an option.
    clang --driver-mode=cl /nologo /c /O2 /Zl /GS- /W4 /WX /I"$prefix/include" \
      /Fo"$tree/$source.obj" -- "$(dirname "${BASH_SOURCE[0]}")/$source.c" >"$tree/compile.log" 2>&1 ||
      fail "cl-style compile of $source.c: $(cat "$tree/compile.log")"
  done
  lld-link /nologo /machine:x64 /subsystem:console /nodefaultlib /entry:HostEntry \
    /out:"$tree/host.exe" "$tree/header_compiles.obj" "$tree/msvc_entry.obj" "$library" \
    >"$tree/link.log" 2>&1 || fail "lld-link against SensorDataQuillmere.lib: $(cat "$tree/link.log")"
  llvm-readobj --file-headers "$tree/host.exe" |
    grep -F 'Machine: IMAGE_FILE_MACHINE_AMD64' >/dev/null || fail "the host is not for x64"
  local imports
  imports=$(llvm-readobj --coff-imports "$tree/host.exe" |
    awk '/^  Name: / { dll = $2 } /^  Symbol: / { print dll, $2 }' | sort)
  [[ "$imports" == "$(sed 's/^/SensorDataQuillmere.dll /' <<<"$exports")" ]] ||
    fail "the host imports: $imports"
}

case_c_host_cmake() {
  install_library
  build_with_cmake c_host
  verify c_host 1.2
}

case_c_host_pkg_config() {
  install_library
  build_with_pkg_config c_host
  verify c_host 1.0
}

case_cpp_host_cmake() {
  install_library
  build_with_cmake cpp_host
  verify cpp_host 1.1
}

case_cpp_host_pkg_config() {
  install_library
  build_with_pkg_config cpp_host
  verify cpp_host 1.2
}

((${#cases[@]})) || mapfile -t cases < <(declare -F | sed -n 's/^declare -f case_//p')
for name in "${cases[@]}"; do
  declare -F "case_$name" >/dev/null || { echo "unknown case $name" >&2; exit 2; }
  current_case=$name
  mkdir -p "$work/$name"
  "case_$name"
  echo "ok $name"
done
