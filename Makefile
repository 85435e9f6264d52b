# Bellwick: `make run` builds and starts the server, `make test` runs every test.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build run test package clean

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

package: build
	@cd $(BUILD_DIR) && cpack -G DEB

clean:
	rm -rf $(BUILD_DIR)
