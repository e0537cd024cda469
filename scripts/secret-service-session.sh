#!/usr/bin/env bash
# Runs a command in a private D-Bus session bus of its own, so tests never touch the user's
# keyring:
#   keyring  an empty GNOME Keyring, unlocked, serving the Secret Service (no prompt, no display)
#   none     a bus on which no Secret Service runs or can be started
# The bus, the keyring daemon and their folder are gone when the command has ended; the exit
# status is the command's.
set -euo pipefail
mode=${1:?usage: secret-service-session.sh keyring|none COMMAND...}
shift
home=$(mktemp -d "${TMPDIR:-/tmp}/tovrin-secrets-XXXXXX")
# Whether process $1 still runs (an ended one may stay listed as a zombie for a while).
running() { [ -r "/proc/$1/stat" ] && ! grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat"; }
cleanup() {
  # The keyring daemon ends with its bus; make sure it has, so that nothing outlives us.
  if [ -s "$home/keyring.pid" ]; then
    pid=$(cat "$home/keyring.pid")
    for _ in $(seq 50); do running "$pid" || break; sleep 0.1; done
    if running "$pid"; then kill "$pid" 2>/dev/null || true; fi
  fi
  rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home/data/keyrings" "$home/run"
chmod 700 "$home/run"
export HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$HOME"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

case $mode in
  keyring)
    # The newline after the password matters: without the unlock the daemon waits for a
    # prompter to create the login collection, and every store fails.
    dbus-run-session -- bash -c '
      eval "$(printf "pw\n" | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
      # Our daemon is the one whose runtime folder is ours (other sessions may run beside).
      for pid in $(pgrep -u "$(id -u)" -x gnome-keyring-d); do
        if grep -qz "^XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR\$" "/proc/$pid/environ" 2>/dev/null; then echo "$pid" >"$1/keyring.pid"; fi
      done
      shift
      "$@"' bash "$home" "$@"
    ;;
  none)
    cat >"$home/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    dbus-run-session --config-file="$home/bus.conf" -- "$@"
    ;;
  *)
    echo "secret-service-session.sh: unknown mode $mode" >&2
    exit 2
    ;;
esac
