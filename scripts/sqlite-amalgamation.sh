#!/bin/sh
# Makes SQLite's amalgamation (sqlite3.c, sqlite3.h) in DIR from Debian's
# sqlite3 source package, fetched with apt-get source into DIR/src: the same
# engine the system's libsqlite3 is, compiled into the program by each
# build that wants it (cross builds, release archives). A second run with
# the files present does nothing.
#
#   scripts/sqlite-amalgamation.sh DIR
set -e
dir=${1:?usage: $0 DIR}
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
[ -f "$dir/sqlite3.c" ] && [ -f "$dir/sqlite3.h" ] && exit 0

"$top/scripts/install-deps.sh" amalgamation
mkdir -p "$dir/src"
if ! ls -d "$dir"/src/sqlite3-*/ >/dev/null 2>&1; then
  # The source package through an apt configuration of our own under DIR:
  # the deb-src twins of this machine's Debian entries, with lists and
  # cache beside them. The machine's /etc/apt and its lists stay as they
  # are, and no root is needed.
  apt=$dir/apt
  rm -rf "$apt"
  mkdir -p "$apt/parts" "$apt/lists/partial" "$apt/cache/archives/partial"
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  "$top/scripts/apt-sources.sh" "$codename" | sed 's/^/deb-src /' >"$apt/sources.list"
  [ -s "$apt/sources.list" ] ||
    { echo "sqlite-amalgamation: no Debian entry for '$codename' in this machine's apt sources" >&2; exit 1; }
  set -- -o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts="$apt/parts" \
    -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache"
  # apt's download user need not reach DIR (a home directory, say).
  [ "$(id -u)" -ne 0 ] || set -- "$@" -o APT::Sandbox::User=root
  apt-get "$@" update -qq ||
    { echo "sqlite-amalgamation: apt-get update of $apt/sources.list failed" >&2; exit 1; }
  (cd "$dir/src" && apt-get "$@" source -qq sqlite3 >/dev/null)
fi
src=$(ls -d "$dir"/src/sqlite3-*/ | head -n 1)
# The amalgamation is the same for every CPU: made with the host's tools.
rm -rf "$dir/make"
mkdir -p "$dir/make"
(cd "$dir/make" && "$src/configure" --disable-tcl >/dev/null && make -s sqlite3.c >/dev/null)
cp "$dir/make/sqlite3.h" "$dir/make/sqlite3ext.h" "$dir/"
# sqlite3.c last: its presence says the directory is complete.
cp "$dir/make/sqlite3.c" "$dir/sqlite3.c.new"
mv "$dir/sqlite3.c.new" "$dir/sqlite3.c"
rm -rf "$dir/make"
