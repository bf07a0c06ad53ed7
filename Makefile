# The ways in: `make run` builds and starts the service, `make test` builds and runs every test,
# `make bench` measures a release build (never part of the tests), `make soak` runs one for
# SOAK_SECONDS (600) under mixed traffic and injected faults, `make deb` builds the Debian
# package $(BUILD)/wirelamp_<version>_<arch>.deb with dpkg-buildpackage (`make deb ARCH=arm64` or
# `ARCH=armhf` cross-builds one in $(BUILD)-<arch>). Each installs whatever Debian packages are
# missing first (what a build needs from debian/control), and says nothing when none are.
BUILD ?= build
# As many compile jobs as there are CPUs and as fit in the memory available (scripts/jobs).
JOBS ?= $(shell scripts/jobs)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# A warning fails the tests' builds (scripts/test-trees), so none goes unseen there; a user's build,
# with whatever g++ and Boost the board has, warns and goes on (named, as a tree configured before
# keeps its setting).
NO_WERROR := -DWIRELAMP_WERROR=OFF
# The Debian architecture `make deb` packages for; another than this machine's is cross-built.
NATIVE_ARCH := $(shell dpkg --print-architecture)
ARCH ?= $(NATIVE_ARCH)
# The ARM architectures `make test` builds and tests under qemu-user, but for the machine's own.
CROSS_ARCHS := $(filter-out $(NATIVE_ARCH),arm64 armhf)

.PHONY: run test build deb bench soak deps test-deps deb-deps bench-deps soak-deps

deps:
	@scripts/install-deps build tunnel

test-deps:
	@scripts/install-deps build test package real system guest fuzz soak reproducible upgrade emulate \
		$(CROSS_ARCHS:%=cross-%)

deb-deps:
	@scripts/install-deps build $(if $(filter-out $(NATIVE_ARCH),$(ARCH)),cross-$(ARCH))

bench-deps:
	@scripts/install-deps build bench

soak-deps:
	@scripts/install-deps build soak

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(NO_WERROR) -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target wirelamp

run: build
	exec ./$(BUILD)/wirelamp

FUZZ_SECONDS ?= 60

# Every test in a plain build; the unit and end-to-end tests and the package's checks in each ARM
# build, under qemu-user, then both ARM packages on a whole arm64 machine under qemu-system; every
# test again under ASan+UBSan and under TSan, then each fuzzer under ASan+UBSan for FUZZ_SECONDS
# (scripts/test-trees, which builds each tree while the ones before it run their tests).
test: test-deps
	@BUILD='$(BUILD)' JOBS='$(JOBS)' CMAKE_FLAGS='$(CMAKE_FLAGS)' FUZZ_SECONDS='$(FUZZ_SECONDS)' scripts/test-trees

# debian/rules configures the build as a release; the package alone is left where it is built.
DEB_BUILD := $(if $(filter-out $(NATIVE_ARCH),$(ARCH)),$(BUILD)-$(ARCH),$(BUILD))
deb: deb-deps
	@scripts/build-deb $(ARCH) $(DEB_BUILD) $(JOBS)

BENCH_BUILD ?= build-release

bench: bench-deps
	@cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target wirelamp
	@mkdir -p $(BENCH_BUILD)/bench
	@cc -O2 -static -nostdlib -o $(BENCH_BUILD)/bench/fast_wg bench/fast_wg.c
	@cc -O2 -Wall -Wextra -pthread -o $(BENCH_BUILD)/bench/floor bench/floor.c
	python3 bench/run.py $(BENCH_BUILD)

SOAK_SECONDS ?= 600

# The stand-in tools and our fault preload are built beside the release binary, without the tests' tree.
soak: soak-deps
	@cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target wirelamp
	@mkdir -p $(BENCH_BUILD)/soak
	@c++ -std=c++20 -O2 -o $(BENCH_BUILD)/soak/fake_wg tests/support/fake_wg.cpp
	@c++ -std=c++20 -O2 -shared -fPIC -o $(BENCH_BUILD)/soak/faults.so soak/faults.cpp -ldl
	python3 soak/run.py --seconds $(SOAK_SECONDS) $(BENCH_BUILD)/wirelamp $(BENCH_BUILD)/soak/fake_wg \
		$(BENCH_BUILD)/soak/faults.so
