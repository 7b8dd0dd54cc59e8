#!/bin/sh
# install.sh and the lighttpd snippet of the release archives, on a folder
# laid out as an archive unpacks (with the given programs) and on receiver
# roots made here: install, upgrade (<name>.old), reinstall, uninstall, a
# root of another CPU, a root without programs, a damaged file; the owner's
# page in its own folder of the web root, beside the receiver's own front
# end, which stays as it was.
#
#   install_test.sh REQUEST VUX2MPEG RECORDING SOURCE_DIR
set -e
request=${1:?usage: $0 REQUEST VUX2MPEG RECORDING SOURCE_DIR} vux=${2:?} recording=${3:?}
src=${4:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
same() { cmp -s "$1" "$2" || fail "$3"; }

# The folder as an archive holds it.
pkg=$work/pkg
mkdir "$pkg"
cp "$request" "$pkg/request"
cp "$vux" "$pkg/vux2mpeg"
cp "$recording" "$pkg/recording"
cp "$src/scripts/release/install.sh" "$src/scripts/release/README" \
   "$src/scripts/release/lighttpd-receiver-web.conf" "$pkg/"
mkdir "$pkg/receiver-web"
cp "$src/page/index.html" "$src/page/style.css" "$src/page/app.js" "$pkg/receiver-web/"
sums() {
  (cd "$pkg" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | xargs sha256sum >SHA256SUMS)
}
sums

# A receiver root whose shell is a link (absolute, as on a receiver) to a
# program of the same CPU as the folder's.
root=$work/root
mkdir -p "$root/bin"
cp "$request" "$root/bin/busybox"
ln -s /bin/busybox "$root/bin/sh"

# The receiver's own front end, in the web root the page is installed into.
cgi=$root/var/www/cgi-bin bin=$root/usr/bin page=$root/var/www/receiver-web
mkdir -p "$root/var/www/img" "$work/frontend"
printf '<html>the front end of the receiver</html>\n' >"$root/var/www/index.html"
printf 'GIF89a' >"$root/var/www/img/tv_fta.gif"
printf 'body {}\n' >"$root/var/www/style.css"
cp -Rp "$root/var/www/." "$work/frontend/"
frontend_unchanged() {
  for f in index.html style.css img/tv_fta.gif; do
    same "$work/frontend/$f" "$root/var/www/$f" "$1 changed the front end's $f"
  done
}

"$pkg/install.sh" "$root" >/dev/null || fail "install into a fresh root"
for f in index.html style.css app.js; do
  same "$pkg/receiver-web/$f" "$page/$f" "page file $f not in the web root's receiver-web"
  [ ! -x "$page/$f" ] || fail "page file $f installed executable"
done
frontend_unchanged "install"
same "$pkg/request" "$cgi/request" "request not in the web root's cgi-bin"
same "$pkg/recording" "$cgi/recording" "recording not in the web root's cgi-bin"
same "$pkg/vux2mpeg" "$bin/vux2mpeg" "vux2mpeg not in usr/bin"
[ -x "$cgi/request" ] || fail "installed request not executable"
[ ! -e "$cgi/request.old" ] || fail "fresh install left a .old"

# Upgrade: a changed request replaces the old one, which stays as .old; an
# unchanged vux2mpeg is left alone.
cp "$cgi/request" "$work/request.v1"
printf 'v2' >>"$pkg/request"
sums
"$pkg/install.sh" "$root" >/dev/null || fail "upgrade"
same "$pkg/request" "$cgi/request" "upgrade did not install the new request"
same "$work/request.v1" "$cgi/request.old" "upgrade did not keep the old request"
[ ! -e "$bin/vux2mpeg.old" ] || fail "unchanged vux2mpeg got a .old"

# Installing the same again keeps the .old of the real previous version.
"$pkg/install.sh" "$root" >/dev/null || fail "reinstall"
same "$work/request.v1" "$cgi/request.old" "reinstall overwrote request.old"

# Uninstall puts the previous version back, then removes what has none.
"$pkg/install.sh" --uninstall "$root" >/dev/null || fail "uninstall"
same "$work/request.v1" "$cgi/request" "uninstall did not restore request.old"
[ ! -e "$cgi/request.old" ] || fail "uninstall left request.old"
[ ! -e "$bin/vux2mpeg" ] || fail "uninstall left vux2mpeg, which had no .old"
[ ! -e "$page" ] || fail "uninstall left the page's folder: $(ls -A "$page")"
frontend_unchanged "uninstall"
"$pkg/install.sh" --uninstall "$root" >/dev/null || fail "second uninstall"
[ ! -e "$cgi/request" ] || fail "second uninstall left request"
frontend_unchanged "a second uninstall"

# Other places inside the root.
"$pkg/install.sh" --www /srv/web --bin /opt/bin "$root" >/dev/null || fail "--www/--bin"
[ -f "$root/srv/web/cgi-bin/request" ] && [ -f "$root/opt/bin/vux2mpeg" ] &&
  [ -f "$root/srv/web/receiver-web/index.html" ] || fail "--www/--bin not followed"

# A root of another CPU: the same ELF header but another machine.
other=$work/other
mkdir -p "$other/bin"
head -c 18 "$request" >"$other/bin/sh"
printf '\377\377' >>"$other/bin/sh"
if "$pkg/install.sh" "$other" >"$work/out" 2>&1; then fail "installed into a root of another CPU"; fi
grep -q "another CPU" "$work/out" || fail "no reason given for another CPU: $(cat "$work/out")"
[ ! -e "$other/var" ] && [ ! -e "$other/usr" ] || fail "wrote into a root of another CPU"

# A root without any program to tell its CPU by.
mkdir -p "$work/empty"
if "$pkg/install.sh" "$work/empty" >/dev/null 2>&1; then fail "installed into an empty root"; fi

# A file that does not match SHA256SUMS is not installed.
rm -rf "$root/var" "$root/usr"
printf 'x' >>"$pkg/vux2mpeg"
if "$pkg/install.sh" "$root" >/dev/null 2>&1; then fail "installed a damaged folder"; fi
[ ! -e "$cgi/request" ] || fail "installed from a damaged folder"

# The snippet is a configuration lighttpd accepts, modules included.
if command -v lighttpd >/dev/null 2>&1; then
  mkdir -p "$work/www"
  cat >"$work/lighttpd.conf" <<CONF
server.document-root = "$work/www"
server.port = 8080
include "$pkg/lighttpd-receiver-web.conf"
CONF
  lighttpd -tt -f "$work/lighttpd.conf" >"$work/out" 2>&1 ||
    fail "lighttpd rejects the snippet: $(cat "$work/out")"
fi

[ "$fails" -eq 0 ] || exit 1
echo "install.sh: all cases passed"
