#!/bin/sh
# install.sh and the lighttpd snippet of the release archives, on a folder
# laid out as an archive unpacks (with the given programs) and on receiver
# roots made here: install over the receiver's originals, upgrade twice,
# reinstall, uninstall (the originals back), roots left by earlier installs
# (<name>.old), a failed copy, a full disk, a root of another CPU, a folder
# with one program of another CPU, a root without programs, a damaged file;
# programs that cannot run there, an old kernel, busybox's shell and tools;
# the owner's page in its own folder of the web root, beside the receiver's
# own front end, which stays as it was.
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
mkdir "$pkg/receiver-web"
cp "$src/page/"* "$pkg/receiver-web/"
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

$install_sh "$pkg/install.sh" "$root" >/dev/null || fail "install into a fresh root"
for f in index.html style.css app.js i18n.js queries.js icon.png manifest.json; do
  same "$pkg/receiver-web/$f" "$page/$f" "page file $f not in the web root's receiver-web"
  [ ! -x "$page/$f" ] || fail "page file $f installed executable"
done
frontend_unchanged "install"
same "$pkg/request" "$cgi/request" "request not in the web root's cgi-bin"
same "$pkg/recording" "$cgi/recording" "recording not in the web root's cgi-bin"
same "$pkg/vux2mpeg" "$bin/vux2mpeg" "vux2mpeg not in usr/bin"
[ -x "$cgi/request" ] || fail "installed request not executable"
[ ! -e "$cgi/request.orig" ] && [ ! -e "$cgi/request.old" ] || fail "fresh install kept a file"
$install_sh "$pkg/install.sh" --uninstall "$root" >/dev/null || fail "uninstall of a fresh install"
[ ! -e "$cgi/request" ] && [ ! -e "$bin/vux2mpeg" ] || fail "uninstall left a program"
[ ! -e "$page" ] || fail "uninstall left the page's folder: $(ls -A "$page")"
frontend_unchanged "uninstall"
$install_sh "$pkg/install.sh" --uninstall "$root" >/dev/null || fail "second uninstall"
frontend_unchanged "a second uninstall"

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
# A df that finds no file system for the directory (busybox's in a chroot)
# prints only its heading: the free space is unknown, and the install goes on.
printf '#!/bin/sh\necho "Filesystem 1024-blocks Used Available Capacity Mounted on"\n' >"$work/fakebin/df"
PATH="$work/fakebin:$PATH" $install_sh "$pkg/install.sh" "$root" >"$work/out" 2>&1 ||
  fail "a df without the directory's file system refused the install: $(cat "$work/out")"
grep -q "cannot tell the free space" "$work/out" || fail "unknown free space not said: $(cat "$work/out")"
same "$pkg/request" "$cgi/request" "install with the free space unknown did not install"
$install_sh "$pkg/install.sh" "$root" >/dev/null || fail "install with room"
same "$pkg/request" "$cgi/request" "install with room did not install"
$install_sh "$pkg/install.sh" --uninstall "$root" >/dev/null || fail "last uninstall"
same "$work/maker.request" "$cgi/request" "last uninstall did not restore the maker's request"
rm -rf "$root/var" "$root/usr"

# Other places inside the root.
$install_sh "$pkg/install.sh" --www /srv/web --bin /opt/bin "$root" >/dev/null || fail "--www/--bin"
[ -f "$root/srv/web/cgi-bin/request" ] && [ -f "$root/opt/bin/vux2mpeg" ] &&
  [ -f "$root/srv/web/receiver-web/index.html" ] || fail "--www/--bin not followed"

# A root of another CPU: the same ELF header but another machine.
other=$work/other
mkdir -p "$other/bin"
head -c 18 "$request" >"$other/bin/sh"
printf '\377\377' >>"$other/bin/sh"
if $install_sh "$pkg/install.sh" "$other" >"$work/out" 2>&1; then fail "installed into a root of another CPU"; fi
grep -q "another CPU" "$work/out" || fail "no reason given for another CPU: $(cat "$work/out")"
[ ! -e "$other/var" ] && [ ! -e "$other/usr" ] || fail "wrote into a root of another CPU"

# A folder with one program of another CPU (all checksums right): refused
# like a root of another CPU, naming that program, whichever it is.
rm -rf "$root/var" "$root/usr"
for name in vux2mpeg recording; do
  cp "$pkg/$name" "$work/$name.kept"
  printf '\377\377' | dd of="$pkg/$name" bs=1 seek=18 conv=notrunc 2>/dev/null
  sums
  if $install_sh "$pkg/install.sh" "$root" >"$work/out" 2>&1; then
    fail "installed a folder whose $name is for another CPU"
  fi
  grep -q "another CPU.*$name" "$work/out" || fail "refusal does not name $name: $(cat "$work/out")"
  [ ! -e "$root/var" ] && [ ! -e "$root/usr" ] || fail "wrote a folder whose $name is for another CPU"
  cp "$work/$name.kept" "$pkg/$name"
done
sums

# A root without any program to tell its CPU by.
mkdir -p "$work/empty"
if $install_sh "$pkg/install.sh" "$work/empty" >/dev/null 2>&1; then fail "installed into an empty root"; fi

# A file that does not match SHA256SUMS is not installed.
rm -rf "$root/var" "$root/usr"
printf 'x' >>"$pkg/vux2mpeg"
if $install_sh "$pkg/install.sh" "$root" >/dev/null 2>&1; then fail "installed a damaged folder"; fi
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
  # Programs without a floating-point instruction (the release's) must
  # install there; others (a test build linked for the FPU) must be refused.
  nofpu=
  "$src/scripts/fpu-check.sh" "$pkg/request" "$pkg/vux2mpeg" "$pkg/recording" >"$work/fpu" 2>&1 &&
    nofpu=1
  for cpu in 405 mpc8xx; do
    if "$pkg/install.sh" --try-with "qemu-ppc -cpu $cpu" "$root" >"$work/out" 2>&1; then
      [ -n "$nofpu" ] || fail "installed FPU programs on $cpu: $(cat "$work/fpu")"
      same "$pkg/request" "$cgi/request" "programs tried on $cpu not installed"
      "$pkg/install.sh" --uninstall "$root" >/dev/null
    else
      [ -z "$nofpu" ] || fail "refused programs without FPU instructions on $cpu: $(cat "$work/out")"
      grep -q "SIGILL" "$work/out" || fail "no SIGILL named on $cpu: $(cat "$work/out")"
      [ "$(snapshot "$root")" = "$before" ] || fail "a refused install on $cpu changed the root"
    fi
  done
  "$pkg/install.sh" --try-with "qemu-ppc" "$root" >"$work/out" 2>&1 ||
    fail "refused on qemu-ppc's default CPU: $(cat "$work/out")"
fi

# --- lighttpd: the snippet, the receiver's names, the password ----------------
# A receiver whose web server is lighttpd: the programs are never left
# without digest authentication, and RECEIVER_WEB_HOSTS holds its own names.
lroot=$work/lroot ldir=$work/lroot/etc/lighttpd
mkdir -p "$lroot/bin" "$ldir"
cp "$request" "$lroot/bin/busybox"
ln -s /bin/busybox "$lroot/bin/sh"
printf 'server.port = 80\n' >"$ldir/lighttpd.conf"
echo receiver >"$lroot/etc/hostname"
printf 'nameserver 192.0.2.1\nsearch fritz.box home.example\ndomain fritz.box\n' \
  >"$lroot/etc/resolv.conf"
snippet=$ldir/lighttpd-receiver-web.conf
include='include "/etc/lighttpd/lighttpd-receiver-web.conf"'
hosts_line() { sed -n 's/^ *"RECEIVER_WEB_HOSTS" => "\(.*\)",$/\1/p' "$snippet"; }
$install_sh "$pkg/install.sh" "$lroot" </dev/null >"$work/out" 2>&1 ||
  fail "install with lighttpd: $(cat "$work/out")"
[ "$(hosts_line)" = "receiver receiver.fritz.box receiver.home.example" ] ||
  fail "RECEIVER_WEB_HOSTS is '$(hosts_line)'"
[ "$(grep -cxF "$include" "$ldir/lighttpd.conf")" = 1 ] || fail "lighttpd.conf does not include the snippet"
pw=$(sed -n 's/^made the password of user "owner" for the receiver.s web programs: //p' "$work/out")
[ ${#pw} -eq 24 ] || fail "no password printed: $(cat "$work/out")"
want="owner:receiver:$(printf '%s' "owner:receiver:$pw" | md5sum | sed 's/ .*//')"
[ "$(cat "$ldir/htdigest")" = "$want" ] || fail "htdigest is '$(cat "$ldir/htdigest")', want '$want'"
[ -z "$(find "$ldir/htdigest" -perm /077)" ] || fail "htdigest readable by others"
same "$pkg/request" "$lroot/var/www/cgi-bin/request" "request not installed beside lighttpd"
PATH=$PATH:/usr/sbin
if command -v lighttpd >/dev/null 2>&1; then
  printf 'server.document-root = "%s"\nserver.port = 8080\ninclude "%s"\n' "$work" "$snippet" \
    >"$work/lighttpd-installed.conf"
  lighttpd -tt -f "$work/lighttpd-installed.conf" >"$work/out" 2>&1 ||
    fail "lighttpd rejects the installed snippet: $(cat "$work/out")"
fi
# Upgrade: the owner's paths and password stay, the names follow the box,
# the include is not doubled.
sed 's|/var/data/chan.db|/mnt/data/chan.db|' "$snippet" >"$work/edited" && cp "$work/edited" "$snippet"
cp "$ldir/htdigest" "$work/htdigest.before"
echo box >"$lroot/etc/hostname"
$install_sh "$pkg/install.sh" "$lroot" </dev/null >"$work/out" 2>&1 ||
  fail "upgrade with lighttpd: $(cat "$work/out")"
grep -q '"/mnt/data/chan.db"' "$snippet" || fail "upgrade replaced the owner's snippet"
[ "$(hosts_line)" = "box box.fritz.box box.home.example" ] || fail "upgrade: names '$(hosts_line)'"
same "$work/htdigest.before" "$ldir/htdigest" "upgrade replaced the password file"
grep -q password "$work/out" && fail "upgrade printed a password: $(cat "$work/out")"
[ "$(grep -cxF "$include" "$ldir/lighttpd.conf")" = 1 ] || fail "upgrade doubled the include"
# A snippet of an earlier release, without the setting: it goes in.
grep -v RECEIVER_WEB_HOSTS "$snippet" >"$work/old" && cp "$work/old" "$snippet"
$install_sh "$pkg/install.sh" "$lroot" </dev/null >/dev/null 2>&1 || fail "upgrade of an old snippet"
[ "$(hosts_line)" = "box box.fritz.box box.home.example" ] || fail "old snippet: names '$(hosts_line)'"
# Uninstall: the include and the snippet go, the password file stays.
$install_sh "$pkg/install.sh" --uninstall "$lroot" >/dev/null 2>&1 || fail "uninstall with lighttpd"
[ "$(cat "$ldir/lighttpd.conf")" = "server.port = 80" ] || fail "uninstall left lighttpd.conf as $(cat "$ldir/lighttpd.conf")"
[ ! -e "$snippet" ] || fail "uninstall left the snippet"
[ -s "$ldir/htdigest" ] || fail "uninstall removed the password file"
[ ! -e "$lroot/var/www/cgi-bin/request" ] || fail "uninstall with lighttpd left request"
# A root without etc/hostname: no names but the defaults, still a password.
rm -f "$lroot/etc/hostname" "$ldir/htdigest"
$install_sh "$pkg/install.sh" "$lroot" </dev/null >/dev/null 2>&1 || fail "install without a host name"
[ "$(hosts_line)" = "" ] || fail "names without a host name: '$(hosts_line)'"
[ -s "$ldir/htdigest" ] || fail "no password file made"

# --- The receiver's shell and tools --------------------------------------------
# busybox sh with only the applets a small receiver has: no sha256sum, so
# MD5SUMS is checked.
if command -v busybox >/dev/null 2>&1; then
  applets=$work/receiver-applets busybox=$(command -v busybox)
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
