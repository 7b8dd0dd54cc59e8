#!/bin/sh
# Builds, in DIR, what a 32-bit PowerPC program without a single FPU
# instruction links with (cmake/powerpc-nofpu.cmake reads it):
#   DIR/include, DIR/lib/{crt1,crti,crtn}.o, DIR/lib/libc.a
#       musl, from Debian's musl source package, compiled for soft float;
#   DIR/lib/libsoftfp.a
#       the arithmetic, comparison and conversion helpers that soft-float
#       code calls (__adddf3, __ltdf2, __floatsidf, ...), compiled from the
#       soft-fp sources of Debian's glibc-source package: Debian's cross
#       libgcc has them only as FPU instructions.
# The 64-bit integer helpers (__udivdi3, ...) come from the cross
# compiler's libgcc.a, which holds no FPU instruction in them.
# A second run with the files present does nothing.
#
#   scripts/nofpu-runtime.sh DIR
set -e
dir=${1:?usage: $0 DIR}
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
[ -f "$dir/lib/libc.a" ] && [ -f "$dir/lib/libsoftfp.a" ] && exit 0

"$top/scripts/install-deps.sh" nofpu
cc=powerpc-linux-gnu-gcc
jobs=${JOBS:-2}
# -mlong-double-64: musl wants long double to be double; the compiler's
# default 128-bit IBM long double would call __gcc_qmul and its kin.
# The prefix map keeps this machine's paths out of the programs.
cflags="-O2 -msoft-float -mlong-double-64 -ffunction-sections -fdata-sections -ffile-prefix-map=$dir=."

# musl, static only.
"$top/scripts/debian-source.sh" musl "$dir"
src=$(ls -d "$dir"/src/musl-*/ | head -n 1)
rm -rf "$dir/musl-build" "$dir/include" "$dir/lib"
mkdir -p "$dir/musl-build"
(cd "$dir/musl-build" &&
  CC=$cc CFLAGS="$cflags" "$src/configure" --target=powerpc-linux-gnu --prefix="$dir" \
    --disable-shared >configure.log &&
  make -s -j"$jobs" >make.log 2>&1 && make -s install >install.log 2>&1) ||
  { echo "nofpu-runtime: musl did not build; see $dir/musl-build/*.log" >&2; exit 1; }
rm -rf "$dir/musl-build"

# The soft-float helpers: the single and double precision ones, without
# those of 128-bit and half precision, which nothing here calls.
tarball=$(ls /usr/src/glibc/glibc-*.tar.xz | head -n 1)
[ -f "$tarball" ] || { echo "nofpu-runtime: no /usr/src/glibc/glibc-*.tar.xz (glibc-source)" >&2; exit 1; }
base=$(basename "$tarball" .tar.xz)
rm -rf "$dir/softfp"
mkdir -p "$dir/softfp"
tar -xJf "$tarball" -C "$dir/softfp" --strip-components=1 "$base/soft-fp" "$base/stdlib/longlong.h"
obj=$dir/softfp/obj
mkdir -p "$obj"
cp "$dir/softfp/soft-fp"/*.h "$dir/softfp/stdlib/longlong.h" "$top/cmake/nofpu/sfp-machine.h" "$obj/"
for f in "$dir/softfp/soft-fp"/*[sd]f*.c; do
  name=$(basename "$f" .c)
  case $name in *tf*|*hf*|*xf*|*ti*) continue ;; esac
  $cc $cflags -I"$obj" -c "$f" -o "$obj/$name.o"
done
# Sorted members without timestamps: the same bytes on every build. The
# archive's presence says the directory is complete.
rm -f "$dir/lib/libsoftfp.a.new"
(cd "$obj" && ls *.o | LC_ALL=C sort | xargs powerpc-linux-gnu-ar rcsD "$dir/lib/libsoftfp.a.new")
mv "$dir/lib/libsoftfp.a.new" "$dir/lib/libsoftfp.a"
rm -rf "$dir/softfp"
