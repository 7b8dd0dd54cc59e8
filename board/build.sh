#!/bin/sh
# Builds the emulated receiver (`make board`) into OUT (default build-board):
#   the kernel for qemu's ppce500 machine with an e500v2 core
#       (board/kernel.config over allnoconfig, Debian's linux-source-6.1),
#       with a small initramfs built in (busybox and board/init);
#   busybox from Debian's source package, static, for soft float against
#       the FPU-less musl runtime of the release's programs (board/busybox.config);
#   OUT/disk.img, the receiver's root file system on an ext2 virtio disk:
#       busybox, board/rootfs (boot script, web server configuration,
#       stand-ins of the main application), the channel and EPG databases
#       and the recording directories.
# The kernel and busybox builds are kept under BOARD_CACHE (default
# /var/cache/receiver-web-board), in directories named by the source
# package's version, the configuration's hash and the cross compiler's
# version: a second run builds neither.
#
#   board/build.sh [OUT]
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/build-board}
mkdir -p "$out"
out=$(cd "$out" && pwd)
jobs=${JOBS:-2}
cache=${BOARD_CACHE:-/var/cache/receiver-web-board}
mkdir -p "$cache" 2>/dev/null && [ -w "$cache" ] ||
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/receiver-web-board
mkdir -p "$cache"
# The builds share the machine: they yield to everything else.
nice="nice -n 15"
now() { date +%s; }
step() { echo "board: $1 $(($(now) - $2)) s"; }
hash() { cat "$@" | sha256sum | cut -c1-12; }

"$top/scripts/install-deps.sh" board
gcc_version=$(powerpc-linux-gnu-gcc --version | sed -n '1s/.*(Debian \([^)]*\)).*/\1/p')
[ -n "$gcc_version" ] || gcc_version=$(powerpc-linux-gnu-gcc -dumpfullversion)

# --- busybox ------------------------------------------------------------------
t=$(now)
"$top/scripts/nofpu-runtime.sh" "$top/build-nofpu"
"$top/scripts/debian-source.sh" busybox "$cache/sources"
bb_src=$(ls -d "$cache"/sources/src/busybox-*/ | head -n 1)
bb_version=$(ls "$cache"/sources/src/busybox_*.dsc | head -n 1 | sed 's/.*busybox_\(.*\)\.dsc$/\1/')
rt_hash=$(hash "$top/build-nofpu/lib/libc.a" "$top/build-nofpu/lib/libsoftfp.a")
bb_dir=$cache/busybox-$bb_version-$(hash "$top/board/busybox.config" "$top/board/nofpu-cc")-rt$rt_hash-gcc$gcc_version
busybox=$bb_dir/busybox
if [ ! -f "$busybox" ]; then
  # A build that stopped half-way goes on where it was.
  mkdir -p "$bb_dir.tmp/uapi"
  # The kernel's user-space headers of the cross toolchain, without its
  # glibc headers beside them.
  for d in linux asm asm-generic mtd scsi sound video drm misc; do
    [ ! -d "/usr/powerpc-linux-gnu/include/$d" ] || [ -e "$bb_dir.tmp/uapi/$d" ] || ln -s "/usr/powerpc-linux-gnu/include/$d" "$bb_dir.tmp/uapi/$d"
  done
  set -- -C "$bb_src" O="$bb_dir.tmp" CC="$top/board/nofpu-cc" \
    CROSS_COMPILE=powerpc-linux-gnu- SKIP_STRIP=y
  export NOFPU_RUNTIME="$top/build-nofpu" NOFPU_UAPI="$bb_dir.tmp/uapi"
  # Debian's defconfig, then each line of ours in place of its own.
  [ -f "$bb_dir.tmp/.config" ] ||
  make "$@" defconfig >"$bb_dir.tmp/config.log" 2>&1
  [ -f "$bb_dir.tmp/.config.ours" ] ||
  grep '^CONFIG_\|^# CONFIG_.* is not set$' "$top/board/busybox.config" | while read -r line; do
    name=$(echo "$line" | sed -n 's/^\(CONFIG_[A-Z0-9_]*\)=.*/\1/p;s/^# \(CONFIG_[A-Z0-9_]*\) is not set$/\1/p')
    sed -i "/^$name=/d;/^# $name is not set\$/d" "$bb_dir.tmp/.config"
    echo "$line" >>"$bb_dir.tmp/.config"
  done
  touch "$bb_dir.tmp/.config.ours"
  (yes '' | make "$@" oldconfig >>"$bb_dir.tmp/config.log" 2>&1 &&
   $nice make "$@" -j"$jobs" busybox busybox.links >"$bb_dir.tmp/make.log" 2>&1) ||
    { tail -n 30 "$bb_dir.tmp/make.log" >&2; echo "board: busybox did not build; see $bb_dir.tmp/*.log" >&2; exit 1; }
  powerpc-linux-gnu-strip -o "$bb_dir.tmp/busybox.stripped" "$bb_dir.tmp/busybox"
  # One FPU instruction and the board's kernel, which emulates none, kills it.
  "$top/scripts/fpu-check.sh" "$bb_dir.tmp/busybox.stripped" ||
    { echo "board: busybox holds FPU instructions" >&2; exit 1; }
  rm -rf "$bb_dir"
  mkdir -p "$bb_dir"
  mv "$bb_dir.tmp/busybox.stripped" "$busybox"
  cp "$bb_dir.tmp/.config" "$bb_dir/config"
  # Where each applet goes (/bin/ls, /usr/bin/awk, ...), for the disk's links.
  cp "$bb_dir.tmp/busybox.links" "$bb_dir/busybox.links"
  rm -rf "$bb_dir.tmp"
  step "busybox built in" "$t"
else
  step "busybox from the cache ($bb_dir) in" "$t"
fi

# --- kernel -------------------------------------------------------------------
t=$(now)
k_version=$(dpkg-query -W -f='${Version}' linux-source-6.1)
k_src=$cache/src/linux-$k_version
if [ ! -d "$k_src" ]; then
  rm -rf "$k_src.tmp"
  mkdir -p "$k_src.tmp"
  # All but the documentation (the configuration reads every
  # architecture's files, and the documentation's Kconfig).
  tar -xJf /usr/src/linux-source-6.1.tar.xz -C "$k_src.tmp" --strip-components=1 \
    --exclude='linux-source-6.1/Documentation'
  tar -xJf /usr/src/linux-source-6.1.tar.xz -C "$k_src.tmp" --strip-components=1 \
    linux-source-6.1/Documentation/Kconfig
  mv "$k_src.tmp" "$k_src"
fi
k_dir=$cache/linux-$k_version-$(hash "$top/board/kernel.config")-gcc$gcc_version
# The initramfs: busybox and the init script, which finds the root on the
# disk. Its own hash names the finished kernel, so that a new busybox
# relinks the kernel without compiling it again.
mkdir -p "$k_dir/build"
sed -e "s|@BUSYBOX@|$busybox|" -e "s|@INIT@|$top/board/init|" "$top/board/initramfs.list" \
  >"$k_dir/initramfs.list.new"
vmlinux=$k_dir/vmlinux-$(hash "$k_dir/initramfs.list.new" "$busybox" "$top/board/init")
if [ ! -f "$vmlinux" ]; then
  cmp -s "$k_dir/initramfs.list.new" "$k_dir/initramfs.list" ||
    mv "$k_dir/initramfs.list.new" "$k_dir/initramfs.list"
  set -- -C "$k_src" O="$k_dir/build" ARCH=powerpc CROSS_COMPILE=powerpc-linux-gnu-
  if [ ! -f "$k_dir/build/.config" ]; then
    { cat "$top/board/kernel.config"
      echo "CONFIG_INITRAMFS_SOURCE=\"$k_dir/initramfs.list\""; } >"$k_dir/allconfig"
    make "$@" KCONFIG_ALLCONFIG="$k_dir/allconfig" allnoconfig >"$k_dir/config.log" 2>&1
    # Every option asked for must be what the configuration holds: a name
    # that a dependency switched off would otherwise pass unseen.
    bad=$(sed -n 's/^\(CONFIG_[A-Za-z0-9_]*\)=\(.*\)/\1 \2/p' "$k_dir/allconfig" | while read -r name value; do
      if [ "$value" = n ]; then
        ! grep -q "^$name=" "$k_dir/build/.config" || echo "$name"
      else
        grep -qx "$name=$value" "$k_dir/build/.config" || echo "$name"
      fi
    done)
    if [ -n "$bad" ]; then
      rm -f "$k_dir/build/.config"
      echo "board: the kernel configuration did not take:" $bad >&2
      exit 1
    fi
  fi
  $nice make "$@" -j"$jobs" vmlinux >"$k_dir/make.log" 2>&1 ||
    { tail -n 30 "$k_dir/make.log" >&2; echo "board: the kernel did not build; see $k_dir/make.log" >&2; exit 1; }
  cp "$k_dir/build/vmlinux" "$vmlinux.new"
  mv "$vmlinux.new" "$vmlinux"
  step "kernel built in" "$t"
else
  rm -f "$k_dir/initramfs.list.new"
  step "kernel from the cache ($vmlinux) in" "$t"
fi
ln -sf "$vmlinux" "$out/vmlinux"
ln -sf "$busybox" "$out/busybox"

# --- the disk -----------------------------------------------------------------
t=$(now)
"$top/board/mkdisk.sh" "$out" "$busybox"
step "disk image made in" "$t"
