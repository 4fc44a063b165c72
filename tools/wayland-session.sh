# Sourced by tools/test-wayland and tools/screenshot: a Wayland compositor
# with an input seat for tests. Weston's X11 backend inside Xvfb, since its
# headless backend has no seat (windows never become active there); X input
# from xdotool on DISPLAY reaches weston's seat. --debug lets
# weston-screenshooter take the output; --idle-time=0 keeps the shell from
# locking the screen after five minutes without input, after which no new
# window would become active.
#   start_wayland_session [DIR]   exports XDG_RUNTIME_DIR, WAYLAND_DISPLAY and
#                                 DISPLAY (the Xvfb that weston draws into)
#   stop_wayland_session

start_wayland_session() {
  local dir=${1:-}
  [ -n "$dir" ] || dir=$(mktemp -d /tmp/qeltone-wayland.XXXXXX)
  mkdir -p "$dir/runtime"
  chmod 0700 "$dir/runtime"
  WAYLAND_SESSION_DIR=$dir
  # Xvfb picks a free display and names it on fd 3 once it listens.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  WAYLAND_SESSION_XVFB_PID=$!
  local i
  for i in $(seq 200); do
    [ -s "$dir/display" ] && break
    sleep 0.05
  done
  if [ ! -s "$dir/display" ]; then
    echo "wayland session: Xvfb did not start; its log:" >&2
    cat "$dir/xvfb.log" >&2 || true
    return 1
  fi
  export DISPLAY=:$(cat "$dir/display")
  export XDG_RUNTIME_DIR=$dir/runtime WAYLAND_DISPLAY=qeltone-test
  # Without the shell's fade on close: while a closed window fades out,
  # weston gives the keyboard to no window at all, and keys typed then (F1
  # just after Esc closed a dialog) reach no program.
  printf '[shell]\nclose-animation=none\n' >"$dir/weston.ini"
  weston --backend=x11-backend.so --use-pixman --width=1000 --height=740 --socket="$WAYLAND_DISPLAY" \
    --config="$dir/weston.ini" --debug --idle-time=0 --log="$dir/weston.log" >/dev/null 2>&1 &
  WAYLAND_SESSION_WESTON_PID=$!
  export WAYLAND_SESSION_DIR WAYLAND_SESSION_XVFB_PID WAYLAND_SESSION_WESTON_PID
  for i in $(seq 400); do
    # Read whole: grep -q would stop early and weston-info die of SIGPIPE,
    # which pipefail counts as not ready.
    grep -q "'wl_output'" <<<"$(weston-info 2>/dev/null)" && return 0
    kill -0 "$WAYLAND_SESSION_WESTON_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "wayland session: weston did not start; its log:" >&2
  cat "$dir/weston.log" >&2 || true
  stop_wayland_session
  return 1
}

stop_wayland_session() {
  local pid
  for pid in "${WAYLAND_SESSION_WESTON_PID:-}" "${WAYLAND_SESSION_XVFB_PID:-}"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  WAYLAND_SESSION_WESTON_PID= WAYLAND_SESSION_XVFB_PID=
  [ -n "${WAYLAND_SESSION_DIR:-}" ] && rm -rf "$WAYLAND_SESSION_DIR"
  WAYLAND_SESSION_DIR=
}
