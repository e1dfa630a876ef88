# The Windows cross-build, shared by scripts/windows and scripts/test.
# Sourced after common.sh, not run.

WIN_DIR="${LANTU_WINDOWS_BUILD_DIR:-$ROOT/build-windows}"
WIN_QT_ARCHIVE="${LANTU_QT_WINDOWS:-$ROOT/../shared/windows/qt-6.4.2-mingw-w64.tar.xz}"
WIN_QT="$WIN_DIR/qt-6.4.2-mingw-w64"
WIN_OUT="$WIN_DIR/out"
WIN_APP="$WIN_OUT/bin"

windows_qt_present() { [ -f "$WIN_QT_ARCHIVE" ]; }

# Unpacks once per archive: the stamp holds the archive's size and time.
windows_unpack_qt() {
  local stamp="$WIN_QT/.unpacked-from" want
  want="$(stat -c '%s %Y' "$WIN_QT_ARCHIVE")"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then return 0; fi
  log "unpacking $(basename "$WIN_QT_ARCHIVE") into $WIN_DIR"
  rm -rf "$WIN_QT" && mkdir -p "$WIN_DIR"
  tar xJf "$WIN_QT_ARCHIVE" -C "$WIN_DIR" || die "cannot unpack $WIN_QT_ARCHIVE"
  [ -f "$WIN_QT/lib/cmake/Qt6/qt.toolchain.cmake" ] || die "$WIN_QT_ARCHIVE holds no Qt for Windows"
  printf '%s' "$want" >"$stamp"
}

windows_build() {
  windows_qt_present || die "no Qt for Windows at $WIN_QT_ARCHIVE (set LANTU_QT_WINDOWS)"
  ensure_packages
  ensure_packages "${WINDOWS_PACKAGES[@]}"
  ensure_go
  windows_unpack_qt
  if [ ! -f "$WIN_OUT/build.ninja" ]; then
    log "configuring the Windows build in $WIN_OUT"
    cmake -S "$ROOT" -B "$WIN_OUT" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$WIN_QT/lib/cmake/Qt6/qt.toolchain.cmake" \
      -DQT_CHAINLOAD_TOOLCHAIN_FILE="$WIN_QT/toolchain-mingw64.cmake" \
      -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
      -DLANTU_QT_WINDOWS_DIR="$WIN_QT" >/dev/null || die "Windows configure failed"
  fi
  log "building for Windows"
  cmake --build "$WIN_OUT" || die "Windows build failed"
  cmake --build "$WIN_OUT" --target lantu_installer || die "installer build failed"
  WIN_INSTALLER="$(cat "$WIN_OUT/installer-path.txt")"
}
