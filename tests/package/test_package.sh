#!/usr/bin/env bash
# The Debian packages as a user gets them: built from this build, checked by
# lintian, installed with dpkg on this machine, the installed client run by an
# unprivileged user of the test's own (guest sign-in, local proxy, traffic
# through it), then purged, leaving only that user's data.
#   test_package.sh BUILD_DIR
# Needs root; exits 77 (skipped) without it. The machine is shared: installs of
# this test wait for each other and for dpkg, and every name carries the pid.
set -euo pipefail

BUILD="$(cd "$1" && pwd)"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
[ "$(id -u)" -eq 0 ] || { echo "skipped: the package test installs packages and needs root"; exit 77; }
for tool in dpkg-deb lintian desktop-file-validate appstreamcli systemd-analyze ip curl; do
    command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done

ID=$$
WORK=$(mktemp -d "/tmp/lantu-pkg-$ID.XXXXXX")
chmod 0755 "$WORK"
NS="lantu-pkg-$ID"
USER_NAME="ltpkg$ID"
HOME_DIR="$WORK/home"
PIDS=()
INSTALLED=0
GROUP_BEFORE=1

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

cleanup() {
    local pid
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    sleep 1
    for pid in "${PIDS[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
    for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
    [ "$INSTALLED" -eq 0 ] || dpkg_retry --purge lantu lantu-service >/dev/null 2>&1 || true
    # The package keeps its group on purge, as Debian packages do; the test made it, the test removes it.
    [ "$GROUP_BEFORE" -eq 1 ] || groupdel lantu 2>/dev/null || true
    ip netns del "$NS" 2>/dev/null || true
    userdel "$USER_NAME" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# dpkg refuses at once while another run holds its lock; wait for it instead (10 min at most).
dpkg_retry() {
    local i out
    for i in $(seq 1 300); do
        if out=$(dpkg "$@" 2>&1); then printf '%s\n' "$out"; return 0; fi
        case "$out" in
            *"lock"*) sleep 2 ;;
            *) printf '%s\n' "$out" >&2; return 1 ;;
        esac
    done
    echo "dpkg lock not released in time" >&2
    return 1
}

step "building the packages"
"$ROOT/scripts/lib/makedeb.sh" "$BUILD" "$WORK/debs" >/dev/null
DEB=$(ls "$WORK"/debs/lantu_*.deb)
SERVICE_DEB=$(ls "$WORK"/debs/lantu-service_*.deb)

step "lintian"
# Errors fail the test; warnings and notes are printed for whoever looks.
lintian --fail-on error --tag-display-limit 0 "$DEB" "$SERVICE_DEB" 2>&1 | grep -v 'running with root privileges' || fail "lintian found errors"

step "control fields"
depends=$(dpkg-deb -f "$DEB" Depends)
for dep in libqt6core6 libqt6quick6 libqt6keychain1 nftables qml6-module-qtquick-controls; do
    grep -q "\b$dep\b" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
contents=$(dpkg-deb -c "$SERVICE_DEB")
grep -q 'usr/lib/systemd/system/lantu-service.service' <<<"$contents" || fail "lantu-service unit missing"

# One package test at a time on this machine: the package names are fixed.
# Children are started with 9>&- so none of them keeps the lock after the test.
exec 9>/run/lock/lantu-package-test.lock
flock -w 900 9 || fail "another package test held the machine for 15 minutes"
if dpkg-query -W -f='${Status}' lantu 2>/dev/null | grep -q installed; then
    fail "lantu is already installed on this machine; not touching it"
fi
getent group lantu >/dev/null || GROUP_BEFORE=0

step "installing"
INSTALLED=1
dpkg_retry -i "$DEB" "$SERVICE_DEB" >/dev/null || fail "dpkg -i failed"

for f in /usr/bin/lantu /usr/lib/lantu/libsingbox.so /usr/lib/lantu/geoip-cn.srs /usr/lib/lantu/geosite-cn.srs \
         /usr/libexec/lantu-helper /usr/lib/systemd/system/lantu-helper.service /usr/lib/sysusers.d/lantu.conf \
         /usr/share/applications/lantu.desktop /usr/share/metainfo/lantu.metainfo.xml \
         /usr/share/icons/hicolor/48x48/apps/lantu.png /usr/share/icons/hicolor/256x256/apps/lantu.png \
         /usr/bin/lantu-service /usr/lib/systemd/system/lantu-service.service; do
    [ -e "$f" ] || fail "$f not installed"
done
[ -x /usr/libexec/lantu-helper ] || fail "helper not executable"
getent group lantu >/dev/null || fail "group lantu not created"
desktop-file-validate /usr/share/applications/lantu.desktop || fail "desktop file invalid"
for lang in zh_CN zh_TW; do
    grep -q "^Name\[$lang\]=" /usr/share/applications/lantu.desktop || fail "no $lang name"
done
appstreamcli validate --no-net /usr/share/metainfo/lantu.metainfo.xml >/dev/null || fail "metainfo invalid"
systemd-analyze verify /usr/lib/systemd/system/lantu-helper.service /usr/lib/systemd/system/lantu-service.service \
    || fail "units invalid"
grep -q '^Restart=on-failure' /usr/lib/systemd/system/lantu-helper.service || fail "helper unit restarts on nothing"
[ -L /etc/systemd/system/multi-user.target.wants/lantu-helper.service ] || fail "helper not enabled"
[ ! -e /etc/systemd/system/multi-user.target.wants/lantu-service.service ] || fail "lantu-service enabled by default"

step "the installed client as an unprivileged user"
useradd --create-home --home-dir "$HOME_DIR" --shell /bin/sh "$USER_NAME"
ip netns add "$NS"
ip netns exec "$NS" ip link set lo up
# ip and setpriv exec: a backgrounded "${AS_USER[@]}" command's $! is the program itself
# (a backgrounded shell function would be a subshell).
AS_USER=(ip netns exec "$NS" setpriv --reuid="$USER_NAME" --regid="$USER_NAME" --init-groups --)
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The service with its demo nodes, on a free port inside the namespace.
"${AS_USER[@]}" /usr/bin/lantu-service --listen 127.0.0.1:0 --data "$HOME_DIR/service" --demo 2>"$WORK/service.log" 9>&- &
PIDS+=($!)
base=""
for _ in $(seq 1 200); do
    base=$(sed -n 's/.*已启动: \(http:\/\/127\.0\.0\.1:[0-9]*\).*/\1/p' "$WORK/service.log" | head -1)
    [ -n "$base" ] && break
    sleep 0.1
done
[ -n "$base" ] || fail "lantu-service did not start: $(cat "$WORK/service.log")"

# A page to fetch through the proxy.
mkdir -p "$WORK/www" && echo "lantu-package $ID" > "$WORK/www/page.txt"
web_port=$(ip netns exec "$NS" python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
ip netns exec "$NS" python3 -m http.server --bind 127.0.0.1 --directory "$WORK/www" "$web_port" >/dev/null 2>&1 9>&- &
PIDS+=($!)

# Local proxy, global routing (so loopback goes through the node), migrations done;
# started as the autostart entry starts it, with auto-connect on: it connects by itself.
http_port=22307
socks_port=22308
config="$HOME_DIR/.config/lantu"
"${AS_USER[@]}" mkdir -p "$config" "$HOME_DIR/tmp"
"${AS_USER[@]}" sh -c "cat > '$config/settings.ini'" <<EOF_INI
[migrated]
dnsV2=true
speedV3=true
tunnelV4=true

[app]
autoConnect=true

[network]
tunnelMode=proxy
splitMode=0

[proxy]
httpPort=$http_port
socksPort=$socks_port
EOF_INI

"${AS_USER[@]}" env -i HOME="$HOME_DIR" PATH=/usr/bin:/bin USER="$USER_NAME" TMPDIR="$HOME_DIR/tmp" \
    QT_QPA_PLATFORM=offscreen GSETTINGS_BACKEND=keyfile TARN_API_BASE="$base" \
    TARN_GUEST_AUTOLOGIN=1 /usr/bin/lantu --autostart >"$WORK/client.out" 2>&1 9>&- &
CLIENT=$!
PIDS+=($CLIENT)
sleep 0.5
[ "$(ps -o comm= -p "$CLIENT")" = lantu ] || fail "holding $(ps -o comm= -p "$CLIENT"), not the client"
diag="$HOME_DIR/tmp/tarn_diag.log"
for _ in $(seq 1 600); do
    grep -q 'VpnController: connected to' "$diag" 2>/dev/null && break
    kill -0 "$CLIENT" 2>/dev/null || break
    sleep 0.1
done
grep -q 'VpnController: connected to' "$diag" 2>/dev/null \
    || fail "client did not connect: $(cat "$diag" "$WORK/client.out" 2>/dev/null | tail -30)"

got=$(ip netns exec "$NS" curl -s --max-time 20 -x "http://127.0.0.1:$http_port" "http://127.0.0.1:$web_port/page.txt")
[ "$got" = "lantu-package $ID" ] || fail "no page through the HTTP proxy: '$got'"
got=$(ip netns exec "$NS" curl -s --max-time 20 --socks5-hostname "127.0.0.1:$socks_port" "http://127.0.0.1:$web_port/page.txt")
[ "$got" = "lantu-package $ID" ] || fail "no page through the SOCKS proxy: '$got'"

kill -TERM "$CLIENT"
for _ in $(seq 1 200); do kill -0 "$CLIENT" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$CLIENT" 2>/dev/null || fail "client did not quit"
[ -z "$(pgrep -u "$USER_NAME" -x lantu)" ] || fail "a client of the test user is still running"

# What the user's client keeps lives in the user's own folders.
[ -f "$config/settings.ini" ] || fail "settings not in XDG_CONFIG_HOME"
[ -f "$HOME_DIR/.local/share/lantu/servers.json" ] || fail "catalogue not in XDG_DATA_HOME"
[ ! -e /usr/bin/settings.ini ] && [ ! -e /usr/bin/data ] || fail "the client wrote beside /usr/bin/lantu"
! grep -q Bearer "$diag" || fail "a token in the diagnostic log"

step "purging"
files=$(dpkg-query -L lantu lantu-service | sort -u)
dpkg_retry --purge lantu lantu-service >/dev/null || fail "dpkg --purge failed"
INSTALLED=0
while read -r f; do
    [ -d "$f" ] && continue
    [ ! -e "$f" ] || fail "$f left behind"
done <<<"$files"
[ ! -e /etc/systemd/system/multi-user.target.wants/lantu-helper.service ] || fail "helper still enabled"
! dpkg-query -W -f='${Status}' lantu 2>/dev/null | grep -q installed || fail "lantu still installed"
[ -f "$config/settings.ini" ] && [ -d "$HOME_DIR/.local/share/lantu" ] || fail "the user's data went with the package"

echo "package test passed"
