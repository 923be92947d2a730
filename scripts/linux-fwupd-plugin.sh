#!/usr/bin/env bash
# Builds the firmware daemon's plugin for Orv units (linux-firmware-service/plugin) as a module
# that Debian 12's own fwupd loads, from Debian's fwupd source package at the version of the
# machine's fwupd package. Prints the prefix on the last line; in it:
#
#   module/libfu_plugin_orv_hid.so   the module (stripped), for /usr/lib/x86_64-linux-gnu/fwupd-VERSION/
#   module/orv-hid.quirk             its quirk, for /usr/share/fwupd/quirks.d/
#   module/fwupd-version             the daemon version the module is for (VERSION above)
#   module/plugin-folder             where below /usr it goes (lib/x86_64-linux-gnu/fwupd-VERSION)
#   daemon/usr/...                   the rest of that build: the daemon's libraries the module
#                                    links, which the package's dependency scan reads
#   builtin/                         with --builtin: the same tree with the plugin built in, as
#                                    the daemon's own plugins are, and with the daemon-side fix
#                                    proposed upstream (linux-firmware-service/upstream/*.patch)
#
#   scripts/linux-fwupd-plugin.sh [--builtin]
#
# The module is tied to the daemon build it was compiled against (the daemon loads it only from
# its versioned folder): it is rebuilt when Debian moves fwupd to another version.
#
# The tree is cut down to this one plugin (no option switches plugins off one by one), which
# builds in about a minute instead of several. The build dependencies are installed with
# apt-get build-dep when dpkg-checkbuilddeps finds any missing (sudo when not root).
#
# The prefix is ~/.cache/orv-linux-deps/fwupd-<key> (ORV_LINUX_DEPS_CACHE overrides the parent),
# keyed by the source version, the compiler, Debian's build flags, this script and the plugin's
# sources; concurrent runs wait on a lock, a finished prefix has a .complete marker.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PLUGIN="$ROOT/linux-firmware-service/plugin"
JOBS=${JOBS:-2}
builtin=false
[ "${1:-}" = "--builtin" ] && builtin=true
log() { echo "linux-fwupd-plugin: $*" >&2; }

CACHE=${ORV_LINUX_DEPS_CACHE:-$HOME/.cache/orv-linux-deps}
mkdir -p "$CACHE"
version=$(dpkg-query -W -f='${Version}' fwupd 2>/dev/null || true)
if [ -z "$version" ]; then
  # apt-cache takes a second where apt keeps no binary cache; its answer changes only with the
  # package lists, so it is kept for as long as they stay as they are.
  lists=$(stat -c '%n %s %Y' /var/lib/apt/lists/*Packages* 2>/dev/null | sha256sum | cut -c1-16)
  known="$CACHE/fwupd-candidate-$lists"
  [ -s "$known" ] || apt-cache policy fwupd 2>/dev/null | sed -n 's/^ *Candidate: //p' >"$known"
  version=$(cat "$known")
fi
[ -n "$version" ] && [ "$version" != "(none)" ] ||
  { log "no fwupd package is known to apt (apt-get update?)"; exit 1; }
upstream=${version#*:}
upstream=${upstream%%-*}
command -v dpkg-buildflags >/dev/null || { log "dpkg-buildflags missing (package dpkg-dev)"; exit 1; }
export DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath,-fixdebugpath"
eval "$(dpkg-buildflags --export=sh | grep -E '^export (CPPFLAGS|CFLAGS|LDFLAGS)=' | sed 's/^export /flag_/')"
cflags="$flag_CPPFLAGS $flag_CFLAGS"
ldflags=$flag_LDFLAGS
UPSTREAM="$ROOT/linux-firmware-service/upstream"
plugin_sum=$(cd "$ROOT/linux-firmware-service" && find plugin upstream -type f | LC_ALL=C sort | xargs sha256sum | sha256sum | cut -c1-16)
key_text="fwupd=$version $(cc --version | head -1) [$cflags] [$ldflags] script=$(sha256sum "$0" | cut -c1-16) plugin=$plugin_sum"
key=$(echo "$key_text" | sha256sum | cut -c1-16)
PREFIX="$CACHE/fwupd-$key"

done_already() { [ -f "$PREFIX/.complete" ] && { ! $builtin || [ -f "$PREFIX/builtin/.complete" ]; }; }
if done_already; then
  echo "$PREFIX"
  exit 0
fi
exec 9>"$PREFIX.lock"
flock 9
if done_already; then
  echo "$PREFIX"
  exit 0
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/orv-linux-fwupd.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
start=$SECONDS
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

(cd "$WORK" && { apt-get source -qq "fwupd=$version" || apt-get source -qq fwupd/bookworm; } >"$WORK/fetch.log" 2>&1) ||
  { cat "$WORK/fetch.log" >&2; log "apt-get source fwupd failed (are deb-src entries enabled? scripts/enable-deb-src.sh)"; exit 1; }
src=$(find "$WORK" -maxdepth 1 -mindepth 1 -type d -name 'fwupd-*' | head -1)
if ! (cd "$src" && dpkg-checkbuilddeps >/dev/null 2>&1); then
  log "installing fwupd's build dependencies (apt-get build-dep fwupd)"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 -y -qq build-dep "fwupd=$version" \
    >"$WORK/deps.log" 2>&1 || { tail -20 "$WORK/deps.log" >&2; log "apt-get build-dep fwupd failed"; exit 1; }
fi

# tree_with_plugin DIR MODULE: a copy of the source whose plugin list holds only this plugin,
# built as a module (true) or into the daemon (false).
tree_with_plugin() {
  local dir=$1 module=$2
  cp -a "$src" "$dir"
  mkdir -p "$dir/plugins/orv-hid"
  cp "$PLUGIN"/*.c "$PLUGIN"/*.h "$PLUGIN"/meson.build "$PLUGIN"/orv-hid.quirk "$PLUGIN"/README.md "$dir/plugins/orv-hid/"
  python3 - "$dir/plugins/meson.build" "$module" <<'EOF'
import sys
path, module = sys.argv[1], sys.argv[2]
text = open(path).read()
start = text.index('plugins = {')
end = text.index('}\n', start) + 2
cut = "plugins = {\n  'orv-hid': false,\n}\n"
if module == 'true':
    cut = "orv_hid_module = true\n" + cut
open(path, 'w').write(text[:start] + cut + text[end:])
EOF
}

# configure_build DIR BUILD STAGE: Debian's layout (prefix /usr), so that the module's run path
# and the daemon's plugin folder are the ones of Debian's fwupd; installed into STAGE.
configure_build() {
  local dir=$1 build=$2 stage=$3
  { CFLAGS="$cflags -ffile-prefix-map=$dir=fwupd" LDFLAGS="$ldflags" meson setup "$build" "$dir" \
      --prefix=/usr --libdir=lib/x86_64-linux-gnu --sysconfdir=/etc --localstatedir=/var \
      --buildtype=plain -Dpython=/usr/bin/python3 \
      -Ddocs=disabled -Dman=false -Dintrospection=disabled -Dtests=false -Dumockdev_tests=disabled \
      -Dplugin_flashrom=disabled -Dplugin_modem_manager=disabled -Dplugin_uefi_capsule_splash=false \
      -Dhsi=disabled -Dbluez=disabled -Dpassim=disabled -Dlibdrm=disabled -Dprotobuf=disabled \
      -Dlibmnl=disabled -Dvalgrind=disabled -Dsystemd=disabled -Dpolkit=disabled -Dlvfs=disabled \
      -Dfirmware-packager=false -Dmetainfo=false -Dbash_completion=false -Dfish_completion=false \
      -Dsupported_build=enabled &&
    CCACHE_DISABLE=1 ninja -C "$build" -j "$JOBS" &&
    DESTDIR="$stage" meson install -C "$build" --no-rebuild; } >"$build.log" 2>&1 ||
    { tail -40 "$build.log" >&2; log "fwupd with the plugin failed to build ($dir)"; exit 1; }
  # Kept with the result; the plugin's own sources must build without a warning.
  cp "$build.log" "$stage/build.log"
  if grep -A3 'plugins/orv-hid/.*warning' "$build.log" >&2; then
    log "the plugin's sources build with warnings (above)"
    exit 1
  fi
}

STAGE="$PREFIX.partial"
if [ -f "$PREFIX/.complete" ]; then
  mv "$PREFIX" "$STAGE"
  rm -f "$STAGE/.complete"
else
  rm -rf "$STAGE"
  mkdir -p "$STAGE/module"
  log "building the module into $PREFIX ($key_text)"
  tree_with_plugin "$WORK/tree-module" true
  configure_build "$WORK/tree-module" "$WORK/build-module" "$STAGE/daemon"
  libdir_pkg="usr/lib/x86_64-linux-gnu/fwupd-$upstream"
  [ -f "$STAGE/daemon/$libdir_pkg/libfu_plugin_orv_hid.so" ] ||
    { log "the build installed no $libdir_pkg/libfu_plugin_orv_hid.so"; exit 1; }
  # Stripped as a package ships it: what the tests load is what is packed.
  objcopy --strip-unneeded "$STAGE/daemon/$libdir_pkg/libfu_plugin_orv_hid.so" "$STAGE/module/libfu_plugin_orv_hid.so"
  # The tests' daemon finds the module in the folder they name, not beside its own plugins.
  rm "$STAGE/daemon/$libdir_pkg/libfu_plugin_orv_hid.so"
  cp "$PLUGIN/orv-hid.quirk" "$STAGE/module/"
  echo "$upstream" >"$STAGE/module/fwupd-version"
  echo "${libdir_pkg#usr/}" >"$STAGE/module/plugin-folder"
  echo "$key_text" >"$STAGE/.versions"
fi
if $builtin && [ ! -f "$STAGE/builtin/.complete" ]; then
  log "building the tree with the plugin built in"
  rm -rf "$STAGE/builtin"
  tree_with_plugin "$WORK/tree-builtin" false
  for p in "$UPSTREAM"/*.patch; do
    patch -d "$WORK/tree-builtin" -p1 -F0 -s <"$p" || { log "$(basename "$p") does not apply to fwupd $version"; exit 1; }
  done
  configure_build "$WORK/tree-builtin" "$WORK/build-builtin" "$STAGE/builtin"
  touch "$STAGE/builtin/.complete"
fi
touch "$STAGE/.complete"
rm -rf "$PREFIX"
mv "$STAGE" "$PREFIX"
log "fwupd $version with the plugin: $((SECONDS - start)) s"
echo "$PREFIX"
