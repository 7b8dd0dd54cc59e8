#!/bin/sh
# scripts/apt-sources.sh on apt configurations made here: one-line and
# deb822 entries, the lines it must leave out, the suite filter.
#
#   apt_sources_test.sh SOURCE_DIR
set -e
src=${1:?usage: $0 SOURCE_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
mkdir -p "$work/sources.list.d"

cat >"$work/sources.list" <<'LIST'
# deb http://commented/debian bookworm main
deb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] http://one/debian bookworm main contrib # tail
deb-src http://src-only/debian bookworm main
deb http://one/debian-security bookworm-security main
LIST
cat >"$work/sources.list.d/extra.list" <<'LIST'
deb http://other/repo nodistro main
LIST
cat >"$work/sources.list.d/debian.sources" <<'SOURCES'
Types: deb deb-src
# a comment inside the paragraph
URIs: http://m1/debian
 http://m2/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://src822/debian
Suites: bookworm
Components: main

Types: deb
Enabled: no
URIs: http://off/debian
Suites: bookworm
Components: main
SOURCES
printf 'Types: deb\nURIs: http://nodesource/\nSuites: nodistro\nComponents: main\n' \
  >"$work/sources.list.d/z.sources"

# Each case: the suite filter, then the lines expected (sorted).
check() {
  got=$(APT_ETC=$work sh "$src/scripts/apt-sources.sh" $1 | LC_ALL=C sort)
  want=$(printf '%s\n' "$2" | LC_ALL=C sort)
  if [ "$got" != "$want" ]; then
    echo "FAIL (suite '$1'): got"
    printf '%s\n' "$got"
    echo "wanted"
    printf '%s\n' "$want"
    fails=$((fails + 1))
  fi
}
all='http://one/debian bookworm main contrib
http://one/debian-security bookworm-security main
http://other/repo nodistro main
http://m1/debian bookworm main
http://m1/debian bookworm-updates main
http://m2/debian bookworm main
http://m2/debian bookworm-updates main
http://nodesource/ nodistro main'
check "" "$all"
check bookworm "$(printf '%s\n' "$all" | grep ' bookworm')"
check bullseye ""

# No sources at all: nothing, and no error.
rm -rf "$work/sources.list" "$work/sources.list.d"
check "" ""

[ "$fails" -eq 0 ] || exit 1
echo "apt-sources.sh: all cases passed"
