# The Windows job of scripts/test: the cross-build, then its programs under Wine
# inside a network namespace that has only loopback (Wine's iphlpapi makes the
# engine panic when a default route exists). Sourced after common.sh and
# windows.sh; windows_tests returns non-zero when a case fails.

WINE="${LANTU_WINE:-$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)}"
# Debian's wine64 keeps wineserver beside wine64, off PATH.
WINESERVER="$(command -v wineserver || echo "$(dirname "$(readlink -f "$WINE")")/wineserver")"

# Runs a Windows program inside the namespace, waiting for it to end. With
# NAME=value words it goes through cmd, which sets them first (Wine does not
# hand QT_* from ours to the program); its arguments then must hold no blanks,
# since cmd does not read the quoting Wine gives them.
wine_in_ns() { # wine_in_ns <timeout s> [NAME=value ...] -- <program> [args...]
  local t="$1"; shift
  local sets=""
  while [ "$1" != "--" ]; do sets+="set $1&& "; shift; done
  shift
  local run=("$@")
  [ -z "$sets" ] || run=(cmd /c "${sets}$*")
  timeout -k 5 "$t" ip netns exec "$WIN_NS" env WINEPREFIX="$WIN_PREFIX" WINEDEBUG=-all \
    WINEDLLOVERRIDES="bcryptprimitives=n;mscoree,mshtml=" WINEPATH="$(winpath "$WIN_APP");$(winpath "$WIN_OUT/wintest")" \
    "$WINE" "${run[@]}"
}

winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr '/' '\\')"; }

reg_value() { # reg_value <key> <name>: the data of one value, empty when absent
  wine_in_ns 60 -- reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' \
    | awk -v n="$2" 'tolower($1) == tolower(n) { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}

proxy_is() { [ "$(reg_value "$INET" ProxyServer)" = "$1" ]; }

INET='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
UNINSTALL='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\澜途'

windows_tests_cleanup() {
  local p
  for p in $WIN_PIDS; do kill "$p" 2>/dev/null || true; done
  if [ -n "${WIN_PREFIX:-}" ]; then
    ip netns exec "$WIN_NS" env WINEPREFIX="$WIN_PREFIX" "$WINESERVER" -k 2>/dev/null || true
  fi
  for p in $WIN_PIDS; do wait "$p" 2>/dev/null || true; done
  ip netns delete "$WIN_NS" 2>/dev/null || true
}

win_case() { # win_case <name> <command...>: runs one case, records the outcome
  local name="$1"; shift
  local t0=$SECONDS
  if "$@" >"$WIN_LOGS/$name.log" 2>&1; then
    log "windows: $name passed ($((SECONDS - t0)) s)"
  else
    log "windows: $name FAILED ($((SECONDS - t0)) s); its log:"
    tail -n 40 "$WIN_LOGS/$name.log" >&2
    WIN_FAILED+=("$name")
  fi
}

# The core DLL through its four exports, against lantu-testserver's loopback servers.
case_core_dll() {
  local http=127.0.0.1:18931 nodes="$WIN_LOGS/nodes.json"
  coproc TS { ip netns exec "$WIN_NS" "$BUILD_DIR/core/lantu-testserver" \
      -protocols shadowsocks,vmess,vless,trojan -http "$http" 2>"$WIN_LOGS/testserver.log"; }
  WIN_PIDS+=" $TS_PID"
  local line=""
  read -r -t 30 line <&"${TS[0]}" || { echo "lantu-testserver did not start"; return 1; }
  printf '%s\n' "$line" >"$nodes"
  wine_in_ns 240 "LANTU_WINTEST_NODES=$(winpath "$nodes")" "LANTU_WINTEST_HTTP=$http" \
    -- "$(winpath "$WIN_OUT/wintest/tst_windows_core.exe")" -o "$(winpath "$WIN_LOGS/core.txt"),txt"
  local rc=$?
  cat "$WIN_LOGS/core.txt"
  kill "$TS_PID" 2>/dev/null; wait "$TS_PID" 2>/dev/null
  return $rc
}

# QtTest's own output does not reach a Wine console: it goes to a file.
case_platform() {
  wine_in_ns 240 -- "$(winpath "$WIN_OUT/wintest/tst_windows_platform.exe")" -o "$(winpath "$WIN_LOGS/platform.txt"),txt"
  local rc=$?
  cat "$WIN_LOGS/platform.txt"
  return $rc
}

wait_for() { # wait_for <seconds> <command...>
  local end=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -lt $end ] || return 1; sleep 1; done
}

# Silent install, the installed client signed in as a guest against the
# reference service, connected in local-proxy mode, a fetch through the proxy
# the registry names, the registry put back after the session ends, a second
# start that activates the first, and the silent uninstall.
case_installer() {
  local dir='C:\Lantu' unix="$WIN_PREFIX/drive_c/Lantu"
  # An ASCII name: how Wine reads a Chinese one depends on the machine's locale.
  cp "$WIN_INSTALLER" "$WIN_LOGS/setup.exe"
  wine_in_ns 120 -- "$(winpath "$WIN_LOGS/setup.exe")" /S "/D=$dir" || { echo "installer failed"; return 1; }
  [ -f "$unix/lantu.exe" ] && [ -f "$unix/singbox.dll" ] && [ -f "$unix/uninstall.exe" ] \
    || { echo "installed files missing"; ls "$unix"; return 1; }
  [ "$(reg_value "$UNINSTALL" InstallLocation)" = "$dir" ] || { echo "InstallLocation not recorded"; return 1; }
  ls "$WIN_PREFIX/drive_c/users/Public/Desktop/"*.lnk >/dev/null 2>&1 \
    || ls "$WIN_PREFIX/drive_c/users/"*/Desktop/*.lnk >/dev/null 2>&1 || { echo "no desktop shortcut"; return 1; }

  mkdir -p "$WIN_LOGS/service"
  ip netns exec "$WIN_NS" "$LANTU_APP_DIR/lantu-service" --demo --listen 127.0.0.1:8899 \
    --data "$WIN_LOGS/service" >"$WIN_LOGS/service.log" 2>&1 &
  WIN_PIDS+=" $!"
  wait_for 30 ip netns exec "$WIN_NS" curl -fsS -m 2 -o /dev/null 2>/dev/null 'http://127.0.0.1:8899/api/app/version?channel=release' \
    || { echo "lantu-service did not answer"; return 1; }

  # The user's own setting, to be found again after the client quits.
  wine_in_ns 60 -- reg add "$INET" /v ProxyServer /t REG_SZ /d prior.example:3128 /f >/dev/null
  wine_in_ns 60 -- reg add "$INET" /v ProxyEnable /t REG_DWORD /d 0 /f >/dev/null
  printf '[migrated]\nspeedV3=true\ntunnelV4=true\n[network]\ntunnelMode=proxy\n[proxy]\nhttpPort=18941\nsocksPort=18942\n' \
    >"$unix/settings.ini"

  # The windows platform on the null display driver: it has the native windows
  # that session-end messages and the window search need.
  local client="QT_QUICK_BACKEND=software TARN_GUEST_AUTOLOGIN=1 TARN_AUTOCONNECT=1"
  # shellcheck disable=SC2086
  wine_in_ns 300 $client -- start /wait "$dir\\lantu.exe" >"$WIN_LOGS/client.log" 2>&1 &
  local client_pid=$!
  WIN_PIDS+=" $client_pid"
  wait_for 120 proxy_is 127.0.0.1:18941
  local server
  server="$(reg_value "$INET" ProxyServer)"
  [ "$server" = 127.0.0.1:18941 ] || { echo "the registry proxy is '$server'"; grep -a . "$WIN_PREFIX"/drive_c/users/*/Temp/tarn_diag.log | tail -20; return 1; }
  [ "$(reg_value "$INET" ProxyEnable)" = 0x1 ] || { echo "ProxyEnable not set"; return 1; }
  ip netns exec "$WIN_NS" curl -fsS -m 15 -x "http://$server" -o "$WIN_LOGS/fetched.json" \
    'http://127.0.0.1:8899/api/app/version?channel=release' || { echo "no fetch through $server"; return 1; }
  grep -q version "$WIN_LOGS/fetched.json" || { echo "fetched: $(cat "$WIN_LOGS/fetched.json")"; return 1; }

  # A second start hands over to the first and ends at once.
  wine_in_ns 60 $client -- start /wait "$dir\\lantu.exe" || { echo "second start did not exit 0"; return 1; }
  wait_for 20 grep -aq 'activation received, window' "$WIN_PREFIX"/drive_c/users/*/Temp/tarn_diag.log \
    || { echo "the first instance saw no activation"; return 1; }

  # A session end: aboutToQuit, then the process is killed.
  ip netns exec "$WIN_NS" env WINEPREFIX="$WIN_PREFIX" WINEDEBUG=-all timeout 60 "$WINE" wineboot --end-session >/dev/null 2>&1
  wait_for 30 sh -c '! kill -0 "$1" 2>/dev/null' - "$client_pid" || kill "$client_pid" 2>/dev/null
  [ "$(reg_value "$INET" ProxyServer)" = prior.example:3128 ] && [ "$(reg_value "$INET" ProxyEnable)" = 0x0 ] \
    || { echo "the registry was not put back: $(reg_value "$INET" ProxyServer) $(reg_value "$INET" ProxyEnable)"; return 1; }

  wine_in_ns 120 -- "$dir\\uninstall.exe" /S
  wait_for 60 test ! -e "$unix/lantu.exe" || { echo "uninstall left lantu.exe"; return 1; }
  [ -d "$unix/data" ] || { echo "uninstall removed the user's data"; return 1; }
  [ -z "$(reg_value "$UNINSTALL" InstallLocation)" ] || { echo "uninstall key left"; return 1; }
}

windows_tests() {
  if ! windows_qt_present; then
    log "Windows job skipped: no Qt for Windows at $WIN_QT_ARCHIVE (set LANTU_QT_WINDOWS)"
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    log "Windows job skipped: its Wine cases need root for their network namespace"
    return 0
  fi
  local t0=$SECONDS
  windows_build
  log "Windows build ready ($((SECONDS - t0)) s)"
  WIN_NS="lantu_win$$"
  WIN_PREFIX="$WIN_DIR/wine-test"
  WIN_LOGS="$WIN_DIR/test-logs"
  WIN_PIDS=""
  WIN_FAILED=()
  rm -rf "$WIN_PREFIX" "$WIN_LOGS" && mkdir -p "$WIN_LOGS"
  ip netns add "$WIN_NS" || die "cannot create the network namespace for the Wine tests"
  ip -n "$WIN_NS" link set lo up
  trap windows_tests_cleanup EXIT
  ip netns exec "$WIN_NS" env WINEPREFIX="$WIN_PREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    timeout 120 "$WINE" wineboot -i >/dev/null 2>&1 || die "wineboot failed"
  wine_in_ns 60 -- reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
  # The Go runtime looks for it in system32 only.
  cp "$WIN_OUT/wintest/bcryptprimitives.dll" "$WIN_PREFIX/drive_c/windows/system32/"

  local c
  for c in ${LANTU_WINDOWS_CASES:-core_dll platform installer}; do win_case "$c" "case_$c"; done
  windows_tests_cleanup
  trap - EXIT
  log "Windows job: $((SECONDS - t0)) s"
  [ ${#WIN_FAILED[@]} -eq 0 ] || { log "Windows cases failed: ${WIN_FAILED[*]}"; return 1; }
}
