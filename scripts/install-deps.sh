#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages and the npm registry only.
# Idempotent: with everything present it only checks and returns.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  build-essential cmake ninja-build ccache mold pkg-config clang clang-format clang-tidy
  clang-16 clang-tidy-16 libclang-rt-16-dev
  # libraries
  libboost1.81-dev nlohmann-json3-dev libcurl4-openssl-dev libspdlog-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev zlib1g-dev libbrotli-dev brotli
  libpng-dev libpulse-dev libavahi-client-dev libpugixml-dev
  # desktop shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libx11-dev libxrandr-dev
  libxext-dev libxi-dev xdotool
  xvfb xauth x11-utils dbus dbus-x11
  # the presenters' GDI and XRender stand-ins
  libpixman-1-dev libxext-dev libxrender-dev libxcomposite-dev
  # the cast replay bench counts the frames that reach its window by their damage
  libxdamage-dev
  # capture sources on XCB (RandR monitors, Composite window pictures); a window manager for tests
  libxcb-composite0-dev libxcb-randr0-dev openbox
  # the user interface is Chinese; a stock system has no CJK font
  fonts-noto-cjk
  # the emoji its texts are written with ("💡 提示", "✅", "❌"); a stock system has none
  fonts-noto-color-emoji
  # GStreamer
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  libgstrtspserver-1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-x
  gstreamer1.0-pulseaudio gstreamer1.0-nice gstreamer1.0-rtsp pulseaudio pulseaudio-utils
  # child programs and test peers
  adb unzip zip chromium
  iproute2 nftables x11-xserver-utils ffmpeg iw iputils-ping avahi-daemon avahi-utils
  litmus rclone wrk python3-websockets
  # the CPU load scripts/stress-tests.sh runs the tests under
  stress-ng
  # zbarimg reads the media library's QR code back in the browser tests
  zbar-tools
  # SSDP discovery for the DLNA front's tests (gssdp-discover)
  gupnp-tools
  # the real UPnP control point the receiver library's renderer is tested with
  python3-gi gir1.2-gupnp-1.6 gir1.2-gupnp-av-1.0
  # the receiver library's AirPlay engine, run as a child program
  uxplay
)
# Node.js may come from outside Debian's packages (with its own npm); only add Debian's when absent.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi

# The web user interface: npm ci only when the lock file changed since the last install.
if [ -f web/package-lock.json ]; then
  stamp=web/node_modules/.install-stamp
  lock_sum=$(sha256sum web/package-lock.json | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_sum" ]; then
    (cd web && npm ci --no-audit --no-fund)
    echo "$lock_sum" >"$stamp"
  fi
fi
