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

# tcl: makes the amalgamation; dpkg-dev: unpacks the source package.
"$top/scripts/install-deps.sh" tcl dpkg-dev xz-utils
mkdir -p "$dir/src"
if ! ls -d "$dir"/src/sqlite3-*/ >/dev/null 2>&1; then
  if ! apt-cache showsrc sqlite3 2>/dev/null | grep -q '^Package: sqlite3'; then
    # The machine's Debian sources may list binary packages only: add a
    # deb-src twin of each of their entries, in a file of our own.
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      awk 'BEGIN { RS = ""; ORS = "\n\n" }
           /(^|\n)Types:[^\n]*deb([ \t\n]|$)/ {
             sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
        /etc/apt/sources.list.d/debian.sources |
        $sudo tee /etc/apt/sources.list.d/receiver-web-src.sources >/dev/null
    fi
    if [ -f /etc/apt/sources.list ]; then
      sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list |
        $sudo tee /etc/apt/sources.list.d/receiver-web-src.list >/dev/null
    fi
    $sudo apt-get update -qq || echo "apt-get update failed; trying apt-get source anyway" >&2
  fi
  (cd "$dir/src" && apt-get source -qq sqlite3 >/dev/null)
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
