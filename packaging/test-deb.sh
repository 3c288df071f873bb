#!/bin/bash
# Builds the Debian package with CPack and checks its contents and dependencies with dpkg-deb.
# Usage: test-deb.sh BUILD_DIR CPACK VERSION
set -euo pipefail
build=$1 cpack=$2 version=$3
out=$(mktemp -d "${TMPDIR:-/tmp}/velmora-deb.XXXXXX")
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

nice -n 15 "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 \
  || { cat "$out/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$out"/velmora_"$version"_*.deb 2>/dev/null | head -n1)
[[ -n "$deb" ]] || fail "no velmora_${version}_*.deb in $(ls "$out")"

[[ "$(dpkg-deb -f "$deb" Package)" == velmora ]] || fail "package name"
[[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || fail "package version"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# From the binary (dpkg-shlibdeps) and the programs and data it needs at run time.
names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//')
for needed in libc6 libstdc++6 libqt6widgets6 libqt6gui6 libpoppler-cpp0v5 libtesseract5 \
              libsecret-1-0 libsodium23 chromium firefox-esr tesseract-ocr-ell; do
  grep -qxF "$needed" <<<"$names" || fail "Depends lacks $needed"
done
# Chromium is driven over its own DevTools pipe: no driver program is needed any longer.
! grep -qxF chromium-driver <<<"$names" || fail "Depends still names chromium-driver"

# Exactly these files (directories aside): no test programs, libraries or headers.
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
wanted=$(printf '%s\n' ./usr/bin/velmora ./usr/bin/velmora-pdf-reader \
           ./usr/share/applications/gr.velmora.Velmora.desktop \
           ./usr/share/icons/hicolor/scalable/apps/gr.velmora.Velmora.svg \
           ./usr/share/metainfo/gr.velmora.Velmora.metainfo.xml | sort)
[[ "$files" == "$wanted" ]] || fail "package files differ:"$'\n'"$files"

# The packaged program runs from an unpacked tree.
dpkg-deb -x "$deb" "$out/root"
[[ "$("$out/root/usr/bin/velmora" --version)" == "Velmora $version" ]] || fail "--version"
echo "deb: ok ($(basename "$deb"))"
