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
# A file that an install replaces is kept beside it as <name>.old;
# --uninstall puts each <name>.old back, or removes the file where there
# is none. Installing the same file again changes nothing. Refuses a root
# whose programs are built for another CPU than this folder's.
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

here=$(cd "$(dirname "$0")" && pwd)
www=/var/www bin=/usr/bin uninstall= root=
while [ $# -gt 0 ]; do
  case $1 in
    --www) www=${2:?--www needs a directory}; shift ;;
    --bin) bin=${2:?--bin needs a directory}; shift ;;
    --uninstall) uninstall=1 ;;
    -h|--help) sed -n '2,16s/^# \{0,1\}//p' "$0"; exit 0 ;;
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
    www) echo "$root${www%/}" ;;
    *) die "unknown place $1 in FILES" ;;
  esac
}

# Programs are executable; the page's files only readable.
file_mode() {
  case $1 in
    www) echo 644 ;;
    *) echo 755 ;;
  esac
}

if [ -n "$uninstall" ]; then
  for entry in $FILES; do
    name=${entry%%:*} dir=$(dest_dir "${entry#*:}")
    if [ -f "$dir/$name.old" ]; then
      mv -f "$dir/$name.old" "$dir/$name"
      echo "restored $dir/$name from $name.old"
    elif [ -e "$dir/$name" ]; then
      rm -f "$dir/$name"
      echo "removed $dir/$name"
    fi
  done
  # The page's folder goes when nothing else is left in it.
  rmdir "$(dest_dir www)/receiver-web" 2>/dev/null || :
  exit 0
fi

# An archive damaged on its way is not installed.
if command -v sha256sum >/dev/null 2>&1; then
  (cd "$here" && sha256sum -c SHA256SUMS >/dev/null) ||
    die "the files here do not match SHA256SUMS"
fi

for entry in $FILES; do
  name=${entry%%:*} dir=$(dest_dir "${entry#*:}")
  mkdir -p "$(dirname "$dir/$name")"
  if [ -f "$dir/$name" ] && cmp -s "$here/$name" "$dir/$name"; then
    echo "unchanged $dir/$name"
    continue
  fi
  # Copied beside the target and renamed over it: the web server never
  # runs a half-written program.
  cp "$here/$name" "$dir/$name.new"
  chmod "$(file_mode "${entry#*:}")" "$dir/$name.new"
  if [ -f "$dir/$name" ]; then
    cp -p "$dir/$name" "$dir/$name.old"
    echo "kept the previous $dir/$name as $name.old"
  fi
  mv -f "$dir/$name.new" "$dir/$name"
  echo "installed $dir/$name"
done
