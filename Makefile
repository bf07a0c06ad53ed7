# The two ways in: `make run` builds and starts the service, `make test` builds and runs every test.
# Both install whatever Debian packages are missing first, and say nothing when none are.
# `make deb` builds the Debian package, $(BUILD)/wirelamp_<version>_<arch>.deb, the same way.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWIRELAMP_WERROR=ON

.PHONY: run test build deb deps test-deps deb-deps

deps:
	@scripts/install-deps build

test-deps:
	@scripts/install-deps build test package real

deb-deps:
	@scripts/install-deps build package

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target wirelamp

run: build
	exec ./$(BUILD)/wirelamp

test: test-deps
	@cmake -S . -B $(BUILD)-test $(CMAKE_FLAGS) -DBUILD_TESTING=ON >/dev/null
	@cmake --build $(BUILD)-test -j $(JOBS)
	@cd $(BUILD)-test && ctest --output-on-failure -j $(JOBS)

# The package is laid out for /usr whatever prefix the build directory had before.
deb: deb-deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@cd $(BUILD) && cpack -G DEB
