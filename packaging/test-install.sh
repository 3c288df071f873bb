#!/bin/bash
# Installs the built project into a temporary root and checks what a desktop needs:
# bin/velmora that answers --version, the PDF reader beside it, a valid desktop entry, our icon,
# valid AppStream metainfo.
# Usage: test-install.sh BUILD_DIR CMAKE VERSION
set -euo pipefail
build=$1 cmake=$2 version=$3
root=$(mktemp -d "${TMPDIR:-/tmp}/velmora-install.XXXXXX")
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$root" "$cmake" --install "$build" --prefix /usr >/dev/null
id=gr.velmora.Velmora
expected=(
  usr/bin/velmora
  usr/bin/velmora-pdf-reader
  "usr/share/applications/$id.desktop"
  "usr/share/icons/hicolor/scalable/apps/$id.svg"
  "usr/share/metainfo/$id.metainfo.xml"
)
for f in "${expected[@]}"; do [[ -f "$root/$f" ]] || fail "$f is not installed"; done
[[ -x "$root/usr/bin/velmora" ]] || fail "bin/velmora is not executable"
[[ -x "$root/usr/bin/velmora-pdf-reader" ]] || fail "bin/velmora-pdf-reader is not executable"
# Nothing else: no test programs, libraries or headers in the package.
actual=$(cd "$root" && find . -type f | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
[[ "$actual" == "$wanted" ]] || fail "installed files differ:"$'\n'"$actual"

out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/velmora" --version)
[[ "$out" == "Velmora $version" ]] || fail "velmora --version printed '$out'"

desktop-file-validate "$root/usr/share/applications/$id.desktop" || fail "desktop entry invalid"
grep -qx "Exec=velmora" "$root/usr/share/applications/$id.desktop" || fail "Exec is not velmora"
grep -qx "Icon=$id" "$root/usr/share/applications/$id.desktop" || fail "Icon is not ours"
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/$id.metainfo.xml" \
  || fail "metainfo invalid"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" \
  "$root/usr/share/metainfo/$id.metainfo.xml" || fail "metainfo does not launch our entry"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/$id.metainfo.xml" \
  || fail "metainfo does not list version $version"
grep -q "<svg" "$root/usr/share/icons/hicolor/scalable/apps/$id.svg" || fail "icon is not SVG"
echo "install: ok"
