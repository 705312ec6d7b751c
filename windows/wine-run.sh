#!/bin/sh
# Runs a program of the Windows build under Wine the way its tests need it:
# in the build's own Wine prefix, made on first use, with the winusb.dll and
# cfgmgr32.dll test doubles loaded instead of Wine's own.
#   wine-run.sh PREFIX PROGRAM [ARGUMENT...]
# A WINEPREFIX set by the caller wins over PREFIX, and a WINEDLLOVERRIDES
# over the doubles' overrides.
set -eu
prefix=$1
shift
export WINEPREFIX="${WINEPREFIX:-$prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
mkdir -p "$WINEPREFIX"

# Wine's server and the prefix's own programs (services.exe and the like)
# keep the output of whoever started them open for as long as they live, and
# a test whose output stays open never ends. So they are started here, apart
# from any output, one caller at a time: the prefix once, the server (which
# stays a minute after its last program) whenever none is running. A server
# already running, such as the persistent one a CI job starts, is used.
# What they start must not inherit the lock, or they would hold it.
(
  flock 9
  if [ ! -f "$WINEPREFIX/.sdq-ready" ]; then
    wineboot -i </dev/null >/dev/null 2>&1 9>&-
    touch "$WINEPREFIX/.sdq-ready"
  fi
  if wineserver -p60 </dev/null >/dev/null 2>&1 9>&-; then
    wineboot </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>"$WINEPREFIX/.sdq-lock"

# Native only, unless the caller says otherwise: a double that is not found
# fails the load instead of quietly leaving Wine's stub in its place. The
# emulator kit's tests let Wine's own DLLs load as well (n,b), as the kit's
# users do, for the functions the kit hands on to them.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winusb,cfgmgr32=n}"
exec wine "$@"
