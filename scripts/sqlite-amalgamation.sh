#!/bin/sh
# Makes SQLite's amalgamation (sqlite3.c, sqlite3.h) in DIR from Debian's
# sqlite3 source package, fetched into DIR/src by scripts/debian-source.sh:
# the same engine the system's libsqlite3 is, compiled into the program by
# each build that wants it (cross builds, release archives). A second run
# with the files present does nothing.
#
#   scripts/sqlite-amalgamation.sh DIR
set -e
dir=${1:?usage: $0 DIR}
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
[ -f "$dir/sqlite3.c" ] && [ -f "$dir/sqlite3.h" ] && exit 0

"$top/scripts/install-deps.sh" amalgamation
"$top/scripts/debian-source.sh" sqlite3 "$dir"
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
