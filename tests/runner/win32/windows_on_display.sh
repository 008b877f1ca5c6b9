#!/bin/sh
# Runs a Windows test program under Wine on a virtual display, for the tests of the layer's
# windows (tests/CMakeLists.txt):
#
#   windows_on_display.sh XVFB_RUN PROGRAM [ARGUMENTS...]
#
# In a Wine prefix of its own, made on that display: Wine gives a prefix's desktop the
# display that its first program found, and the test run's shared prefix was started without
# one, where no window can be made (1400). No window manager runs there, so Wine draws the
# frames itself ("Managed" off), as it would under one that lets windows be: it then also
# hides a window without waiting for a manager that never answers.
set -u
xvfb_run=$1
shift
prefix=$(mktemp -d "${TMPDIR:-/tmp}/vexil-wine-display.XXXXXX") || exit 2
WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win32
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES WINEARCH
unset WAYLAND_DISPLAY
trap 'rm -rf "$prefix"' EXIT
"$xvfb_run" -a -s "-screen 0 1280x1024x24" sh -c '
  wineboot --init >/dev/null 2>&1
  wineserver -w
  wine reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /d N /f >/dev/null 2>&1
  wineserver -w
  wine "$@"
  status=$?
  # The prefix goes away with the display: its server and desktop first.
  wineserver -k >/dev/null 2>&1
  exit $status' sh "$@"
