# Sourced by tools/test and the benchmark scripts: real sound servers with a
# null sink whose monitor tests record from, bit-exact (tools/sound-server).
#   start_test_sound_server [DIR] [KIND]   one server, pulseaudio (default) or pipewire;
#                                         exports PULSE_SERVER and TEST_SOUND_SERVER_PID
#   stop_test_sound_server
#   start_test_sound_servers              PulseAudio and PipeWire side by side, in fresh
#                                         directories: PULSE_SERVER names PulseAudio,
#                                         QELTONE_PIPEWIRE_SERVER PipeWire
#   stop_test_sound_servers

_sound_server_script=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/sound-server

# Starts one server in the background; sets _started_pid once it serves.
_start_sound_server() {
  local kind=$1 dir=$2 i
  mkdir -p "$dir"
  "$_sound_server_script" "$kind" "$dir" >/dev/null 2>"$dir.err" &
  local pid=$!
  for i in $(seq 400); do
    if [ -f "$dir/pids" ] && PULSE_SERVER=unix:$dir/native pactl info >/dev/null 2>&1; then
      _started_pid=$pid
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.025
  done
  echo "test sound server ($kind) did not start; its logs:" >&2
  cat "$dir.err" "$dir"/*log >&2 2>/dev/null || true
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  return 1
}

start_test_sound_server() {
  local dir=${1:-/tmp/qeltone-pulse-$$} kind=${2:-pulseaudio}
  TEST_SOUND_SERVER_DIR=$dir
  _start_sound_server "$kind" "$dir" || return 1
  TEST_SOUND_SERVER_PID=$_started_pid
  export PULSE_SERVER=unix:$dir/native TEST_SOUND_SERVER_PID TEST_SOUND_SERVER_DIR
}

stop_test_sound_server() {
  [ -n "${TEST_SOUND_SERVER_PID:-}" ] || return 0
  kill "$TEST_SOUND_SERVER_PID" 2>/dev/null || true
  wait "$TEST_SOUND_SERVER_PID" 2>/dev/null || true
  TEST_SOUND_SERVER_PID=
}

start_test_sound_servers() {
  TEST_SOUND_SERVERS_DIR=$(mktemp -d /tmp/qeltone-servers.XXXXXX)
  start_test_sound_server "$TEST_SOUND_SERVERS_DIR/pulseaudio" pulseaudio || return 1
  _start_sound_server pipewire "$TEST_SOUND_SERVERS_DIR/pipewire" || return 1
  TEST_PIPEWIRE_SERVER_PID=$_started_pid
  export QELTONE_PIPEWIRE_SERVER=unix:$TEST_SOUND_SERVERS_DIR/pipewire/native
}

stop_test_sound_servers() {
  stop_test_sound_server
  if [ -n "${TEST_PIPEWIRE_SERVER_PID:-}" ]; then
    kill "$TEST_PIPEWIRE_SERVER_PID" 2>/dev/null || true
    wait "$TEST_PIPEWIRE_SERVER_PID" 2>/dev/null || true
    TEST_PIPEWIRE_SERVER_PID=
  fi
  [ -n "${TEST_SOUND_SERVERS_DIR:-}" ] && rm -rf "$TEST_SOUND_SERVERS_DIR"
  TEST_SOUND_SERVERS_DIR=
}
