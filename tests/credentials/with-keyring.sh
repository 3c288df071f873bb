#!/bin/bash
# Runs a command with a private D-Bus session and a throwaway keyring, never the real user's:
# HOME, XDG_* and APPDATA point into a temporary folder that is removed afterwards.
#
# Usage: with-keyring.sh [--keep-display] [--unlocked | --no-service | --no-bus] CMD [ARGS...]
#   --keep-display  keep $DISPLAY (inside xvfb-run): shows that nothing ever waits on a prompt
#   --unlocked    (default) gnome-keyring with a fresh, unlocked "login" collection
#   --no-service  a private bus on which nothing provides (or can start) org.freedesktop.secrets
#   --no-bus      DBUS_SESSION_BUS_ADDRESS points at a socket that does not exist
# The command sees VELMORA_TEST_KEYRING=<mode> and, for --unlocked, KEYRING_PASSWORD.
# Without --keep-display, DISPLAY is removed so no keyring prompt can ever wait for a person.
set -euo pipefail

if [[ -z "${_WITH_KEYRING_INSIDE:-}" ]]; then
    mode=unlocked
    keep_display=
    if [[ "${1:-}" == --keep-display ]]; then keep_display=1; shift; fi
    case "${1:-}" in
        --unlocked) mode=unlocked; shift ;;
        --no-service) mode=no-service; shift ;;
        --no-bus) mode=no-bus; shift ;;
    esac
    [[ $# -gt 0 ]] || { echo "usage: $0 [--keep-display] [--unlocked|--no-service|--no-bus] CMD [ARGS...]" >&2; exit 64; }
    tmp=$(mktemp -d "${TMPDIR:-/tmp}/with-keyring.XXXXXX")
    mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/appdata"
    mkdir -m 700 "$tmp/run"
    trap 'rm -rf "$tmp"' EXIT
    drop=(-u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL -u SSH_AUTH_SOCK)
    [[ -n "$keep_display" ]] || drop+=(-u DISPLAY)
    isolated=(env "${drop[@]}"
              HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config"
              XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/run" APPDATA="$tmp/appdata"
              VELMORA_TEST_KEYRING="$mode")
    rc=0
    case "$mode" in
        unlocked)
            "${isolated[@]}" _WITH_KEYRING_INSIDE=1 dbus-run-session -- "$0" "$@" || rc=$?
            ;;
        no-service)
            # A session bus without service folders: nothing can be auto-started on it.
            cat > "$tmp/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$tmp/run</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
            "${isolated[@]}" dbus-run-session --config-file="$tmp/bus.conf" -- "$@" || rc=$?
            ;;
        no-bus)
            "${isolated[@]}" DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/run/no-such-bus" "$@" || rc=$?
            ;;
    esac
    exit "$rc"
fi

# Inside the private bus. With a fresh data folder, --unlock creates a "login" collection with
# this password, unlocks it and makes it the default.
export KEYRING_PASSWORD="velmora-test-$$-$RANDOM"
printf '%s' "$KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
for _ in $(seq 1 100); do
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null \
        | grep -q true && break
    sleep 0.05
done
# --unlock exits 0 even when it could not unlock: check the state itself.
if ! gdbus call --session --dest org.freedesktop.secrets \
        --object-path /org/freedesktop/secrets/collection/login \
        --method org.freedesktop.DBus.Properties.Get \
        org.freedesktop.Secret.Collection Locked 2>/dev/null | grep -q false; then
    echo "with-keyring: login collection missing or still locked" >&2
    exit 70
fi
unset _WITH_KEYRING_INSIDE
exec "$@"
