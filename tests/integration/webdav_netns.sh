#!/usr/bin/env bash
# Runs one command inside a network namespace of its own, with a system bus and avahi-daemon that
# serve only that namespace, so WebDAV servers and their mDNS records never reach a real network.
#
#   webdav_netns.sh [--hostname NAME] [--] COMMAND [ARGS...]
#
# The namespace has lo up and one veth end "vwd0" at 10.77.0.1/24 carrying the default route (the
# other end, 10.77.0.2, sits in a second namespace so the link has a carrier). /run/dbus and
# /run/avahi-daemon are private mounts there; the bus listens on the usual system socket, so
# avahi-browse and the Avahi client library find it without settings. With --hostname the
# command also gets a UTS namespace carrying that name (blanks allowed: sethostname, not the
# hostname tool). The command sees VELMORA_NETNS, VELMORA_LOCAL_IP and VELMORA_AVAHI_HOST.
# Exits with the command's status, or 77 when the machine refuses namespaces. Teardown stops
# the daemons by their process ids and deletes both namespaces.
set -euo pipefail

readonly local_ip=10.77.0.1
readonly peer_ip=10.77.0.2
readonly link=vwd0

inner() {
  local host_name=$1 avahi_host=$2 dir=$3
  shift 3
  mkdir -p /run/dbus /run/avahi-daemon
  mount -t tmpfs velmora-dbus /run/dbus
  mount -t tmpfs velmora-avahi /run/avahi-daemon
  # The test environment points the system bus elsewhere; here it is the private one.
  export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket
  if [[ -n $host_name ]]; then
    printf '%s' "$host_name" >/proc/sys/kernel/hostname
  fi
  cat >"$dir/bus.conf" <<'EOF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
  cat >"$dir/avahi.conf" <<EOF
[server]
host-name=$avahi_host
use-ipv4=yes
use-ipv6=no
allow-interfaces=$link
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
EOF
  # Globals: the EXIT trap runs after this function's locals are gone.
  bus_pid=''
  avahi_pid=''
  stop_daemons() {
    # avahi first: it leaves the bus it is on.
    for pid in $avahi_pid $bus_pid; do
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    done
  }
  trap stop_daemons EXIT
  dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile >/dev/null 2>&1 &
  bus_pid=$!
  await() {
    local i
    for ((i = 0; i < 400; i++)); do
      if "$@" >/dev/null 2>&1; then
        return 0
      fi
      sleep 0.05
    done
    return 1
  }
  if ! await test -S /run/dbus/system_bus_socket; then
    echo "webdav_netns: the system bus did not start" >&2
    return 1
  fi
  avahi-daemon -f "$dir/avahi.conf" --no-drop-root --no-chroot --no-rlimits >"$dir/avahi.log" 2>&1 &
  avahi_pid=$!
  # Running (state 2) means the host name is established and records can be published.
  avahi_running() {
    dbus-send --system --print-reply --dest=org.freedesktop.Avahi / \
      org.freedesktop.Avahi.Server.GetState | grep -q 'int32 2'
  }
  if ! await avahi_running; then
    echo "webdav_netns: avahi-daemon did not start" >&2
    cat "$dir/avahi.log" >&2 || true
    return 1
  fi
  local status=0
  VELMORA_LOCAL_IP=$local_ip VELMORA_AVAHI_HOST=$avahi_host "$@" || status=$?
  return "$status"
}

if [[ ${1:-} == --inner ]]; then
  shift
  inner "$@"
  exit $?
fi

host_name=''
if [[ ${1:-} == --hostname ]]; then
  host_name=$2
  shift 2
fi
if [[ ${1:-} == -- ]]; then
  shift
fi
if [[ $# -eq 0 ]]; then
  echo "usage: $0 [--hostname NAME] [--] COMMAND [ARGS...]" >&2
  exit 2
fi

ns=velmora-wd-$$
peer=velmora-wdp-$$
dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora_webdav_netns.XXXXXX")

teardown() {
  ip netns del "$ns" 2>/dev/null || true
  ip netns del "$peer" 2>/dev/null || true
  rm -rf "$dir"
}
trap teardown EXIT

if ! ip netns add "$ns" 2>/dev/null; then
  echo "webdav_netns: network namespaces are not permitted here" >&2
  exit 77
fi
ip netns add "$peer"
ip -n "$ns" link set lo up
ip -n "$peer" link set lo up
ip -n "$ns" link add "$link" type veth peer name vwd1 netns "$peer"
ip -n "$ns" addr add "$local_ip/24" dev "$link"
ip -n "$peer" addr add "$peer_ip/24" dev vwd1
ip -n "$ns" link set "$link" up
ip -n "$peer" link set vwd1 up
ip -n "$ns" route add default via "$peer_ip" dev "$link"
# A veth end's carrier comes a little after "up"; avahi ignores a link that does not run yet.
for ((i = 0; i < 200; i++)); do
  if ip -n "$ns" link show "$link" | grep -q 'LOWER_UP'; then
    break
  fi
  sleep 0.05
done

uts=()
if [[ -n $host_name ]]; then
  uts=(--uts)
fi
status=0
VELMORA_NETNS=$ns ip netns exec "$ns" unshare --mount --propagation private "${uts[@]}" \
  "$0" --inner "$host_name" "velmora-$$" "$dir" "$@" || status=$?
exit "$status"
