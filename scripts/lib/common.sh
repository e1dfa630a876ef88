# Shared by scripts/run and scripts/test: paths, privilege, Debian packages, the build.
# Sourced, not run.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${LANTU_BUILD_DIR:-$ROOT/build}"

# Debian packages the project builds, runs and tests with.
DEBIAN_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-declarative-dev qt6-websockets-dev qt6-qpa-plugins libgl-dev
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-window qml6-module-qtquick-layouts qml6-module-qtquick-shapes
  qml6-module-qttest
  qtkeychain-qt6-dev dbus gnome-keyring
  nftables iputils-ping iproute2
  libglib2.0-bin libglib2.0-dev gsettings-desktop-schemas
  xvfb xauth fonts-wqy-microhei opencc trayer xdotool
  golang-go ca-certificates curl libssl-dev
  dpkg-dev lintian desktop-file-utils appstream python3 python3-dbus python3-gi
  # peer servers nobody here wrote, for the interoperability suite
  shadowsocks-libev v2ray trojan wireguard-go wireguard-tools openssl
)

# Only scripts/fuzz needs these: clang with libFuzzer and the sanitizer runtimes.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)

log() { printf '\033[1;34m==>\033[0m %s\n' "$*" >&2; }
die() { printf '\033[1;31mxx\033[0m %s\n' "$*" >&2; exit 1; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"
  elif command -v sudo >/dev/null 2>&1; then sudo "$@"
  else die "need root or sudo to run: $*"
  fi
}

# The Windows cross-build and its tests under Wine (scripts/windows).
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine64 nsis)

# ensure_packages [PACKAGE...]: the named packages, DEBIAN_PACKAGES by default.
ensure_packages() {
  local missing=() p
  [ $# -gt 0 ] || set -- "${DEBIAN_PACKAGES[@]}"
  for p in "$@"; do
    # golang-go only when no Go toolchain is on PATH at all
    if [ "$p" = golang-go ] && command -v go >/dev/null 2>&1; then continue; fi
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing Debian packages: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}" >/dev/null \
    || die "apt-get install failed"
}

# The core library and the service need a Go toolchain new enough for the
# engine (go.mod names it). When the machine's Go is missing or older, fetch the
# toolchain module through the configured Go module proxy, as `go` itself would.
GO_MIN_MINOR=26
GO_TOOLCHAIN_VERSION=1.26.8
ensure_go() {
  local v minor
  if command -v go >/dev/null 2>&1; then
    v=$(go env GOVERSION 2>/dev/null || true)
    minor=$(printf '%s' "$v" | sed -n 's/^go1\.\([0-9]*\).*/\1/p')
    if [ -n "$minor" ] && [ "$minor" -ge "$GO_MIN_MINOR" ]; then return 0; fi
  fi
  local cache="$HOME/.cache/lantu-go/go$GO_TOOLCHAIN_VERSION"
  if [ ! -x "$cache/bin/go" ]; then
    command -v go >/dev/null 2>&1 || die "no Go toolchain found (install golang-go)"
    log "fetching Go $GO_TOOLCHAIN_VERSION through the module proxy"
    local arch; arch=$(go env GOARCH)
    local mod="golang.org/toolchain@v0.0.1-go$GO_TOOLCHAIN_VERSION.linux-$arch"
    local dir; dir=$(cd /tmp && GOFLAGS=-mod=mod go mod download -json "$mod" | sed -n 's/.*"Dir": "\(.*\)".*/\1/p')
    [ -n "$dir" ] && [ -f "$dir/bin/go" ] || die "could not fetch $mod"
    mkdir -p "$(dirname "$cache")" && cp -a "$dir" "$cache" && chmod -R u+w "$cache"
    # module archives keep no file modes
    chmod +x "$cache"/bin/* "$cache"/pkg/tool/*/*
  fi
  export PATH="$cache/bin:$PATH"
}

build_all() {
  ensure_packages
  ensure_go
  # The build makes its own release key pair (never committed) for the client
  # it builds and the service it runs; a build tree from before gets it too.
  if [ ! -f "$BUILD_DIR/build.ninja" ] || ! grep -q '^LANTU_UPDATE_DEV_KEY:BOOL=ON' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null; then
    log "configuring in $BUILD_DIR"
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLANTU_UPDATE_DEV_KEY=ON >/dev/null \
      || die "cmake configure failed"
  fi
  log "building"
  cmake --build "$BUILD_DIR" || die "build failed"
}

LANTU_APP_DIR="$BUILD_DIR/bin"
