#!/bin/sh
# Installs the receiver's web programs from this folder into a receiver's
# root file system, or takes them out again.
#
#   ./install.sh [--www DIR] [--bin DIR] [--lighttpd DIR] [--try-with CMD] [ROOT]
#   ./install.sh [--www DIR] [--bin DIR] [--lighttpd DIR] --uninstall [ROOT]
#
# ROOT (default /) is the receiver's root: / on the receiver itself, or a
# mounted or unpacked image of it. DIR are paths inside ROOT: the web root
# (default /var/www; CGI programs go into its cgi-bin), the directory of
# command-line programs (default /usr/bin) and lighttpd's (default
# /etc/lighttpd).
#
# Where the web server is lighttpd (DIR/lighttpd.conf exists), the programs
# never stay reachable without a password: before any program is copied,
# lighttpd-receiver-web.conf goes beside lighttpd.conf (kept as the owner
# edited it on an upgrade), lighttpd.conf includes it, RECEIVER_WEB_HOSTS
# there gets the receiver's own names (its host name, alone and with each
# search domain of etc/resolv.conf), and the digest password file is made
# when it is missing: asking for the password on a terminal, else making one
# and printing it. --uninstall takes the include and the snippet out again
# and leaves the password file. Restart lighttpd afterwards.
#
# The receiver maker's file that the first install replaces is kept beside
# it as <name>.orig, never overwritten; --uninstall puts each <name>.orig
# back, or removes our program where there is none. Installing the same
# file again changes nothing. Refuses a root whose programs are built for
# another CPU than this folder's, and a root without the room for them.
#
# Before it changes anything it runs each program here once, in a way that
# touches nothing, and refuses the install when one cannot run: on the
# receiver itself directly, into another ROOT through CMD (an emulator of
# the receiver's CPU, e.g. --try-with 'qemu-ppc -cpu 405'), else it says
# that it could not try them. On the receiver it also refuses a kernel
# older than these programs need.
set -e

# The files this folder installs, each name:where (cgi: the web root's
# cgi-bin; bin: the program directory). `make dist` packs exactly these: a
# script scripts/<name>, else the build's program <name>. A new CGI program
# also goes into cgi.assign of lighttpd-receiver-web.conf.
FILES="request:cgi recording:cgi vux2mpeg:bin"
# The owner's page, in a folder of its own in the web root (www: the web
# root), beside the receiver's own front end and never over it; `make dist`
# takes receiver-web/<name> from page/<name>.
FILES="$FILES receiver-web/index.html:www receiver-web/style.css:www receiver-web/app.js:www"
FILES="$FILES receiver-web/i18n.js:www receiver-web/queries.js:www receiver-web/icon.png:www"
FILES="$FILES receiver-web/manifest.json:www"

# --- Can this receiver take these programs? ---------------------------------
# Checks made before anything is changed. install.sh runs under the
# receiver's own busybox sh, with the few applets a small receiver has.

# The oldest kernel release the programs here need: the newest system call
# they make without a fallback (scripts/syscalls.py lists them). The same
# for both archives: openat, which recording makes itself and the x86-64
# archive's glibc makes for every file.
KERNEL_FLOOR=2.6.16
# The tools this script runs (the rest are shell builtins).
TOOLS="cmp cp chmod df dirname ln ls mkdir mv od readlink rm sed uname"

# Refuses, changing nothing, when a tool above or both checksum tools are
# missing.
check_tools() {
  missing=
  for t in $TOOLS; do
    command -v "$t" >/dev/null 2>&1 || missing="$missing $t"
  done
  if ! command -v sha256sum >/dev/null 2>&1 && ! command -v md5sum >/dev/null 2>&1; then
    missing="$missing sha256sum-or-md5sum"
  fi
  [ -z "$missing" ] && return 0
  echo "install.sh: this system lacks$missing; nothing was changed" >&2
  exit 1
}

# An archive damaged on its way is not installed: SHA256SUMS, or MD5SUMS
# where there is no sha256sum.
check_sums() {
  if command -v sha256sum >/dev/null 2>&1; then
    (cd "$here" && sha256sum -c SHA256SUMS >/dev/null 2>&1) ||
      die "the files here do not match SHA256SUMS; nothing was changed"
  else
    [ -f "$here/MD5SUMS" ] || die "no sha256sum here, and no MD5SUMS to check instead"
    (cd "$here" && md5sum -c MD5SUMS >/dev/null 2>&1) ||
      die "the files here do not match MD5SUMS; nothing was changed"
  fi
}

# What the programs here need of a receiver, for a refusal's message.
needs() {
  case $(elf_id "$here/request") in
    # The release's PowerPC programs hold no FPU instruction (soft float).
    "01 02 00 14") cpu="a 32-bit PowerPC (any core, with a floating-point unit or without)" ;;
    "02 01 3e 00") cpu="an x86-64 CPU" ;;
    *) cpu="this folder's CPU" ;;
  esac
  echo "these programs need $cpu and Linux $KERNEL_FLOOR or later"
}

# 0 when kernel release $1 ("2.6.26-rc1", "4.9.0-smp") is $2 or later.
kernel_at_least() {
  set -- $(echo "$1" | sed -n 's/^\([0-9][0-9]*\)\.\([0-9][0-9]*\)\(\.\([0-9][0-9]*\)\)\{0,1\}.*/\1 \2 0\4/p') \
         $(echo "$2" | sed -n 's/^\([0-9][0-9]*\)\.\([0-9][0-9]*\)\(\.\([0-9][0-9]*\)\)\{0,1\}.*/\1 \2 0\4/p')
  [ $# -eq 6 ] || return 1
  [ "$1" -ne "$4" ] && { [ "$1" -gt "$4" ]; return; }
  [ "$2" -ne "$5" ] && { [ "$2" -gt "$5" ]; return; }
  [ "$3" -ge "$6" ]
}

# Refuses a kernel older than KERNEL_FLOOR: that of this system when
# installing into /, or RECEIVER_KERNEL when it is set (the release of the
# image's kernel; tests set it too).
check_kernel() {
  if [ -n "$RECEIVER_KERNEL" ]; then
    release=$RECEIVER_KERNEL
  elif [ -z "$root" ]; then
    release=$(uname -r)
  else
    echo "install.sh: the receiver's kernel is not checked (set RECEIVER_KERNEL to its release): $(needs)"
    return 0
  fi
  kernel_at_least "$release" "$KERNEL_FLOOR" ||
    die "the kernel is Linux $release, older than these programs can run on: $(needs); nothing was changed"
}

# Runs program $1 of this folder once through the --try-with command (or
# directly), with none of the variables that would make it act; sets
# tried_status and tried_out (its output, both streams).
try_one() {
  tried_status=0
  tried_out=$( (unset PATH_DB_DAT PATH_DBEPG_DAT QUERY_STRING REQUEST_METHOD PATH_VIDEO \
                      PATH_AUDIO PATH_VUX2MPEG PATH_WWW
                exec $try_with "$here/$1" </dev/null) 2>&1) || tried_status=$?
}

# Runs each program here once and refuses the install, changing nothing,
# when one does not end as it should: each one's status and a piece of
# what it prints when it is given nothing to do.
try_programs() {
  if [ -n "$root" ] && [ -z "$tried_by" ]; then
    echo "install.sh: could not try the programs for ${root}'s CPU (give --try-with CMD to run them there): $(needs)"
    return 0
  fi
  for entry in $FILES; do
    name=${entry%%:*}
    case $name in
      request) want=1 says="PATH_DB_DAT not set" ;;
      recording) want=1 says="400 Bad Request" ;;
      vux2mpeg) want=255 says="" ;;
      *) continue ;;
    esac
    try_one "$name"
    if [ "$tried_status" -gt 128 ] && [ "$tried_status" -lt 160 ]; then
      sig=$((tried_status - 128))
      signame=$(kill -l "$sig" 2>/dev/null) || signame=$sig
      die "$name was killed by signal SIG${signame#SIG} when tried${try_with:+ with $try_with}: $(needs); nothing was changed"
    fi
    case $tried_out in *"$says"*) said=1 ;; *) said= ;; esac
    if [ "$tried_status" -ne "$want" ] || [ -z "$said" ]; then
      first=$(echo "$tried_out" | sed -n 1p)
      die "$name could not run when tried${try_with:+ with $try_with} (status $tried_status${first:+, \"$first\"}; expected status $want${says:+ and \"$says\"}); $(needs); nothing was changed"
    fi
  done
  echo "install.sh: tried request, recording and vux2mpeg${try_with:+ with $try_with}: they run"
}

check_tools
# --- end of the checks' definitions -------------------------------------------

here=$(cd "$(dirname "$0")" && pwd)
www=/var/www bin=/usr/bin uninstall= root= try_with= tried_by= lighttpd_dir=/etc/lighttpd
while [ $# -gt 0 ]; do
  case $1 in
    --www) www=${2:?--www needs a directory}; shift ;;
    --bin) bin=${2:?--bin needs a directory}; shift ;;
    --uninstall) uninstall=1 ;;
    --try-with) try_with=${2:?--try-with needs a command}; tried_by=1; shift ;;
    --lighttpd) lighttpd_dir=${2:?--lighttpd needs a directory}; shift ;;
    -h|--help) sed -n '2,35s/^# \{0,1\}//p' "$0"; exit 0 ;;
    -*) echo "install.sh: unknown option $1" >&2; exit 2 ;;
    *) [ -z "$root" ] || { echo "install.sh: one root only" >&2; exit 2; }
       root=$1 ;;
  esac
  shift
done
root=${root:-/}
[ -d "$root" ] || { echo "install.sh: $root is not a directory" >&2; exit 1; }
# Paths below are "$root$dir": no double slash for the default root.
root=${root%/}

die() { echo "install.sh: $*" >&2; exit 1; }

# The ELF identity of a program: class (32/64 bit), byte order and machine,
# as hex bytes.
elf_id() {
  set -- $(od -A n -t x1 -N 20 "$1" 2>/dev/null)
  [ "$1 $2 $3 $4" = "7f 45 4c 46" ] || return 1
  echo "$5 $6 ${19} ${20}"
}

# A program of the root, following symbolic links inside the root (an
# absolute link target is a path in the root, not on this machine).
root_program() {
  for p in /bin/busybox /bin/sh /sbin/init /usr/bin/env /bin/ls; do
    f=$root$p n=0
    while [ -L "$f" ] && [ $n -lt 16 ]; do
      t=$(readlink "$f")
      case $t in
        /*) f=$root$t ;;
        *) f=$(dirname "$f")/$t ;;
      esac
      n=$((n + 1))
    done
    if [ -f "$f" ] && elf_id "$f" >/dev/null; then
      echo "$f"
      return 0
    fi
  done
  return 1
}

# Every program here (the files for cgi-bin and the program directory) must
# be built for the root's CPU: one of another CPU would install and fail
# there on its first run.
programs=
for entry in $FILES; do
  case ${entry#*:} in cgi | bin) programs="$programs ${entry%%:*}" ;; esac
done
for name in $programs; do
  elf_id "$here/$name" >/dev/null || die "$here/$name is not a program"
done
theirs_prog=$(root_program) ||
  die "no program found in ${root:-/} (bin/sh, bin/busybox) to tell its CPU by"
theirs=$(elf_id "$theirs_prog")
for name in $programs; do
  mine=$(elf_id "$here/$name")
  [ "$mine" = "$theirs" ] ||
    die "${root:-/} is for another CPU than these programs ($theirs_prog: ELF $theirs; $here/$name: ELF $mine)"
done

dest_dir() {
  case $1 in
    cgi) echo "$root${www%/}/cgi-bin" ;;
    bin) echo "$root${bin%/}" ;;
    www) echo "$root${www%/}" ;;
    *) die "unknown place $1 in FILES" ;;
  esac
}

# Programs are executable; the page's files (the names in a folder of
# their own) only readable.
file_mode() {
  case $1 in
    */*) echo 644 ;;
    *) echo 755 ;;
  esac
}

# Every program of ours carries this string (with its version); the
# receiver maker's files of the same names do not. Releases made before it
# carry instead a text that only our request and recording hold.
OURS="receiver-web version "
# Busybox's grep stops reading a line at a NUL byte; its sed, like GNU
# sed, reads on.
ours() {
  # The page's folder in the web root is ours alone.
  case $1 in */receiver-web/*) return 0 ;; esac
  for mark in "$OURS" "command text holds a NUL byte" "Content-Disposition: attachment"; do
    [ -n "$(sed -n "/$mark/{s/.*/x/p;q;}" "$1" 2>/dev/null)" ] && return 0
  done
  return 1
}

# Earlier installs kept each replaced file as <name>.old, and a second
# upgrade replaced that (the maker's original) by our previous version. An
# .old without an .orig becomes the .orig unless it is ours, in which case
# the original is already gone: say so.
adopt_old() {
  d=$1 n=$2
  [ -f "$d/$n.old" ] && [ ! -e "$d/$n.orig" ] || return 0
  if ours "$d/$n.old"; then
    echo "the receiver's original $d/$n was lost by an earlier upgrade" \
      "($n.old is one of our programs); --uninstall will remove $n"
    rm -f "$d/$n.old"
  else
    mv "$d/$n.old" "$d/$n.orig"
    echo "kept $d/$n.old, the receiver's original, as $n.orig"
  fi
}

# --- lighttpd: the snippet, the receiver's names, the password --------------

SNIPPET=lighttpd-receiver-web.conf
ldir=$root${lighttpd_dir%/}
# The line of lighttpd.conf that takes the snippet in (a path on the
# receiver, not under ROOT).
include_line="include \"${lighttpd_dir%/}/$SNIPPET\""

# The receiver's own names, blank-separated: its host name, alone and with
# each domain that resolv.conf names (search and domain lines).
own_names() {
  if [ -z "$root" ]; then
    host=$(uname -n)
  else
    # An image's name is its etc/hostname, never this machine's.
    host=$(sed -n '1{s/[[:space:]]//g;p;}' "$root/etc/hostname" 2>/dev/null) || host=
  fi
  case $host in '' | localhost | '(none)') return 0 ;; esac
  names=$host
  case $host in *.*) ;; *)
    for d in $(sed -n -e 's/^[[:space:]]*search[[:space:]]\{1,\}//p' \
                 -e 's/^[[:space:]]*domain[[:space:]]\{1,\}//p' "$root/etc/resolv.conf" 2>/dev/null); do
      case " $names " in *" $host.${d%.} "*) ;; *) names="$names $host.${d%.}" ;; esac
    done ;;
  esac
  echo "$names"
}

# The user file that the installed snippet names, as a path under ROOT.
userfile() {
  f=$(sed -n 's/^[[:space:]]*auth\.backend\.htdigest\.userfile[[:space:]]*=[[:space:]]*"\(.*\)".*/\1/p' \
        "$ldir/$SNIPPET" | sed -n '$p')
  [ -n "$f" ] && echo "$root$f"
}

# Makes the password file $1 for user "owner" of realm "receiver": the
# password read from the terminal, or made from /dev/urandom and printed.
make_password_file() {
  command -v md5sum >/dev/null 2>&1 ||
    die "no md5sum here to make the password file $1 with; no program installed"
  if [ -t 0 ]; then
    stty -echo 2>/dev/null || :
    printf 'Password for user "owner" of the receiver'"'"'s web programs: '
    read -r pass || pass=
    printf '\nThe same again: '
    read -r again || again=
    stty echo 2>/dev/null || :
    echo
    [ -n "$pass" ] && [ "$pass" = "$again" ] ||
      die "the passwords were empty or differ; no program installed"
  else
    pass=$(od -A n -t x1 -N 12 /dev/urandom | sed 's/[^0-9a-f]//g')
    [ ${#pass} -eq 24 ] || die "no random bytes for a password; no program installed"
    echo "made the password of user \"owner\" for the receiver's web programs: $pass"
  fi
  set -- "$1" $(printf '%s' "owner:receiver:$pass" | md5sum)
  mkdir -p "$(dirname "$1")"
  (umask 077 && echo "owner:receiver:$2" >"$1.new") && mv -f "$1.new" "$1" ||
    die "could not write the password file $1; no program installed"
  echo "wrote the password file $1 (user owner, realm receiver)"
}

# The snippet installed (or, where the owner has one, left as edited but
# with the receiver's names), included, and a password file in place.
configure_lighttpd() {
  names=$(own_names)
  if [ -f "$ldir/$SNIPPET" ]; then
    src=$ldir/$SNIPPET
  else
    src=$here/$SNIPPET
  fi
  if [ -n "$(sed -n '/"RECEIVER_WEB_HOSTS"[[:space:]]*=>/p' "$src")" ]; then
    sed "s/\"RECEIVER_WEB_HOSTS\"[[:space:]]*=>.*/\"RECEIVER_WEB_HOSTS\" => \"$names\",/" \
      "$src" >"$ldir/$SNIPPET.new"
  else
    # A snippet of an earlier release: the setting goes in beside PATH_DB_DAT.
    sed "/\"PATH_DB_DAT\"[[:space:]]*=>/a\\
    \"RECEIVER_WEB_HOSTS\" => \"$names\"," "$src" >"$ldir/$SNIPPET.new"
  fi || die "could not write $ldir/$SNIPPET; no program installed"
  chmod 644 "$ldir/$SNIPPET.new"
  if [ -f "$ldir/$SNIPPET" ] && cmp -s "$ldir/$SNIPPET.new" "$ldir/$SNIPPET"; then
    rm -f "$ldir/$SNIPPET.new"
  else
    mv -f "$ldir/$SNIPPET.new" "$ldir/$SNIPPET"
    echo "installed $ldir/$SNIPPET (RECEIVER_WEB_HOSTS: ${names:-none but the defaults})"
  fi
  uf=$(userfile) || die "$ldir/$SNIPPET names no auth.backend.htdigest.userfile; no program installed"
  if [ ! -s "$uf" ]; then
    make_password_file "$uf"
  fi
  if [ -z "$(sed -n "\\|^[[:space:]]*$include_line|p" "$ldir/lighttpd.conf")" ]; then
    { sed "" "$ldir/lighttpd.conf" && echo "$include_line"; } >"$ldir/lighttpd.conf.new" &&
      mv -f "$ldir/lighttpd.conf.new" "$ldir/lighttpd.conf" ||
      die "could not add the include to $ldir/lighttpd.conf; no program installed"
    echo "added $include_line to $ldir/lighttpd.conf; restart lighttpd"
  fi
}

unconfigure_lighttpd() {
  [ -f "$ldir/lighttpd.conf" ] || return 0
  if [ -n "$(sed -n "\\|^[[:space:]]*$include_line|p" "$ldir/lighttpd.conf")" ]; then
    sed "\\|^[[:space:]]*$include_line|d" "$ldir/lighttpd.conf" >"$ldir/lighttpd.conf.new" &&
      mv -f "$ldir/lighttpd.conf.new" "$ldir/lighttpd.conf"
    echo "took $include_line out of $ldir/lighttpd.conf; restart lighttpd"
  fi
  if [ -f "$ldir/$SNIPPET" ]; then
    uf=$(userfile) || uf=
    rm -f "$ldir/$SNIPPET"
    echo "removed $ldir/$SNIPPET${uf:+ (the password file $uf is left)}"
  fi
}

if [ -n "$uninstall" ]; then
  unconfigure_lighttpd
  for entry in $FILES; do
    name=${entry%%:*} dir=$(dest_dir "${entry#*:}")
    adopt_old "$dir" "$name"
    if [ -f "$dir/$name.orig" ]; then
      mv -f "$dir/$name.orig" "$dir/$name"
      echo "restored $dir/$name from $name.orig"
    elif [ -e "$dir/$name" ] && ours "$dir/$name"; then
      rm -f "$dir/$name"
      echo "removed $dir/$name"
    elif [ -e "$dir/$name" ]; then
      echo "left $dir/$name as it is: not one of our programs"
    fi
    rm -f "$dir/$name.old" "$dir/$name.new"
  done
  # The page's folder goes when nothing else is left in it.
  rmdir "$(dest_dir www)/receiver-web" 2>/dev/null || :
  exit 0
fi

check_sums
check_kernel
try_programs
[ ! -f "$ldir/lighttpd.conf" ] || configure_lighttpd

# The files that change, as name:dir lines.
changes=
for entry in $FILES; do
  name=${entry%%:*} dir=$(dest_dir "${entry#*:}")
  if [ -f "$dir/$name" ] && cmp -s "$here/$name" "$dir/$name"; then
    echo "unchanged $dir/$name"
    continue
  fi
  changes="$changes $name:$dir"
done
[ -n "$changes" ] || exit 0

# The file system's free KiB and its mount point, for a directory (or the
# nearest one that exists).
df_of() {
  d=$1
  while [ ! -d "$d" ]; do d=$(dirname "$d"); done
  # -P: one line per file system, however long its name.
  set -- $(df -P -k "$d" 2>/dev/null | sed -n '$p')
  # Only a heading where df finds no file system for it (busybox's df in
  # a chroot): free space unknown.
  [ $# -ge 6 ] || return 1
  case $4 in '' | *[!0-9]*) return 1 ;; esac
  echo "$4 $6"
}

# Room for the copies, per file system: the new files are copied beside the
# old ones before any is renamed over its target, so all must fit at once
# (plus 64 KiB each for the directory and rounding). Where df cannot tell,
# a copy that fails still changes nothing.
for change in $changes; do
  if ! info=$(df_of "${change#*:}"); then
    echo "cannot tell the free space of ${change#*:}; copying anyway"
    continue
  fi
  set -- $info
  free=$1 mnt=$2 need=0
  for other in $changes; do
    set -- $(df_of "${other#*:}")
    [ "${2:-}" = "$mnt" ] || continue
    set -- $(ls -ln "$here/${other%%:*}")
    size=$5
    need=$((need + size / 1024 + 64))
  done
  [ "$need" -le "$free" ] ||
    die "not enough room in $mnt: $need KiB needed, $free KiB free; nothing installed"
done

# Copied beside the targets first, all of them, and only then renamed over
# them: a failed copy leaves every installed program as it was, and the
# web server never runs a half-written program.
for change in $changes; do
  name=${change%%:*} dir=${change#*:}
  mode=$(file_mode "$name")
  if ! { mkdir -p "$(dirname "$dir/$name")" && cp "$here/$name" "$dir/$name.new" &&
         chmod "$mode" "$dir/$name.new"; }
  then
    for c in $changes; do rm -f "${c#*:}/${c%%:*}.new" 2>/dev/null || :; done
    die "could not copy $name into $dir; nothing installed"
  fi
done
for change in $changes; do
  name=${change%%:*} dir=${change#*:}
  adopt_old "$dir" "$name"
  # The maker's file, the first time only: a link where the file system
  # has them (no room needed, every byte and attribute kept), else a copy.
  if [ -f "$dir/$name" ] && [ ! -e "$dir/$name.orig" ] && ! ours "$dir/$name"; then
    ln "$dir/$name" "$dir/$name.orig" 2>/dev/null || cp -p "$dir/$name" "$dir/$name.orig" ||
      die "could not keep $dir/$name as $name.orig; $name not replaced"
    echo "kept the receiver's original $dir/$name as $name.orig"
  fi
  mv -f "$dir/$name.new" "$dir/$name"
  echo "installed $dir/$name"
done
