# Front door: make build | test | run | demo | bench | release
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: build web configure test unit web-test e2e sanitize fuzz fuzz-long run demo bench release clean

build: web configure
	cmake --build $(BUILD) -j$(JOBS)

web:
	npm run --silent build:web

configure:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

test:
	./scripts/test.sh

# Every fuzz target for 10 minutes under ASan+UBSan (not part of make test; about an hour).
fuzz-long:
	FUZZ_SECONDS=$${FUZZ_SECONDS:-600} ./scripts/fuzz.sh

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
