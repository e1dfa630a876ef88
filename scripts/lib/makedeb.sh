#!/usr/bin/env bash
# Makes the Debian packages from a finished build: lantu (the client, its core
# library, the privileged helper) and lantu-service (the reference service).
#   scripts/lib/makedeb.sh BUILD_DIR OUT_DIR
# Writes OUT_DIR/lantu_<version>_<arch>.deb and OUT_DIR/lantu-service_<version>_<arch>.deb.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$(cd "$1" && pwd)"
OUT="$(mkdir -p "$2" && cd "$2" && pwd)"
PKG="$ROOT/packaging/linux"
BIN="$BUILD/bin"

VERSION=$(sed -n 's/^project(lantu VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
ARCH=$(dpkg --print-architecture)
# A placeholder address until the product has one of its own; set it for real releases.
MAINTAINER="${LANTU_DEB_MAINTAINER:-Lantu developers <lantu@example.org>}"
[ -n "$VERSION" ] || { echo "no version in CMakeLists.txt" >&2; exit 1; }
for f in lantu lantu-helper libsingbox.so lantu-service; do
    [ -f "$BIN/$f" ] || { echo "missing $BIN/$f: build first" >&2; exit 1; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/lantu-deb.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# Date of the last commit (or now), so the same tree gives the same changelog.
STAMP=$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null || date +%s)

install_doc() { # package stage
    local pkg=$1 stage=$2 doc="$2/usr/share/doc/$1"
    install -d -m 0755 "$doc"
    { printf 'Lantu (澜途)\n\nCopyright %s Lantu developers\n\n' "$(date -u -d "@$STAMP" +%Y)"; cat "$ROOT/NOTICE"; } > "$doc/copyright"
    chmod 0644 "$doc/copyright"
    printf '%s (%s) unstable; urgency=medium\n\n  * Package of version %s.\n\n -- %s  %s\n' \
        "$pkg" "$VERSION" "$VERSION" "$MAINTAINER" "$(LC_ALL=C date -u -R -d "@$STAMP")" \
        | gzip -9n > "$doc/changelog.gz"
    chmod 0644 "$doc/changelog.gz"
}

strip_into() { # source dest mode
    install -m "$3" "$1" "$2"
    strip --strip-unneeded --remove-section=.comment --remove-section=.note "$2"
}

# Debian packages the binaries load, from the shared libraries they link.
shlib_depends() {
    local dir="$WORK/shlibs"
    mkdir -p "$dir/debian"
    printf 'Source: lantu\n\nPackage: lantu\nArchitecture: any\n' > "$dir/debian/control"
    (cd "$dir" && dpkg-shlibdeps -O "${@/#/-e}" 2>/dev/null) | sed -n 's/^shlibs:Depends=//p'
}

control_scripts() { # package stage
    local name
    for name in postinst prerm postrm; do
        if [ -f "$PKG/$1.$name" ]; then
            install -m 0755 "$PKG/$1.$name" "$2/DEBIAN/$name"
        fi
    done
}

finish() { # package stage depends description-file
    local pkg=$1 stage=$2 size
    (cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z \
        | xargs -0 md5sum > DEBIAN/md5sums)
    chmod 0644 "$stage/DEBIAN/md5sums"
    size=$(du -k -s --exclude=DEBIAN "$stage" | cut -f1)
    {
        printf 'Package: %s\nVersion: %s\nArchitecture: %s\nMaintainer: %s\n' "$pkg" "$VERSION" "$ARCH" "$MAINTAINER"
        printf 'Installed-Size: %s\n' "$size"
        [ -z "$3" ] || printf 'Depends: %s\n' "$3"
        printf 'Section: net\nPriority: optional\n'
        [ -z "${4:-}" ] || printf 'Recommends: %s\n' "$4"
        cat "$PKG/$pkg.description"
    } > "$stage/DEBIAN/control"
    find "$stage" -type d -exec chmod 0755 {} +
    SOURCE_DATE_EPOCH=$STAMP dpkg-deb --root-owner-group -Zxz --build "$stage" "$OUT/${pkg}_${VERSION}_${ARCH}.deb" >/dev/null
}

# ---- lantu ----
S="$WORK/lantu"
install -d "$S/DEBIAN" "$S/usr/bin" "$S/usr/lib/lantu" "$S/usr/libexec" "$S/usr/lib/systemd/system" \
    "$S/usr/lib/sysusers.d" "$S/usr/share/applications" "$S/usr/share/metainfo"
strip_into "$BIN/lantu" "$S/usr/bin/lantu" 0755
# Go's own build is already stripped; the core is loaded, not linked.
install -m 0644 "$BIN/libsingbox.so" "$S/usr/lib/lantu/libsingbox.so"
install -m 0644 "$ROOT/assets/geoip-cn.srs" "$ROOT/assets/geosite-cn.srs" "$S/usr/lib/lantu/"
strip_into "$BIN/lantu-helper" "$S/usr/libexec/lantu-helper" 0755
install -m 0644 "$PKG/lantu-helper.service" "$S/usr/lib/systemd/system/"
install -m 0644 "$PKG/lantu.sysusers" "$S/usr/lib/sysusers.d/lantu.conf"
install -m 0644 "$PKG/lantu.desktop" "$S/usr/share/applications/lantu.desktop"
sed -e "s/@VERSION@/$VERSION/" -e "s/@DATE@/$(date -u -d "@$STAMP" +%Y-%m-%d)/" \
    "$PKG/lantu.metainfo.xml" > "$S/usr/share/metainfo/lantu.metainfo.xml"
chmod 0644 "$S/usr/share/metainfo/lantu.metainfo.xml"
# The icon at the theme's usual sizes, drawn by the same code as assets/icon.png.
for size in 16 22 24 32 48 64 128 256 512; do
    dir="$S/usr/share/icons/hicolor/${size}x${size}/apps"
    install -d "$dir"
    python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import make_images; make_images.icon(int(sys.argv[2]), sys.argv[3])' \
        "$ROOT/assets/art" "$size" "$dir/lantu.png"
    chmod 0644 "$dir/lantu.png"
done
install_doc lantu "$S"
control_scripts lantu "$S"
# QML modules and the programs the client runs are not seen by the linker.
depends="$(shlib_depends "$S/usr/bin/lantu" "$S/usr/lib/lantu/libsingbox.so" "$S/usr/libexec/lantu-helper")"
depends+=", qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-templates"
depends+=", qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtqml-workerscript"
depends+=", nftables, iputils-ping"
finish lantu "$S" "$depends" "gnome-keyring | kwalletmanager, libglib2.0-bin"

# ---- lantu-service ----
S="$WORK/lantu-service"
install -d "$S/DEBIAN" "$S/usr/bin" "$S/usr/lib/systemd/system"
install -m 0755 "$BIN/lantu-service" "$S/usr/bin/lantu-service"
install -m 0644 "$PKG/lantu-service.service" "$S/usr/lib/systemd/system/"
install_doc lantu-service "$S"
install -m 0644 "$ROOT/service/README.md" "$S/usr/share/doc/lantu-service/README.md"
# Go links its programs statically; Debian's own Go packages are exempt by their
# build dependencies, which a package made outside a source package has not.
install -d "$S/usr/share/lintian/overrides"
printf 'lantu-service: statically-linked-binary [usr/bin/lantu-service]\n' > "$S/usr/share/lintian/overrides/lantu-service"
chmod 0644 "$S/usr/share/lintian/overrides/lantu-service"
control_scripts lantu-service "$S"
finish lantu-service "$S" "" ""

echo "$OUT/lantu_${VERSION}_${ARCH}.deb"
echo "$OUT/lantu-service_${VERSION}_${ARCH}.deb"
