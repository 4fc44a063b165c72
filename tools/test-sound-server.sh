# Sourced by tools/test and the benchmark scripts: a real PulseAudio server
# with a null sink whose monitor tests record from, bit-exact (norewinds,
# volumes at 100 % thanks to -n).
#   start_test_sound_server [DIR]   exports PULSE_SERVER and TEST_SOUND_SERVER_PID
#   stop_test_sound_server

start_test_sound_server() {
  local dir=${1:-/tmp/qeltone-pulse-$$}
  mkdir -p "$dir"
  TEST_SOUND_SERVER_DIR=$dir
  env -u DISPLAY PULSE_RUNTIME_PATH="$dir" pulseaudio -n --daemonize=no --use-pid-file=no \
    --exit-idle-time=-1 --realtime=no --high-priority=no --log-target=file:"$dir/log" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
    -L "module-null-sink sink_name=test_sink format=s16le rate=44100 channels=1 channel_map=mono norewinds=1 sink_properties=device.description=Test-Sink" \
    >/dev/null 2>&1 &
  TEST_SOUND_SERVER_PID=$!
  export PULSE_SERVER=unix:$dir/native TEST_SOUND_SERVER_PID TEST_SOUND_SERVER_DIR
  local i
  for i in $(seq 200); do
    pactl info >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "test sound server did not start; its log:" >&2
  cat "$dir/log" >&2 || true
  return 1
}

stop_test_sound_server() {
  [ -n "${TEST_SOUND_SERVER_PID:-}" ] || return 0
  kill "$TEST_SOUND_SERVER_PID" 2>/dev/null || true
  wait "$TEST_SOUND_SERVER_PID" 2>/dev/null || true
  TEST_SOUND_SERVER_PID=
}
