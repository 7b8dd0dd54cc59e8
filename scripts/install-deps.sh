#!/bin/sh
# Installs the Debian packages a fresh machine lacks; does nothing when all
# are present. Extra package names may be given as arguments.
set -e
pkgs="cmake make g++ pkg-config libsqlite3-dev sqlite3 libgtest-dev googletest
      libxml2-utils python3 ffmpeg lighttpd chromium chromium-driver valgrind
      clang libclang-rt-14-dev $*"
# The browser test's accessibility checker comes from npm (Debian's nodejs
# and npm, unless some other npm is already there).
command -v npm >/dev/null 2>&1 || pkgs="$pkgs nodejs npm"
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
fi
# axe-core at the version pinned in tests/demo/package-lock.json.
tests=$(cd "$(dirname "$0")/../tests/demo" && pwd)
[ -f "$tests/node_modules/axe-core/axe.min.js" ] ||
  npm ci --prefix "$tests" --no-audit --no-fund --silent
