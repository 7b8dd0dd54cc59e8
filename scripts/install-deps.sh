#!/bin/sh
# Installs the Debian packages that a goal needs and a fresh machine lacks;
# installs nothing when all are there. One goal for each make target that
# README or .ci/run names; several goals may be given.
#
#   scripts/install-deps.sh GOAL...
#
# A missing program is a failed install, never a skipped test: every
# program that a test, a benchmark, the demo or a script starts comes from
# a package of its goal below.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)

# The packages of each goal, one list per goal; "@other" takes in another
# goal's packages (and its after_ step).
packages() {
  case $1 in
    # Configuring and building the tree: the programs and their tests.
    build) echo cmake make g++ pkg-config libsqlite3-dev libgtest-dev googletest python3 ;;
    # What the suite's tests start, on every build (cross builds too).
    # curl: the downloads' resumes and ranges through lighttpd.
    suite) echo @build sqlite3 libxml2-utils jq ffmpeg lighttpd busybox curl ;;
    # make check: the suite, the browser tests of the demo, and the
    # benchmark's check, which counts instructions with callgrind.
    # nodejs and npm for the accessibility checker (axe-core, pinned in
    # tests/demo); Debian's npm only where no other npm is installed.
    check) echo @suite chromium chromium-driver valgrind
           command -v npm >/dev/null 2>&1 || echo nodejs npm ;;
    demo) echo @build sqlite3 lighttpd ffmpeg ;;
    # SQLite's amalgamation made from Debian's source package.
    amalgamation) echo gcc make tcl dpkg-dev xz-utils ;;
    # The release archives: compilers and SQLite's source, nothing to test with.
    # The PowerPC runtime without FPU instructions: musl's source package
    # (through dpkg-source), the soft-float helpers from glibc-source.
    nofpu) echo make dpkg-dev xz-utils g++-powerpc-linux-gnu glibc-source ;;
    dist) echo @amalgamation @nofpu cmake make g++ git g++-powerpc-linux-gnu ;;
    valgrind) echo @check valgrind ;;
    ppc) echo @suite @dist g++-powerpc-linux-gnu qemu-user ;;
    i386) echo @suite @amalgamation g++-i686-linux-gnu qemu-user ;;
    # time: the fuzz run's CPU seconds per target.
    fuzz) echo cmake make clang libclang-rt-14-dev libsqlite3-dev python3 time ;;
    # lighttpd, ffmpeg and curl: the seek benchmark's demo, its recording
    # and its downloads; nodejs: the page's statements for the search's.
    bench) echo @build @dist valgrind sqlite3 lighttpd ffmpeg curl
           command -v node >/dev/null 2>&1 || echo nodejs ;;
    # time: the converter's peak memory.
    bench-vux) echo @build ffmpeg time ;;
    # make board: an emulated PowerPC receiver (qemu's ppce500) with a
    # kernel from Debian's kernel source and busybox from Debian's source
    # package, both built for an FPU-less core; its data disk made without
    # root (mke2fs -d).
    board) echo @dist @nofpu qemu-system-ppc linux-source-6.1 e2fsprogs flex bison bc \
             libssl-dev libelf-dev gcc make python3 xz-utils ;;
    # make check-fresh: a Debian root made here, the tree cloned into it.
    fresh) echo debootstrap git ;;
    *) return 1 ;;
  esac
}

# Steps a goal needs after its packages that no Debian package does, as a
# function after_<goal> (a '-' in the goal's name becomes '_'). Each runs on
# every call, so it must be quick when already done.

# axe-core at the version pinned in tests/demo/package-lock.json.
after_check() {
  [ -f "$top/tests/demo/node_modules/axe-core/axe.min.js" ] ||
    npm ci --prefix "$top/tests/demo" --no-audit --no-fund --loglevel=error
}

[ $# -gt 0 ] || { echo "usage: $0 GOAL... (build check demo dist nofpu valgrind ppc i386 fuzz bench bench-vux board fresh)" >&2; exit 2; }

# Goals in the order met, each once; then their packages, each once.
goals=""
add_goal() {
  case " $goals " in *" $1 "*) return 0 ;; esac
  list=$(packages "$1") || { echo "install-deps: unknown goal '$1'" >&2; exit 2; }
  goals="$goals $1"
  for item in $list; do
    case $item in @*) add_goal "${item#@}" ;; esac
  done
}
for g in "$@"; do add_goal "$g"; done
pkgs=""
for g in $goals; do
  for item in $(packages "$g"); do
    case $item in @*) continue ;; esac
    case " $pkgs " in *" $item "*) ;; *) pkgs="$pkgs $item" ;; esac
  done
done

missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing for$goals:$missing"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null ||
      { echo "install-deps: not root and no sudo; as root: apt-get install$missing" >&2; exit 1; }
    sudo="sudo"
  fi
  # Another apt-get may hold the lock for a while (unattended upgrades).
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq ||
    echo "install-deps: apt-get update failed; installing from the lists there are" >&2
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends $missing ||
    { echo "install-deps: could not install$missing (goals$goals)" >&2; exit 1; }
fi

for g in $goals; do
  step=after_$(echo "$g" | tr - _)
  if command -v "$step" >/dev/null 2>&1; then
    "$step" || { echo "install-deps: $step failed" >&2; exit 1; }
  fi
done
