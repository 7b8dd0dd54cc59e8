#!/bin/sh
# install.sh and the lighttpd snippet of the release archives, on a folder
# laid out as an archive unpacks (with the given programs) and on receiver
# roots made here: install over the receiver's originals, upgrade twice,
# reinstall, uninstall (the originals back), roots left by earlier installs
# (<name>.old), a failed copy, a full disk, a root of another CPU, a root
# without programs, a damaged file.
#
#   [BUSYBOX=PATH] install_test.sh REQUEST VUX2MPEG RECORDING SOURCE_DIR
#
# With BUSYBOX, install.sh runs under that busybox's sh with its applets
# first on the PATH, as on a receiver.
set -e
request=${1:?usage: $0 REQUEST VUX2MPEG RECORDING SOURCE_DIR} vux=${2:?} recording=${3:?}
src=${4:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
install_sh=
if [ -n "$BUSYBOX" ]; then
  mkdir "$work/applets"
  for a in $("$BUSYBOX" --list); do ln -s "$BUSYBOX" "$work/applets/$a"; done
  PATH=$work/applets:$PATH
  install_sh="$BUSYBOX sh"
fi
same() { cmp -s "$1" "$2" || fail "$3"; }

# The folder as an archive holds it.
pkg=$work/pkg
mkdir "$pkg"
cp "$request" "$pkg/request"
cp "$vux" "$pkg/vux2mpeg"
cp "$recording" "$pkg/recording"
cp "$src/scripts/release/install.sh" "$src/scripts/release/README" \
   "$src/scripts/release/lighttpd-receiver-web.conf" "$pkg/"
sums() { (cd "$pkg" && ls | grep -vx SHA256SUMS | xargs sha256sum >SHA256SUMS); }
sums

# A receiver root whose shell is a link (absolute, as on a receiver) to a
# program of the same CPU as the folder's.
root=$work/root
mkdir -p "$root/bin"
cp "$request" "$root/bin/busybox"
ln -s /bin/busybox "$root/bin/sh"

cgi=$root/var/www/cgi-bin bin=$root/usr/bin
$install_sh "$pkg/install.sh" "$root" >/dev/null || fail "install into a fresh root"
same "$pkg/request" "$cgi/request" "request not in the web root's cgi-bin"
same "$pkg/recording" "$cgi/recording" "recording not in the web root's cgi-bin"
same "$pkg/vux2mpeg" "$bin/vux2mpeg" "vux2mpeg not in usr/bin"
[ -x "$cgi/request" ] || fail "installed request not executable"
[ ! -e "$cgi/request.orig" ] && [ ! -e "$cgi/request.old" ] || fail "fresh install kept a file"
$install_sh "$pkg/install.sh" --uninstall "$root" >/dev/null || fail "uninstall of a fresh install"
[ ! -e "$cgi/request" ] && [ ! -e "$bin/vux2mpeg" ] || fail "uninstall left a program"

# The receiver maker's own request and vux2mpeg (no recording), as the box
# came.
maker() {
  mkdir -p "$cgi" "$bin"
  printf 'the maker\047s request\n' >"$cgi/request"
  printf 'the maker\047s vux2mpeg\n' >"$bin/vux2mpeg"
  chmod 750 "$cgi/request"
  cp -p "$cgi/request" "$work/maker.request"
  cp -p "$bin/vux2mpeg" "$work/maker.vux2mpeg"
}
# Our programs of version N: the folder's with N appended.
version() {
  for p in request recording vux2mpeg; do cp "$work/pkg.v0/$p" "$pkg/$p"; printf '%s' "$1" >>"$pkg/$p"; done
  sums
}
mkdir "$work/pkg.v0"
cp "$pkg/request" "$pkg/recording" "$pkg/vux2mpeg" "$work/pkg.v0/"
# True when nothing but the programs is left in the program directories.
no_leftovers() {
  [ -z "$(ls "$cgi" "$bin" | grep -E '[.](orig|old|new)$')" ]
}

# Install, upgrade twice (the second with an unchanged vux2mpeg), reinstall,
# uninstall: the maker's files are back, byte for byte and with their mode.
maker
version 1
$install_sh "$pkg/install.sh" "$root" >"$work/out" || fail "install over the maker's files"
grep -q "original $cgi/request as request.orig" "$work/out" || fail "install did not say it kept request"
same "$pkg/request" "$cgi/request" "install did not install request"
for v in 2 3; do
  version $v
  [ $v = 3 ] && cp "$bin/vux2mpeg" "$pkg/vux2mpeg" && sums
  $install_sh "$pkg/install.sh" "$root" >/dev/null || fail "upgrade $v"
  same "$pkg/request" "$cgi/request" "upgrade $v did not install request"
  same "$work/maker.request" "$cgi/request.orig" "upgrade $v changed request.orig"
  same "$work/maker.vux2mpeg" "$bin/vux2mpeg.orig" "upgrade $v changed vux2mpeg.orig"
  [ ! -e "$cgi/recording.orig" ] || fail "upgrade $v kept our own recording as the original"
done
$install_sh "$pkg/install.sh" "$root" >/dev/null || fail "reinstall"
same "$work/maker.request" "$cgi/request.orig" "reinstall changed request.orig"
$install_sh "$pkg/install.sh" --uninstall "$root" >"$work/out" || fail "uninstall"
same "$work/maker.request" "$cgi/request" "uninstall did not bring the maker's request back"
same "$work/maker.vux2mpeg" "$bin/vux2mpeg" "uninstall did not bring the maker's vux2mpeg back"
[ "$(stat -c %a "$cgi/request")" = 750 ] || fail "uninstall lost the maker's request's mode"
[ ! -e "$cgi/recording" ] || fail "uninstall left recording, which the maker had not"
no_leftovers || fail "uninstall left files: $(ls "$cgi" "$bin")"

# Roots that earlier installs left, each a .old beside our programs: the
# maker's original after one upgrade (it becomes the .orig), or our own
# previous version after two (the original is gone; install.sh says so).
# Both the next install and an uninstall straight away take them over.
for action in install uninstall; do
  for kept in maker ours; do
    rm -rf "$root/var" "$root/usr"
    maker
    version 1
    mv "$cgi/request" "$cgi/request.old"
    [ $kept = maker ] || cp "$pkg/request" "$cgi/request.old"
    cp "$pkg/request" "$cgi/request"
    version 2
    if [ $action = install ]; then
      $install_sh "$pkg/install.sh" "$root" >"$work/out" || fail "$action over an earlier $kept .old"
      [ ! -e "$cgi/request.old" ] || fail "$action kept $kept request.old"
    fi
    $install_sh "$pkg/install.sh" --uninstall "$root" >>"$work/out" || fail "uninstall after $action, $kept .old"
    if [ $kept = maker ]; then
      same "$work/maker.request" "$cgi/request" "$action: the maker's request.old not restored"
    else
      [ ! -e "$cgi/request" ] || fail "$action: our own request.old restored as the original"
      grep -q "original $cgi/request was lost by an earlier upgrade" "$work/out" ||
        fail "$action: lost original not reported: $(cat "$work/out")"
    fi
    same "$work/maker.vux2mpeg" "$bin/vux2mpeg" "$action, $kept .old: vux2mpeg not left as it was"
    no_leftovers || fail "$action, $kept .old: files left: $(ls "$cgi" "$bin")"
  done
done

# A copy that fails (here vux2mpeg's, whose place is taken) changes no
# installed program and leaves no copy behind.
rm -rf "$root/var" "$root/usr"
maker
version 1
$install_sh "$pkg/install.sh" "$root" >/dev/null || fail "install before the failed copy"
cp -p "$cgi/request" "$work/request.v1"
version 2
mkdir -p "$bin/vux2mpeg.new/vux2mpeg"
if $install_sh "$pkg/install.sh" "$root" >"$work/out" 2>&1; then fail "a failed copy reported success"; fi
grep -q "could not copy vux2mpeg" "$work/out" || fail "failed copy not named: $(cat "$work/out")"
same "$work/request.v1" "$cgi/request" "a failed copy changed request"
[ ! -e "$cgi/request.new" ] && [ ! -e "$cgi/recording.new" ] || fail "a failed copy left a .new"
same "$work/maker.request" "$cgi/request.orig" "a failed copy changed request.orig"
rm -rf "$bin/vux2mpeg.new"

# A disk without room for the copies: nothing is copied.
mkdir -p "$work/fakebin"
cat >"$work/fakebin/df" <<'DF'
#!/bin/sh
echo "Filesystem 1024-blocks Used Available Capacity Mounted on"
echo "/dev/mtdblock3 16384 16284 100 99% /"
DF
chmod 755 "$work/fakebin/df"
if PATH="$work/fakebin:$PATH" $install_sh "$pkg/install.sh" "$root" >"$work/out" 2>&1; then
  fail "installed onto a full disk"
fi
grep -q "not enough room in /" "$work/out" || fail "full disk not reported: $(cat "$work/out")"
same "$work/request.v1" "$cgi/request" "a full disk changed request"
no_leftovers_but_orig() { [ -z "$(ls "$cgi" "$bin" | grep -E '[.](old|new)$')" ]; }
no_leftovers_but_orig || fail "a full disk left copies: $(ls "$cgi" "$bin")"
$install_sh "$pkg/install.sh" "$root" >/dev/null || fail "install with room"
same "$pkg/request" "$cgi/request" "install with room did not install"
$install_sh "$pkg/install.sh" --uninstall "$root" >/dev/null || fail "last uninstall"
same "$work/maker.request" "$cgi/request" "last uninstall did not restore the maker's request"
rm -rf "$root/var" "$root/usr"

# Other places inside the root.
$install_sh "$pkg/install.sh" --www /srv/web --bin /opt/bin "$root" >/dev/null || fail "--www/--bin"
[ -f "$root/srv/web/cgi-bin/request" ] && [ -f "$root/opt/bin/vux2mpeg" ] ||
  fail "--www/--bin not followed"

# A root of another CPU: the same ELF header but another machine.
other=$work/other
mkdir -p "$other/bin"
head -c 18 "$request" >"$other/bin/sh"
printf '\377\377' >>"$other/bin/sh"
if $install_sh "$pkg/install.sh" "$other" >"$work/out" 2>&1; then fail "installed into a root of another CPU"; fi
grep -q "another CPU" "$work/out" || fail "no reason given for another CPU: $(cat "$work/out")"
[ ! -e "$other/var" ] && [ ! -e "$other/usr" ] || fail "wrote into a root of another CPU"

# A root without any program to tell its CPU by.
mkdir -p "$work/empty"
if $install_sh "$pkg/install.sh" "$work/empty" >/dev/null 2>&1; then fail "installed into an empty root"; fi

# A file that does not match SHA256SUMS is not installed.
rm -rf "$root/var" "$root/usr"
printf 'x' >>"$pkg/vux2mpeg"
if $install_sh "$pkg/install.sh" "$root" >/dev/null 2>&1; then fail "installed a damaged folder"; fi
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
