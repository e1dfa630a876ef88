#!/usr/bin/env bash
# The window as an unprivileged user, its system tunnel and kill switch through
# lantu-helper running as root, all in a network namespace of the test's own:
# connect, kill -9 of the window (both stay), a new window shows the tunnel
# connected and disconnects it (both go).
#   test_window_road.sh BUILD_DIR
# Needs root; exits 77 (skipped) without it. Names carry the pid; all removed at the end.
set -euo pipefail

BIN="$(cd "$1" && pwd)/bin"
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root (namespace, users, nftables)"; exit 77; }

ID=$$
NS="lantu-road-$ID"
U="ltroad$ID"
G="ltroadg$ID"
W=$(mktemp -d "/tmp/lantu-road-$ID.XXXXXX")
chmod 0755 "$W"
PIDS=()

cleanup() {
    local pid
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    sleep 1
    for pid in "${PIDS[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
    for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
    ip netns del "$NS" 2>/dev/null || true
    userdel "$U" 2>/dev/null || true
    groupdel "$G" 2>/dev/null || true
    rm -rf "$W"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() { echo "FAIL: $*" >&2; echo "--- helper"; cat "$W/helper.log" >&2; echo "--- window"; tail -20 "$W/home/tarn_diag.log" >&2 || true; exit 1; }
wait_for() { # seconds command...
    local end=$((SECONDS + $1)); shift
    until "$@"; do [ $SECONDS -lt $end ] || return 1; sleep 0.2; done
}
in_ns() { ip netns exec "$NS" "$@"; }
table_on() { in_ns nft list table inet lantu_killswitch >/dev/null 2>&1; }
table_off() { ! table_on; }
tun_up() { [ -n "$(in_ns ip -br link show type tun 2>/dev/null)" ]; }
tun_gone() { ! tun_up; }
logged() { grep -aq "$1" "$W/home/tarn_diag.log" 2>/dev/null; }

ip netns add "$NS"
in_ns ip link set lo up
groupadd "$G"
useradd --create-home --home-dir "$W/home" --groups "$G" "$U"
mkdir -p "$W/run" "$W/app"
cp "$BIN/lantu" "$W/app/"
chown -R "$U" "$W/app"

# Started as plain commands (ip and setpriv exec), so $! is the program itself.
ip netns exec "$NS" "$BIN/lantu-helper" --socket "$W/run/helper.sock" --group "$G" >"$W/helper.log" 2>&1 &
PIDS+=($!)
ip netns exec "$NS" "$BIN/lantu-service" --listen 127.0.0.1:0 --data "$W/service" --demo 2>"$W/service.log" &
PIDS+=($!)
wait_for 20 test -S "$W/run/helper.sock" || fail "helper did not listen"
wait_for 20 grep -q '已启动: http' "$W/service.log" || fail "service did not start"
base=$(sed -n 's/.*已启动: \(http:\/\/127\.0\.0\.1:[0-9]*\).*/\1/p' "$W/service.log" | head -1)

# System tunnel, global routing, kill switch on; migrations done so the mode stays.
printf '[migrated]\ndnsV2=true\nspeedV3=true\ntunnelV4=true\n\n[network]\ntunnelMode=vpn\nsplitMode=0\nkillSwitch=true\n' \
    >"$W/app/settings.ini"
chown "$U" "$W/app/settings.ini"

window() {
    ip netns exec "$NS" setpriv --reuid="$U" --regid="$U" --init-groups -- env -i HOME="$W/home" PATH=/usr/bin:/bin \
        TMPDIR="$W/home" QT_QPA_PLATFORM=offscreen GSETTINGS_BACKEND=memory TARN_API_BASE="$base" \
        TARN_GUEST_AUTOLOGIN=1 TARN_AUTOCONNECT=1 LANTU_HELPER_SOCKET="$W/run/helper.sock" "$W/app/lantu" \
        >>"$W/window.out" 2>&1 &
    WINDOW=$!
    PIDS+=($WINDOW)
}

window
wait_for 40 logged 'VpnController: connected to' || fail "the window did not connect"
wait_for 10 table_on || fail "no kill switch table"
tun_up || fail "no tun device"
grep -q 'system tunnel up' "$W/helper.log" || fail "the tunnel is not the helper's"

[ "$(ps -o comm= -p "$WINDOW")" = lantu ] || fail "holding $(ps -o comm= -p "$WINDOW"), not the window"
kill -9 "$WINDOW"
wait "$WINDOW" 2>/dev/null || true
wait_for 10 grep -q 'window gone' "$W/helper.log" || fail "the helper did not see the window go"
table_on || fail "the kill switch went with the window"
tun_up || fail "the tunnel went with the window"

# The new window adopts the tunnel; its auto-connect press is then a disconnect.
window
wait_for 40 logged 'the system tunnel of an earlier run is still up' || fail "the new window did not show the tunnel"
wait_for 20 logged 'VpnController: disconnected' || fail "the new window did not disconnect"
wait_for 10 table_off || fail "kill switch left after the disconnect"
wait_for 10 tun_gone || fail "tun device left after the disconnect"
! grep -aqi 'password\|private_key\|"uuid"' "$W/helper.log" || fail "a secret in the helper's log"

echo "1 passed, 0 failed"
