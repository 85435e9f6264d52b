# Bellwick: `make run` builds and starts the server, `make test` runs every test.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build run test tsan package fuzz clean

deps:
	@bash scripts/install-deps.sh
	@test -f assets/swagger/node_modules/swagger-ui-dist/swagger-ui-bundle.js || \
	  npm ci --prefix assets/swagger --ignore-scripts --no-audit --no-fund --loglevel=error

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@exec $(BUILD_DIR)/bin/bellwick

test: build
	@bash scripts/run-tests.sh $(BUILD_DIR)

# The threaded integration suites (hub, lifecycle, chat socket, bridge host)
# under ThreadSanitizer in their own tree; see scripts/run-tsan.sh.
TSAN_DIR ?= build-tsan
tsan: deps
	@cmake -S . -B $(TSAN_DIR) -G Ninja -DBELLWICK_SANITIZE=thread >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS) --target bellwick_unit_tests bellwick_integration_tests bellwick-server
	@bash scripts/run-tsan.sh $(TSAN_DIR)

# Builds the benchmark only; run it by hand (see README, "Benchmark").
bench: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target bellwick-bench

package: build
	@cd $(BUILD_DIR) && cpack -G DEB

# libFuzzer targets under ASan+UBSan (clang), apart from the tests; each runs FUZZ_SECONDS.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DBELLWICK_FUZZ=ON -DBELLWICK_TESTS=OFF >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target bellwick_fuzzers
	@bash fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR)
