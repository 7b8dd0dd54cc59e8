# The two commands of README: `make check` and `make demo`.
# JOBS reaches every build, here and in the scripts (in their environment).
JOBS ?= $(shell nproc)
export JOBS

.PHONY: all build build-asan check test test-asan clean bench bench-vux demo \
        check-ppc check-ppc-tree check-i386 check-valgrind check-fresh check-faults check-all dist \
        board dist-powerpc check-board demo-board print-ci-stages

all: build

# deps-GOAL installs the packages of that goal that are missing (the lists:
# scripts/install-deps.sh). A target names its goal first, before what it
# builds, so that everything is installed before the build starts.
GOALS = build check demo dist valgrind ppc i386 fuzz bench bench-vux board fresh
DEPS = $(addprefix deps-,$(GOALS))
.PHONY: $(DEPS)
$(DEPS):
	@scripts/install-deps.sh $(@:deps-%=%)

# $(call cmake_build,TREE,SOURCE,OPTIONS[,ENV]) builds the build tree TREE,
# configuring it first if it is not yet: later builds leave the configure to
# CMake's own build, which runs it again when a CMakeLists.txt changed. A
# tree keeps the options of its first configure (remove it to change them).
# CMake writes TargetDirectories.txt only once it has generated the build
# system, so a configure that failed is made again.
define cmake_build
	[ -f $(1)/CMakeFiles/TargetDirectories.txt ] || \
	  $(4) cmake -S $(2) -B $(1) $(3) >/dev/null
	cmake --build $(1) -j$(JOBS)
endef

build: deps-build
	$(call cmake_build,build,.,-DCMAKE_BUILD_TYPE=RelWithDebInfo)

build-asan: deps-build
	$(call cmake_build,build-asan,.,-DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON)

# Tests labelled "long" (the fault loops) are left to check-faults.
test: deps-check build
	cd build && ctest --output-on-failure -j$(JOBS) -LE long

test-asan: deps-check build-asan
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j$(JOBS) -LE long

# Every test, on the normal build and on the sanitizer build.
check: deps-check test test-asan

# The demo receiver under build/demo, served on 127.0.0.1 until Ctrl-C.
demo: deps-demo build
	demo/run.sh

# What one request costs at the receiver's scales (bench/request.py), what
# seeking in a download costs (bench/seek.py: the seek map beside a plain
# read, the first byte at 0% and 95%, a download beside a static file), and
# the start-up and size of the programs of the release archives.
bench: deps-bench build
	python3 bench/request.py --startup
	python3 bench/search_fold.py
	python3 bench/seek.py
	scripts/dist.sh --programs-only x86_64 >/dev/null
	python3 bench/release.py build-dist

# The release archives for the receiver (PowerPC) and x86-64, in dist/;
# VERSION is the one their names carry, made by scripts/dist.sh.
VERSION = $(shell scripts/dist.sh --version)
dist: deps-dist
	scripts/dist.sh

# Throughput and memory of vux2mpeg beside dd and an ffmpeg remux.
bench-vux: deps-bench-vux build
	bench/vux2mpeg.sh build

# The suite on the receiver's CPU (32-bit big-endian PowerPC, under
# qemu-user) against the programs of the PowerPC release archive, which
# must hold no FPU instruction: on qemu's default CPU model, then with the
# programs on the 405 and mpc8xx models (cores without an FPU); on 32-bit
# x86; and with every program run under valgrind.
check-ppc: deps-ppc dist
	ARCHIVE=dist/receiver-web-$(VERSION)-powerpc.tar.gz scripts/cross-build.sh ppc

# The PowerPC suite against the programs this tree's test build makes.
check-ppc-tree: deps-ppc
	scripts/cross-build.sh ppc

check-i386: deps-i386
	scripts/cross-build.sh i386

check-valgrind: deps-valgrind build
	scripts/valgrind-check.sh

# README's `make check` on a Debian 12 root made afresh with debootstrap,
# with only git and make installed by hand; and `make dist` in another, which
# must install no test tool and leave /etc/apt as it was. FRESH=check or
# FRESH=dist makes only that root (CI makes the first).
FRESH ?= check dist
check-fresh: deps-fresh
	scripts/check-fresh.sh $(FRESH)

# Every I/O call and every allocation of each command that touches the
# databases failed in turn, on the normal and the sanitizer build: minutes,
# so a stage of its own.
check-faults: deps-build build build-asan
	cd build && ctest --output-on-failure -L long
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -L long

# What CI runs, in this order, one a line: a target and the variables CI
# gives it. One Debian root made afresh runs README's `make check`, then in
# the same root (and on the same build trees, compiled once) the fault
# loops, the suite under valgrind and `make check-board` from an empty cache
# (the board's kernel and busybox built there, the release tried on the
# PowerPC kernel behind busybox httpd). The `dist` root (13 minutes) is made
# by hand when the dist goal changes, and check-ppc makes the archives
# anyway. check-i386 is left to hand runs: the PowerPC stage already runs
# the suite on a 32-bit CPU, and x86-64 on a little-endian one. .ci/run
# makes each stage on its own and prints its time, check-fresh each goal's
# (it reads this list with `make -s print-ci-stages`); check-all makes them
# in one make (`make check-all FRESH="check dist"` for both roots).
define CI_STAGES
check-fresh FRESH=check+check-faults+check-valgrind+check-board
check-ppc
fuzz-short
endef

print-ci-stages:
	$(info $(CI_STAGES))@:

# Every check above and a short fuzz run: what CI runs. The stages' variables
# are check-all's, and so its prerequisites'.
ci_is_var = $(findstring =,$(1))
check-all: $(foreach w,$(CI_STAGES),$(if $(call ci_is_var,$(w)),,$(w)))
$(foreach w,$(CI_STAGES),$(if $(call ci_is_var,$(w)),$(eval check-all: $(w))))

# The emulated receiver (board/): qemu's ppce500 machine with an e500v2
# core and 64 MiB, its kernel and busybox built here from Debian's source
# packages (kept between runs under /var/cache/receiver-web-board), its
# root file system on a virtio disk in build-board/.
board: deps-board
	board/build.sh build-board
	python3 board/board.py --out build-board --once

# Only the PowerPC release archive.
dist-powerpc: deps-dist
	scripts/dist.sh powerpc

# The PowerPC release archive installed, tested and removed on the board.
check-board: deps-check deps-ppc board dist-powerpc
	python3 board/check.py --out build-board dist/receiver-web-$(VERSION)-powerpc.tar.gz

# The board with the release installed, its page on 127.0.0.1 until Ctrl-C.
demo-board: board dist-powerpc
	python3 board/board.py --out build-board --install dist/receiver-web-$(VERSION)-powerpc.tar.gz

clean:
	rm -rf build build-asan build-ppc build-i386 build-fuzz build-dist build-sqlite build-nofpu \
	  build-board dist

# Fuzz targets (clang, libFuzzer, address and undefined-behaviour
# sanitizers) in build-fuzz; `make fuzz FUZZ_SECONDS=N` runs each N seconds.
FUZZ_SECONDS ?= 60
.PHONY: build-fuzz fuzz fuzz-short
build-fuzz: deps-fuzz
	$(call cmake_build,build-fuzz,fuzz,-DCMAKE_BUILD_TYPE=RelWithDebInfo,CC=clang CXX=clang++)

fuzz: build-fuzz
	fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

# The short run CI makes: each target 30 s, one a core at a time.
fuzz-short: build-fuzz
	FUZZ_JOBS=$(JOBS) fuzz/run.sh build-fuzz 30
