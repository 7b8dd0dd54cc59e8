#!/bin/sh
# Installs the receiver's web programs from this folder into a receiver's
# root file system, or takes them out again.
#
#   ./install.sh [--www DIR] [--bin DIR] [ROOT]               install
#   ./install.sh [--www DIR] [--bin DIR] --uninstall [ROOT]   remove
#
# ROOT (default /) is the receiver's root: / on the receiver itself, or a
# mounted or unpacked image of it. DIR are paths inside ROOT: the web root
# (default /var/www; CGI programs go into its cgi-bin) and the directory of
# command-line programs (default /usr/bin).
#
# The receiver maker's file that the first install replaces is kept beside
# it as <name>.orig, never overwritten; --uninstall puts each <name>.orig
# back, or removes our program where there is none. Installing the same
# file again changes nothing. Refuses a root whose programs are built for
# another CPU than this folder's, and a root without the room for them.
set -e

# The files this folder installs, each name:where (cgi: the web root's
# cgi-bin; bin: the program directory). `make dist` packs exactly these: a
# script scripts/<name>, else the build's program <name>. A new CGI program
# also goes into cgi.assign of lighttpd-receiver-web.conf.
FILES="request:cgi recording:cgi vux2mpeg:bin"

here=$(cd "$(dirname "$0")" && pwd)
www=/var/www bin=/usr/bin uninstall= root=
while [ $# -gt 0 ]; do
  case $1 in
    --www) www=${2:?--www needs a directory}; shift ;;
    --bin) bin=${2:?--bin needs a directory}; shift ;;
    --uninstall) uninstall=1 ;;
    -h|--help) sed -n '2,17s/^# \{0,1\}//p' "$0"; exit 0 ;;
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

mine=$(elf_id "$here/request") || die "$here/request is not a program"
theirs_prog=$(root_program) ||
  die "no program found in ${root:-/} (bin/sh, bin/busybox) to tell its CPU by"
theirs=$(elf_id "$theirs_prog")
[ "$mine" = "$theirs" ] ||
  die "${root:-/} is for another CPU than these programs ($theirs_prog: ELF $theirs; here: ELF $mine)"

dest_dir() {
  case $1 in
    cgi) echo "$root${www%/}/cgi-bin" ;;
    bin) echo "$root${bin%/}" ;;
    *) die "unknown place $1 in FILES" ;;
  esac
}

# Every program of ours carries this string (with its version); the
# receiver maker's files of the same names do not. Releases made before it
# carry instead a text that only our request and recording hold.
OURS="receiver-web version "
# Busybox's grep stops reading a line at a NUL byte: the program's bytes go
# through tr first.
ours() {
  for mark in "$OURS" "command text holds a NUL byte" "Content-Disposition: attachment"; do
    tr '\000' '\n' <"$1" 2>/dev/null | grep -q -F "$mark" && return 0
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

if [ -n "$uninstall" ]; then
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
  exit 0
fi

# An archive damaged on its way is not installed.
if command -v sha256sum >/dev/null 2>&1; then
  (cd "$here" && sha256sum -c SHA256SUMS >/dev/null) ||
    die "the files here do not match SHA256SUMS"
fi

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
  set -- $(df -P -k "$d" 2>/dev/null | tail -n 1)
  [ $# -ge 6 ] || return 1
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
    size=$(wc -c <"$here/${other%%:*}")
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
  if ! { mkdir -p "$dir" && cp "$here/$name" "$dir/$name.new" && chmod 755 "$dir/$name.new"; }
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
