#!/usr/bin/env bash
# A private network namespace with fake Android televisions in it, for browser tests that run
# the harness (and adb, which it starts) inside the namespace.
#
#   tv_world.sh start DIR [FAKE OPTIONS...]   makes the namespace, starts one fake television
#                                             (see fake_android_tv.py for its options) and
#                                             writes DIR/world.env: NETNS=<name>, TV=<ip:port>,
#                                             TV_ROOT, TV_RECORD (the fake's files and record)
#   tv_world.sh add DIR NAME [FAKE OPTIONS...] one more fake in the same namespace: DIR/NAME.env
#   tv_world.sh stop DIR                      `adb kill-server` with HOME=DIR/home, kills what
#                                             `ip netns pids` lists, deletes the namespace
#
# Run the harness as `ip netns exec $NETNS env HOME=$DIR/home velmoracast_ipc_harness
# --data-dir $DIR/home ...` and the browser the same way, so that both share the namespace's
# loopback; adb's port 5037 and its emulator probes stay inside.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
command="$1"
dir="$2"
shift 2

start_fake() {  # name, fake options...
  local name="$1"
  shift
  local root="$dir/$name-root" record="$dir/$name-record.jsonl" out="$dir/$name.out"
  mkdir -p "$root"
  ip netns exec "$NETNS" python3 "$here/fake_android_tv.py" --root "$root" --record "$record" \
    "$@" >"$out" 2>"$dir/$name.err" </dev/null &
  for _ in $(seq 100); do
    if grep -q '^ready ' "$out" 2>/dev/null; then
      break
    fi
    sleep 0.05
  done
  local target
  target="$(sed -n 's/^ready //p' "$out")"
  [ -n "$target" ] || { echo "fake television did not start" >&2; exit 1; }
  printf 'TV=%s\nTV_ROOT=%s\nTV_RECORD=%s\n' "$target" "$root" "$record"
}

case "$command" in
start)
  mkdir -p "$dir/home"
  NETNS="velmora-tvw-$$-$RANDOM"
  ip netns add "$NETNS"
  ip -n "$NETNS" link set lo up
  { echo "NETNS=$NETNS"; start_fake tv "$@"; } >"$dir/world.env"
  cat "$dir/world.env"
  ;;
add)
  NETNS="$(sed -n 's/^NETNS=//p' "$dir/world.env")"
  name="$1"
  shift
  start_fake "$name" "$@" >"$dir/$name.env"
  cat "$dir/$name.env"
  ;;
stop)
  NETNS="$(sed -n 's/^NETNS=//p' "$dir/world.env")"
  ip netns exec "$NETNS" env HOME="$dir/home" adb kill-server >/dev/null 2>&1 || true
  for pid in $(ip netns pids "$NETNS"); do
    kill -9 "$pid" 2>/dev/null || true
  done
  ip netns delete "$NETNS"
  ;;
*)
  echo "usage: tv_world.sh start|add|stop DIR ..." >&2
  exit 2
  ;;
esac
