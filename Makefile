# Front door: make build | test | test-console | run | demo | bench | release
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: build web configure test test-console unit web-test e2e sanitize fuzz run demo bench release clean

build: web configure
	cmake --build $(BUILD) -j$(JOBS)

web:
	npm run --silent build:web

configure:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

test:
	./scripts/test.sh

# The real CloudCLI console, installed from npm into a temp HOME (minutes; not part of test).
test-console: build
	node tests/console/real-console.mjs

run: build
	./scripts/run.sh

demo: build
	./scripts/demo.sh

bench: build
	./bench/run_all.sh

PREFIX ?= $(CURDIR)/dist-release
release:
	$(MAKE) build BUILD=build-release CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)"
	cmake --install build-release

clean:
	rm -rf $(BUILD) web/dist
