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
  # A per-user sound server with a null sink as the default output; its monitor is what
  # loopback capture records. As root PulseAudio warns but runs.
  if command -v pulseaudio >/dev/null && [ -z "${VELMORA_NO_PULSE:-}" ]; then
    if ! pulseaudio --check 2>/dev/null; then
      pulseaudio --start --exit-idle-time=-1 >/dev/null 2>&1 && test_env_started_pulse=1
    fi
    test_env_null_sink=$(pactl load-module module-null-sink sink_name=castsink 2>/dev/null || true)
    pactl set-default-sink castsink >/dev/null 2>&1 || true
    # Named outright: a test child with a HOME of its own and no runtime folder would not find
    # the server through the per-user link under ~/.config/pulse.
    local server
    server=$(LC_ALL=C pactl info 2>/dev/null | sed -n 's/^Server String: //p')
    if [ -n "$server" ] && [ -z "${PULSE_SERVER:-}" ]; then
      case "$server" in
        /*) export PULSE_SERVER="unix:${server}" test_env_set_pulse=1 ;;
        *) export PULSE_SERVER="$server" test_env_set_pulse=1 ;;
      esac
    fi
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
  [ -n "${test_env_null_sink:-}" ] && pactl unload-module "$test_env_null_sink" 2>/dev/null || true
  [ -n "${test_env_started_pulse:-}" ] && pulseaudio --kill 2>/dev/null || true
  [ -n "${test_env_set_pulse:-}" ] && unset PULSE_SERVER
  test_env_null_sink=
  test_env_started_pulse=
  test_env_set_pulse=
}
