#!/bin/sh
# Runs Debian's Chromium inside the namespace the Chromium peer test made for the television.
exec ip netns exec "$VELMORA_CHROMIUM_NETNS" "${VELMORA_CHROMIUM:-/usr/bin/chromium}" "$@"
