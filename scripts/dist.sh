#!/bin/sh
# Release archives for the receiver (`make dist`):
#   dist/receiver-web-<version>-<arch>.tar.gz   for arch in powerpc x86_64
# The PowerPC programs hold no FPU instruction (cmake/powerpc-nofpu.cmake):
# they run on every 32-bit PowerPC core, with a floating-point unit or not.
# each unpacking into receiver-web-<version>-<arch>/ with the programs
# (statically linked, stripped), the owner's page (receiver-web/), install.sh,
# the lighttpd snippet, README, SHA256SUMS and MD5SUMS. <version> is `git describe`.
#
#   scripts/dist.sh [--programs-only] [powerpc|x86_64 ...]
#   scripts/dist.sh --version
#
# --programs-only builds the programs of each architecture in
# build-dist/<arch>/ and stops (the benchmark uses that). --version prints
# <version> and stops: the Makefile names the archives with it.
#
# The same commit gives the same bytes, in this clone or another: no build
# paths in the programs, and the archive's timestamps (the commit's time),
# owners, modes and file order are fixed; gzip stores no name or time.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
version=$(git describe --tags --always --dirty 2>/dev/null || echo unknown)
if [ "$1" = --version ]; then echo "$version"; exit 0; fi
programs_only=
if [ "$1" = --programs-only ]; then programs_only=1; shift; fi
arches=${*:-powerpc x86_64}
jobs=${JOBS:-2}

# Size budget of the stripped programs, in bytes (another program: that of
# request).
budget_request=$((2 * 1024 * 1024))
budget_vux2mpeg=$((1 * 1024 * 1024))
budget_recording=$((1 * 1024 * 1024))

release=$top/scripts/release
# What the archive installs comes from install.sh's FILES (name:where):
# a file of the page receiver-web/<name> from page/<name>, a script
# scripts/<name> as it is, any other name a program of the build (a CMake
# target), built, stripped and checked against its budget.
FILES=
eval "$(grep '^FILES=' "$release/install.sh")"
files=$FILES
[ -n "$files" ] || { echo "no FILES line in $release/install.sh" >&2; exit 1; }
programs=
for entry in $files; do
  case $entry in receiver-web/*) continue ;; esac
  [ -f "$top/scripts/${entry%%:*}" ] || programs="$programs ${entry%%:*}"
done

epoch=$(git log -1 --format=%ct 2>/dev/null || echo 0)

"$top/scripts/install-deps.sh" dist
amalg=$top/build-sqlite
"$top/scripts/sqlite-amalgamation.sh" "$amalg"

# Builds the programs of one architecture in build-dist/<arch>.
build_programs() {
  arch=$1 out=$top/build-dist/$1
  case $arch in
    powerpc)
      # Without a single FPU instruction (musl, soft float, no C++
      # library): one archive for every 32-bit PowerPC box, FPU or none.
      "$top/scripts/nofpu-runtime.sh" "$top/build-nofpu"
      toolchain="-DCMAKE_TOOLCHAIN_FILE=$top/cmake/powerpc-nofpu.cmake -DNOFPU_RUNTIME=$top/build-nofpu"
      strip=powerpc-linux-gnu-strip ;;
    x86_64)
      toolchain=""
      strip=strip ;;
    *) echo "unknown architecture: $arch (powerpc or x86_64)" >&2; exit 2 ;;
  esac
  # -O2 rather than Release's -O3: code size is what the budget limits.
  # The prefix map keeps the clone's path out of the programs.
  # Each function and object in a section of its own, and the linker drops
  # the sections nothing reaches (the budget again).
  # A build tree made with another toolchain (an older checkout's) is
  # made anew: CMake keeps the compilers of its first run.
  if [ -f "$out/CMakeCache.txt" ] &&
     [ "$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$out/CMakeCache.txt")" != "$(echo "$toolchain" | sed -n 's/^-DCMAKE_TOOLCHAIN_FILE=\([^ ]*\).*/\1/p')" ]; then
    rm -rf "$out"
  fi
  flags="-O2 -DNDEBUG -ffile-prefix-map=$top=. -ffunction-sections -fdata-sections"
  cmake -S "$top" -B "$out" $toolchain -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="$flags" -DCMAKE_CXX_FLAGS_RELEASE="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS_RELEASE="-Wl,--gc-sections" \
    -DBUILD_TESTING=OFF -DSTATIC_PROGRAMS=ON -DSQLITE_AMALGAMATION="$amalg" \
    -DPROGRAM_VERSION="$version" >/dev/null
  cmake --build "$out" -j"$jobs" --target $programs
  for p in $programs; do
    $strip -o "$out/$p.stripped" "$out/$p"
    size=$(wc -c <"$out/$p.stripped")
    eval budget=\${budget_$p:-$budget_request}
    echo "$arch $p: $size bytes stripped (budget $budget)"
    if [ "$size" -gt "$budget" ]; then
      echo "$arch $p is over its size budget" >&2
      exit 1
    fi
  done
  # One FPU instruction would kill the program on a core without an FPU.
  if [ "$arch" = powerpc ]; then
    (cd "$out" && "$top/scripts/fpu-check.sh" $(for p in $programs; do echo "$p.stripped"; done)) ||
      { echo "$arch: a program holds FPU instructions" >&2; exit 1; }
  fi
}

# Packs build-dist/<arch> into dist/receiver-web-<version>-<arch>.tar.gz.
pack() {
  arch=$1 out=$top/build-dist/$1
  name=receiver-web-$version-$arch
  stage=$top/build-dist/stage/$name
  rm -rf "$top/build-dist/stage"
  mkdir -p "$stage" "$top/dist"
  for entry in $files; do
    f=${entry%%:*}
    case $f in
      receiver-web/*)
        mkdir -p "$stage/receiver-web"
        chmod 755 "$stage/receiver-web"
        cp "$top/page/${f#receiver-web/}" "$stage/$f"
        chmod 644 "$stage/$f"
        continue ;;
    esac
    if [ -f "$top/scripts/$f" ]; then
      cp "$top/scripts/$f" "$stage/$f"
    else
      cp "$out/$f.stripped" "$stage/$f"
    fi
    chmod 755 "$stage/$f"
  done
  cp "$release/install.sh" "$stage/install.sh"
  chmod 755 "$stage/install.sh"
  for f in README lighttpd-receiver-web.conf; do
    cp "$release/$f" "$stage/$f"
    chmod 644 "$stage/$f"
  done
  # MD5SUMS for receivers whose busybox has md5sum but no sha256sum.
  (cd "$stage" && files=$(find . -type f ! -name SHA256SUMS ! -name MD5SUMS | sed 's|^\./||' |
    LC_ALL=C sort) && sha256sum $files >SHA256SUMS && md5sum $files >MD5SUMS)
  chmod 644 "$stage/SHA256SUMS" "$stage/MD5SUMS"
  chmod 755 "$stage"
  (cd "$top/build-dist/stage" &&
    LC_ALL=C tar --sort=name --format=gnu --mtime="@$epoch" --owner=0 --group=0 \
      --numeric-owner -cf - "$name") | gzip -n -9 >"$top/dist/$name.tar.gz.new"
  mv "$top/dist/$name.tar.gz.new" "$top/dist/$name.tar.gz"
  rm -rf "$top/build-dist/stage"
  echo "dist/$name.tar.gz"
}

umask 022
for arch in $arches; do
  build_programs "$arch"
  [ -n "$programs_only" ] || pack "$arch"
done
