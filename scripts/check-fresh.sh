#!/bin/sh
# README's promise on a machine made here: a minimal Debian 12 root
# (debootstrap --variant=minbase, from the mirror this machine's apt uses)
# with only git and make installed, this clone's HEAD cloned into it and a
# README command run there in a chroot. Nothing is kept between runs: each
# run makes its root anew, so a package that only this machine has cannot
# hide a missing install step.
#
#   scripts/check-fresh.sh [check] [dist]      (default: both, each in a root of its own)
#   scripts/check-fresh.sh check+check-board   (goals joined by + share one root,
#                                               and so its build trees)
#
# check: `make check` passes.
# dist:  `make dist` passes, installs no test tool (browser, ffmpeg,
#        lighttpd, valgrind, clang) and leaves the root's /etc/apt as it was.
# check-faults, check-valgrind: the fault loops, the suite under valgrind.
# check-board: `make check-board` passes: the emulated receiver's kernel
#        and busybox built from an empty cache (the root's own /var/cache),
#        the PowerPC release installed and tried on it.
#
# Everything lives in build-fresh/ (logs: build-fresh/<command>.log). Needs
# root (debootstrap, chroot, mounts). The roots have /proc and /dev mounted
# while they run; whatever happens, the exit trap unmounts everything under
# them, and a root is removed only when nothing is mounted under it.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd -P)
suite=bookworm
area=$top/build-fresh
commands=${*:-check dist}

case $top in *[!A-Za-z0-9/._-]*)
  echo "check-fresh: the clone's path must be plain (letters, digits, / . _ -): $top" >&2; exit 2 ;;
esac
[ "$(id -u)" -eq 0 ] || { echo "check-fresh: needs root (debootstrap, chroot, mount)" >&2; exit 2; }
for c in $commands; do
  for g in $(echo "$c" | tr + ' '); do
    case $g in check | dist | check-faults | check-valgrind | check-board) ;;
      *) echo "check-fresh: unknown command '$g' (check, dist, check-faults, check-valgrind, check-board)" >&2; exit 2 ;;
    esac
  done
done

now() { date +%s; }
say() { echo "check-fresh: $*"; }

# The mount points at or under $1, deepest first (/proc/mounts lists a mount
# after the one it sits on).
mounts_under() {
  awk -v r="$1" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/mounts | sort -r
}

# Ends the processes left running inside root $1 (a test's server, say), by
# their ids: those whose root directory is that root.
end_processes_in() {
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$1" ] || continue
    kill -9 "${p#/proc/}" 2>/dev/null || :
  done
}

# Unmounts everything under root $1; then, and only when /proc/mounts lists
# nothing under it, removes it without crossing into another file system.
remove_root() {
  r=$1
  [ -e "$r" ] || return 0
  case $r in "$area"/?*) ;; *) echo "check-fresh: refusing to remove $r" >&2; return 1 ;; esac
  end_processes_in "$r"
  for m in $(mounts_under "$r"); do
    umount "$m" 2>/dev/null || umount -l "$m" || :
  done
  left=$(mounts_under "$r")
  if [ -n "$left" ]; then
    echo "check-fresh: still mounted, $r left in place:" $left >&2
    return 1
  fi
  rm -rf --one-file-system "$r"
}

roots=""
cleanup() {
  status=$?
  trap - EXIT INT TERM HUP
  for r in $roots; do remove_root "$r" || status=1; done
  rm -f "$area/base.tar" "$area/tree.bundle"
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

mkdir -p "$area"
# A root that an earlier run could not remove is removed now, or this run stops.
for r in "$area"/root-*; do
  [ -e "$r" ] || continue
  remove_root "$r" || exit 1
done

# The mirror of this machine's Debian entry for the suite.
mirror=$("$top/scripts/apt-sources.sh" "$suite" | awk -v s="$suite" '$2 == s { print $1; exit }')
[ -n "$mirror" ] || { echo "check-fresh: no '$suite' entry in this machine's apt sources" >&2; exit 1; }

head=$(git -C "$top" rev-parse HEAD)
[ -z "$(git -C "$top" status --porcelain --untracked-files=no)" ] ||
  say "note: uncommitted changes are not tested; HEAD is"
say "commit $head, Debian $suite from $mirror"
git -C "$top" bundle create "$area/tree.bundle" HEAD 2>/dev/null

# One pristine root, made in this run, unpacked anew for each command.
t=$(now)
base=$area/root-base
roots="$roots $base"
debootstrap --variant=minbase "$suite" "$base" "$mirror" >"$area/debootstrap.log" 2>&1 ||
  { tail -n 20 "$area/debootstrap.log"; echo "check-fresh: debootstrap failed" >&2; exit 1; }
# The suites of this machine's sources (updates and security too), as a
# fresh installation lists them.
"$top/scripts/apt-sources.sh" "$suite" | sed 's/^/deb /' >"$base/etc/apt/sources.list"
# The names of the loopback address that an installed system has and
# debootstrap does not write (the browser's driver connects to "localhost").
printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$base/etc/hosts"
tar -C "$base" -cf "$area/base.tar" .
remove_root "$base"
say "debootstrap: $(($(now) - t)) s"

# Runs `make GOAL` in a root of its own, for each GOAL of $1 (joined by +)
# one after the other.
run_in_root() {
  cmd=$1
  root=$area/root-$(echo "$cmd" | tr + -)
  roots="$roots $root"
  mkdir "$root"
  tar -C "$root" -xf "$area/base.tar"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # The network's own certificate authorities, as a machine on this network
  # has them (an egress proxy that signs what it passes on): ca-certificates
  # takes them in when a goal installs it.
  if [ -d /usr/local/share/ca-certificates ]; then
    mkdir -p "$root/usr/local/share/ca-certificates"
    cp -R /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
  fi
  mount -t proc proc "$root/proc"
  # /dev with the file systems under it (/dev/shm, /dev/pts); as a slave,
  # so that nothing done under the root reaches this machine's /dev.
  mount --rbind /dev "$root/dev"
  mount --make-rslave "$root/dev"
  cp "$area/tree.bundle" "$root/tmp/tree.bundle"
  in_root() {
    # Node.js reads its own list of authorities; NODE_EXTRA_CA_CERTS adds
    # the system's (npm fetches the browser test's accessibility checker).
    chroot "$root" env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
      NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
  }

  t=$(now)
  in_root sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -qq --no-install-recommends git make >/dev/null' ||
    { echo "check-fresh: installing git and make failed" >&2; return 1; }
  in_root sh -c "git -c advice.detachedHead=false clone -q /tmp/tree.bundle /src && git -C /src -c advice.detachedHead=false checkout -q --detach $head" ||
    { echo "check-fresh: cloning the commit failed" >&2; return 1; }
  sums_before=$(in_root sh -c 'find /etc/apt -type f | LC_ALL=C sort | xargs sha256sum')
  say "$cmd: root with git and make: $(($(now) - t)) s"

  for goal in $(echo "$cmd" | tr + ' '); do
    log=$area/$goal.log
    t=$(now)
    say "$cmd: make $goal (log: $log)"
    rc=0
    in_root sh -c "cd /src && make $goal" >"$log" 2>&1 || rc=$?
    say "$cmd: make $goal: exit status $rc, $(($(now) - t)) s"
    if [ $rc -ne 0 ]; then
      tail -n 60 "$log"
      echo "check-fresh: make $goal fails on a fresh machine (whole log: $log)" >&2
      return 1
    fi
    grep -E '^(100% tests passed|[0-9]+% tests passed)|tests failed|tests passed|^board: ' "$log" || :
  done

  if [ "$cmd" = dist ]; then
    for p in chromium ffmpeg lighttpd valgrind clang; do
      if in_root dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        echo "check-fresh: make dist installed $p" >&2
        return 1
      fi
    done
    sums_after=$(in_root sh -c 'find /etc/apt -type f | LC_ALL=C sort | xargs sha256sum')
    if [ "$sums_before" != "$sums_after" ]; then
      echo "check-fresh: make dist changed /etc/apt:" >&2
      printf '%s\n' "$sums_before" >"$area/etc-apt.before"
      printf '%s\n' "$sums_after" >"$area/etc-apt.after"
      diff "$area/etc-apt.before" "$area/etc-apt.after" >&2 || :
      return 1
    fi
    say "dist: no chromium, ffmpeg, lighttpd, valgrind or clang installed; /etc/apt unchanged ($(printf '%s\n' "$sums_after" | wc -l) files)"
    in_root sh -c 'ls -l /src/dist/'
  fi
  remove_root "$root"
}

for c in $commands; do
  run_in_root "$c"
done
say "passed: $commands"
