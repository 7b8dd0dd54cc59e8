#!/bin/sh
# install.sh and the lighttpd snippet of the release archives, on a folder
# laid out as an archive unpacks (with the given programs) and on receiver
# roots made here: install, upgrade (<name>.old), reinstall, uninstall, a
# root of another CPU, a root without programs, a damaged file; programs
# that cannot run there, an old kernel, busybox's shell and tools; the
# owner's page in its own folder of the web root, beside the receiver's own
# front end, which stays as it was.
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
  (cd "$pkg" && files=$(find . -type f ! -name SHA256SUMS ! -name MD5SUMS | sed 's|^\./||') &&
    sha256sum $files >SHA256SUMS && md5sum $files >MD5SUMS)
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

# --- Programs tried before anything changes ----------------------------------
# Every file and its bytes under a root.
snapshot() { (cd "$1" && find . | LC_ALL=C sort && find . -type f | LC_ALL=C sort | xargs -r sha256sum); }
# The program that runs the programs under test here (an emulator or a
# checker when the suite has one), as an absolute path and its arguments.
set -- ${TEST_EXEC_WRAPPER:-env}
runner="$(command -v "$1")"
shift
runner="$runner${*:+ $*}"

rm -rf "$root/var" "$root/usr"
cp "$vux" "$pkg/vux2mpeg"
sums
"$pkg/install.sh" "$root" >/dev/null || fail "install before the tries"
printf 'v3' >>"$pkg/request"
sums
before=$(snapshot "$root")

# Stand-ins for an emulator: one whose guest dies of an illegal
# instruction, one that does not exist, one that runs the wrong program.
printf '#!/bin/sh\nkill -ILL $$\n' >"$work/sigill"
printf '#!/bin/sh\nexec /bin/true\n' >"$work/other-program"
chmod 755 "$work/sigill" "$work/other-program"
# try-with command | what the refusal must say
while IFS='|' read -r with says; do
  if "$pkg/install.sh" --try-with "$with" "$root" >"$work/out" 2>&1; then
    fail "installed although $with could not run the programs"
  fi
  grep -q "$says" "$work/out" || fail "refusal with $with does not say '$says': $(cat "$work/out")"
  grep -q "need" "$work/out" || fail "refusal with $with does not say what is needed"
  [ "$(snapshot "$root")" = "$before" ] || fail "a refused install with $with changed the root"
done <<CASES
$work/sigill|request was killed by signal SIGILL
$work/nonexistent|request could not run
$work/other-program|request could not run .*expected status 1
CASES

# A kernel older than the programs need; a release without a version.
floor=$(sed -n 's/^KERNEL_FLOOR=//p' "$pkg/install.sh")
below=${floor%.*}.$((${floor##*.} - 1))-rc1
for kernel in 2.4.37 2.6 "$below" receiver; do
  if RECEIVER_KERNEL=$kernel "$pkg/install.sh" "$root" >"$work/out" 2>&1; then
    fail "installed on kernel $kernel, below $floor"
  fi
  grep -q "Linux $kernel" "$work/out" || fail "no kernel named for $kernel: $(cat "$work/out")"
  [ "$(snapshot "$root")" = "$before" ] || fail "a refused install on kernel $kernel changed the root"
done
for kernel in "$floor" "$floor.9-rc2" 4.9.0-smp 10.0; do
  RECEIVER_KERNEL=$kernel "$pkg/install.sh" --uninstall "$root" >/dev/null
  RECEIVER_KERNEL=$kernel "$pkg/install.sh" "$root" >"$work/out" 2>&1 ||
    fail "refused kernel $kernel: $(cat "$work/out")"
done

# Programs that run where they are tried are installed.
"$pkg/install.sh" --try-with "$runner" "$root" >"$work/out" 2>&1 ||
  fail "refused programs that $runner runs: $(cat "$work/out")"
grep -q "they run" "$work/out" || fail "no word of the programs tried: $(cat "$work/out")"
same "$pkg/request" "$cgi/request" "tried programs not installed"

# PowerPC programs on the CPU models of set-top boxes without a
# floating-point unit, and on the default one.
if [ "$(od -A n -t x1 -j 16 -N 4 "$request" | tr -d ' ')" = 00020014 ] &&
   command -v qemu-ppc >/dev/null 2>&1; then
  ulimit -c 0  # qemu would write the dying guest's core here
  "$pkg/install.sh" --uninstall "$root" >/dev/null
  before=$(snapshot "$root")
  for cpu in 405 mpc8xx; do
    if "$pkg/install.sh" --try-with "qemu-ppc -cpu $cpu" "$root" >"$work/out" 2>&1; then
      # Programs without a floating-point instruction may run there.
      "$pkg/install.sh" --uninstall "$root" >/dev/null
    else
      grep -q "SIGILL" "$work/out" || fail "no SIGILL named on $cpu: $(cat "$work/out")"
      [ "$(snapshot "$root")" = "$before" ] || fail "a refused install on $cpu changed the root"
    fi
  done
  "$pkg/install.sh" --try-with "qemu-ppc" "$root" >"$work/out" 2>&1 ||
    fail "refused on qemu-ppc's default CPU: $(cat "$work/out")"
fi

# --- The receiver's shell and tools --------------------------------------------
# busybox sh with only the applets a small receiver has: no sha256sum, so
# MD5SUMS is checked.
if command -v busybox >/dev/null 2>&1; then
  applets=$work/applets busybox=$(command -v busybox)
  mkdir "$applets"
  for a in sh cat echo ls cp mv rm ln mkdir chmod sed grep od cmp uname df sync dirname \
           basename readlink md5sum; do
    ln -s "$busybox" "$applets/$a"
  done
  bb() { PATH=$applets "$busybox" sh "$pkg/install.sh" "$@"; }
  rm -rf "$root/var" "$root/usr"
  bb --try-with "$runner" "$root" >"$work/out" 2>&1 ||
    fail "busybox sh: install refused: $(cat "$work/out")"
  same "$pkg/request" "$cgi/request" "busybox sh: request not installed"
  RECEIVER_KERNEL=2.4.37 PATH=$applets "$busybox" sh "$pkg/install.sh" "$root" >/dev/null 2>&1 &&
    fail "busybox sh: installed on Linux 2.4.37"
  bb --uninstall "$root" >/dev/null || fail "busybox sh: uninstall"
  [ ! -e "$cgi/request" ] || fail "busybox sh: uninstall left request"

  before=$(snapshot "$root")
  cp "$pkg/vux2mpeg" "$work/vux2mpeg.good"
  printf 'x' >>"$pkg/vux2mpeg"
  bb "$root" >"$work/out" 2>&1 && fail "busybox sh: installed a file that does not match MD5SUMS"
  grep -q MD5SUMS "$work/out" || fail "busybox sh: MD5SUMS not named: $(cat "$work/out")"
  cp "$work/vux2mpeg.good" "$pkg/vux2mpeg"

  # A tool it needs is missing: named, nothing changed.
  rm "$applets/cmp"
  bb "$root" >"$work/out" 2>&1 && fail "busybox sh: installed without cmp"
  grep -q "lacks cmp" "$work/out" || fail "busybox sh: missing cmp not named: $(cat "$work/out")"
  rm "$applets/md5sum"
  bb "$root" >"$work/out" 2>&1 && fail "busybox sh: installed without a checksum tool"
  grep -q "sha256sum-or-md5sum" "$work/out" || fail "busybox sh: no checksum tool named"
  [ "$(snapshot "$root")" = "$before" ] || fail "busybox sh: a refused install changed the root"
else
  echo "install.sh under busybox: not tried (no busybox here)"
fi

# The snippet is a configuration lighttpd accepts, modules included.
PATH=$PATH:/usr/sbin
if command -v lighttpd >/dev/null 2>&1; then
  mkdir -p "$work/www"
  cat >"$work/lighttpd.conf" <<CONF
server.document-root = "$work/www"
server.port = 8080
include "$pkg/lighttpd-receiver-web.conf"
CONF
  lighttpd -tt -f "$work/lighttpd.conf" >"$work/out" 2>&1 ||
    fail "lighttpd rejects the snippet: $(cat "$work/out")"
else
  fail "lighttpd is not installed (a failed install: scripts/install-deps.sh check installs it)"
fi

[ "$fails" -eq 0 ] || exit 1
echo "install.sh: all cases passed"
