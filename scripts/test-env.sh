# Sourced by test.sh: starts the display and buses the tests need, and stops them again.
# Exports DISPLAY for tests that need a window.

test_env_pids=()

start_test_env() {
  if command -v Xvfb >/dev/null && [ -z "${VELMORA_NO_XVFB:-}" ]; then
    local n=99
    while [ -e "/tmp/.X${n}-lock" ]; do n=$((n + 1)); done
    # -noreset: a server resetting as its last client leaves refuses the next one for a moment.
    Xvfb ":${n}" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    test_env_pids+=($!)
    export DISPLAY=":${n}"
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${n}" ] && break; sleep 0.1; done
  fi
  if command -v dbus-daemon >/dev/null; then
    eval "$(dbus-launch --sh-syntax)"
    test_env_pids+=("$DBUS_SESSION_BUS_PID")
    export DBUS_SESSION_BUS_ADDRESS
  fi
  export NO_AT_BRIDGE=1
  # One plug-in registry for every harness the tests start, written by the harness's own scan
  # mode so that it holds the plug-in folders and scanner a harness sets up.
  local harness=build/tests/harness/velmoracast_ipc_harness
  if [ -x "$harness" ] && [ -z "${VELMORA_TEST_GST_REGISTRY:-}" ]; then
    test_env_registry_dir=$(mktemp -d /tmp/velmora-test-gst-XXXXXX)
    if VELMORA_GST_SCAN_ONLY=1 VELMORA_GST_SCAN_ONLY_REGISTRY="$test_env_registry_dir/registry.bin" \
      "$harness" --gst-scan-only >/dev/null 2>&1; then
      export VELMORA_TEST_GST_REGISTRY="$test_env_registry_dir/registry.bin"
    fi
  fi
  # Every back end a test starts advertises itself over mDNS: never through this machine's own
  # avahi-daemon, only through the daemons a test starts in its namespaces.
  export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/velmora-test-system-bus
  # A sound server of this run's own, with a null sink as the default output; its monitor is
  # what loopback capture records. Not the per-user daemon: two runs at once (two clones, or a
  # run beside a benchmark) shared it, and the first to end took it from the other's tests.
  if command -v pulseaudio >/dev/null && [ -z "${VELMORA_NO_PULSE:-}" ]; then
    test_env_pulse_dir=$(mktemp -d /tmp/velmora-test-pulse-XXXXXX)
    PULSE_RUNTIME_PATH="$test_env_pulse_dir/runtime" PULSE_STATE_PATH="$test_env_pulse_dir/state" \
      DBUS_SESSION_BUS_ADDRESS=disabled: pulseaudio -n --daemonize=no --exit-idle-time=-1 \
      --use-pid-file=no \
      -L "module-native-protocol-unix socket=$test_env_pulse_dir/native auth-anonymous=1" \
      -L "module-null-sink sink_name=castsink" -L module-always-sink >/dev/null 2>&1 &
    test_env_pids+=($!)
    test_env_old_pulse=${PULSE_SERVER-unset}
    # Named outright: a test child with a HOME of its own finds no server otherwise.
    export PULSE_SERVER="unix:$test_env_pulse_dir/native"
    for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
    pactl set-default-sink castsink >/dev/null 2>&1 || true
  fi
}

stop_test_env() {
  for pid in "${test_env_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  test_env_pids=()
  if [ -n "${test_env_registry_dir:-}" ]; then
    rm -rf "$test_env_registry_dir"
    unset VELMORA_TEST_GST_REGISTRY
    test_env_registry_dir=
  fi
  if [ -n "${test_env_pulse_dir:-}" ]; then
    if [ "$test_env_old_pulse" = unset ]; then unset PULSE_SERVER; else export PULSE_SERVER="$test_env_old_pulse"; fi
    rm -rf "$test_env_pulse_dir"
    test_env_pulse_dir=
  fi
}
