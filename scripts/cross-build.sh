#!/bin/sh
# Builds both programs and their tests for another CPU and runs the tests
# there: under qemu-user for the receiver's 32-bit big-endian PowerPC, on
# the host itself for 32-bit x86 (or under qemu when the kernel cannot).
#
#   [ARCHIVE=dist/receiver-web-V-powerpc.tar.gz] scripts/cross-build.sh ppc|i386 [ctest arguments...]
#
# With ARCHIVE the tests run the programs of that release archive, not the
# ones built here; for ppc, once on qemu's default CPU model and once on each
# model of PPC_CPUS (default "405 mpc8xx": cores without an FPU), after
# scripts/fpu-check.sh found no FPU instruction in them.
#
# Everything lands in build-<arch>/; its deps/ keeps SQLite (built from
# Debian's source package, fetched with apt-get source) and GoogleTest
# (built from /usr/src/googletest), so that a rerun only rebuilds the project.
# Test programs run through CROSS_EMULATOR; every program a test starts runs
# through TEST_EXEC_WRAPPER (the same emulator), since this machine need not
# have binfmt_misc set up for the target.
set -e
arch=${1:?usage: $0 ppc|i386 [ctest arguments]}
shift
top=$(cd "$(dirname "$0")/.." && pwd)

case $arch in
  ppc)  triple=powerpc-linux-gnu; qemu=qemu-ppc ;;
  i386) triple=i686-linux-gnu;    qemu=qemu-i386 ;;
  *) echo "unknown architecture: $arch" >&2; exit 2 ;;
esac
out=$top/build-$arch
deps=$out/deps
toolchain=$top/cmake/$triple.cmake
jobs=${JOBS:-2}

"$top/scripts/install-deps.sh" "$arch"

# Must match the project's own definitions: GoogleTest's headers hold
# inline functions over struct stat, whose layout these change.
abi_flags="-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64"

mkdir -p "$deps/src" "$deps/lib" "$deps/include"

# --- SQLite, from Debian's source package ----------------------------------
# The amalgamation (scripts/sqlite-amalgamation.sh, shared with `make dist`)
# compiled with the cross compiler, for the tests that open databases
# themselves.
if [ ! -f "$deps/lib/libsqlite3.a" ]; then
  "$top/scripts/sqlite-amalgamation.sh" "$top/build-sqlite"
  "$triple-gcc" -O2 -g $abi_flags -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_THREADSAFE=1 \
    -c "$top/build-sqlite/sqlite3.c" -o "$deps/sqlite3.o"
  "$triple-ar" rcs "$deps/lib/libsqlite3.a.new" "$deps/sqlite3.o"
  cp "$top/build-sqlite/sqlite3.h" "$top/build-sqlite/sqlite3ext.h" "$deps/include/"
  mv "$deps/lib/libsqlite3.a.new" "$deps/lib/libsqlite3.a"
fi

# --- The programs under test ------------------------------------------------
# ARCHIVE: a release archive (make dist) whose programs the suite runs
# instead of the ones this build makes.
programs=""
if [ -n "$ARCHIVE" ]; then
  rm -rf "$out/archive"
  mkdir -p "$out/archive"
  tar -xzf "$ARCHIVE" -C "$out/archive"
  programs=$(ls -d "$out"/archive/*/ | head -n 1)
  programs=${programs%/}
  echo "testing the programs of $ARCHIVE"
fi

# --- Can this machine run target binaries itself? ------------------------
emulator=""
if [ "$arch" = ppc ]; then
  emulator=$(command -v "$qemu")
else
  printf 'int main(void) { return 0; }\n' > "$deps/probe.c"
  "$triple-gcc" -static "$deps/probe.c" -o "$deps/probe"
  "$deps/probe" 2>/dev/null || emulator=$(command -v "$qemu")
fi

# --- GoogleTest, from Debian's googletest sources -------------------------
if [ ! -f "$deps/gtest.done" ]; then
  rm -rf "$deps/gtest-build"
  cmake -S /usr/src/googletest -B "$deps/gtest-build" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="$abi_flags" -DCMAKE_INSTALL_PREFIX="$deps" \
    -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_GMOCK=ON >/dev/null
  cmake --build "$deps/gtest-build" -j"$jobs" >/dev/null
  cmake --install "$deps/gtest-build" >/dev/null
  touch "$deps/gtest.done"
fi

# --- The project ----------------------------------------------------------
cmake -S "$top" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCROSS_EMULATOR="$emulator" \
  -DSQLite3_INCLUDE_DIR="$deps/include" -DSQLite3_LIBRARY="$deps/lib/libsqlite3.a" \
  -DGTest_DIR="$deps/lib/cmake/GTest" -DPROGRAMS_UNDER_TEST="$programs" >/dev/null
cmake --build "$out" -j"$jobs"
cd "$out"
TEST_EXEC_WRAPPER="$emulator" ctest --output-on-failure -j"$jobs" "$@"

# The PowerPC archive's programs must run on every 32-bit PowerPC core,
# also on those of set-top boxes without an FPU: not one FPU instruction,
# and the suite once more with the programs (not the test programs, which
# stay on the default model) on each of those CPU models. The load test
# (fifty requests started at once from fifty threads of the emulated test
# program) runs on the default model only: it proves concurrency, not
# instructions, and once on the mpc8xx it hung where it otherwise passes in
# three seconds, the emulated program forking from fifty threads at once.
if [ "$arch" = ppc ] && [ -n "$programs" ]; then
  "$top/scripts/fpu-check.sh" "$programs/request" "$programs/vux2mpeg" "$programs/recording"
  for cpu in ${PPC_CPUS-405 mpc8xx}; do
    echo "the programs of $ARCHIVE under $qemu -cpu $cpu"
    TEST_EXEC_WRAPPER="$emulator -cpu $cpu" ctest --output-on-failure -j"$jobs" -E '^Load\.' "$@"
  done
fi
