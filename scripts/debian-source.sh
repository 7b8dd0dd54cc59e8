#!/bin/sh
# Fetches Debian's source package PACKAGE (unpacked, with Debian's patches)
# into DIR/src/PACKAGE-VERSION/ with apt-get source, through an apt
# configuration of our own under DIR/apt: the deb-src twins of this
# machine's Debian entries, with lists and cache beside them. The machine's
# /etc/apt and its lists stay as they are, and no root is needed. A second
# run with the source present does nothing. Needs dpkg-dev (dpkg-source).
#
#   scripts/debian-source.sh PACKAGE DIR
set -e
package=${1:?usage: $0 PACKAGE DIR}
dir=${2:?usage: $0 PACKAGE DIR}
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$dir/src"
dir=$(cd "$dir" && pwd)
! ls -d "$dir/src/$package"-*/ >/dev/null 2>&1 || exit 0

apt=$dir/apt
rm -rf "$apt"
mkdir -p "$apt/parts" "$apt/lists/partial" "$apt/cache/archives/partial"
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
"$top/scripts/apt-sources.sh" "$codename" | sed 's/^/deb-src /' >"$apt/sources.list"
[ -s "$apt/sources.list" ] ||
  { echo "debian-source: no Debian entry for '$codename' in this machine's apt sources" >&2; exit 1; }
set -- -o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts="$apt/parts" \
  -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache"
# apt's download user need not reach DIR (a home directory, say).
[ "$(id -u)" -ne 0 ] || set -- "$@" -o APT::Sandbox::User=root
apt-get "$@" update -qq ||
  { echo "debian-source: apt-get update of $apt/sources.list failed" >&2; exit 1; }
(cd "$dir/src" && apt-get "$@" source -qq "$package" >/dev/null) ||
  { echo "debian-source: apt-get source $package failed" >&2; exit 1; }
ls -d "$dir/src/$package"-*/ >/dev/null 2>&1 ||
  { echo "debian-source: apt-get source $package left no $dir/src/$package-*/" >&2; exit 1; }
