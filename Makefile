# The two ways in: `make run` builds and starts the service, `make test` builds and runs every test.
# Both install whatever Debian packages are missing first, and say nothing when none are.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWIRELAMP_WERROR=ON

.PHONY: run test build deps test-deps

deps:
	@scripts/install-deps build

test-deps:
	@scripts/install-deps build test real

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target wirelamp

run: build
	exec ./$(BUILD)/wirelamp

test: test-deps
	@cmake -S . -B $(BUILD)-test $(CMAKE_FLAGS) -DBUILD_TESTING=ON >/dev/null
	@cmake --build $(BUILD)-test -j $(JOBS)
	@cd $(BUILD)-test && ctest --output-on-failure -j $(JOBS)
