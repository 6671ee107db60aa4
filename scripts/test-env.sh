# Sourced by test.sh: starts the display and buses the tests need, and stops them again.
# Exports DISPLAY for tests that need a window.

test_env_pids=()

start_test_env() {
  if command -v Xvfb >/dev/null && [ -z "${VELMORA_NO_XVFB:-}" ]; then
    local n=99
    while [ -e "/tmp/.X${n}-lock" ]; do n=$((n + 1)); done
    Xvfb ":${n}" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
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
}

stop_test_env() {
  for pid in "${test_env_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  test_env_pids=()
}
