# Front door: make build | test | test-console | run | demo | bench | release | package | test-package
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: build web configure test test-console test-console-nocc unit web-test e2e sanitize fuzz fuzz-long run demo bench release package test-package test-upgrade test-desktops clean

build: configure web
	cmake --build $(BUILD) -j$(JOBS)

# The panel takes the account settings from the build folder's cache (panel-settings.json).
web:
	TAVELUNE_PANEL_SETTINGS=$(BUILD)/panel-settings.json npm run --silent build:web

configure:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

test:
	./scripts/test.sh

# The real CloudCLI console, installed from npm into a temp HOME (minutes; not part of test).
test-console: build
	node tests/console/real-console.mjs

# The console as a desktop without build tools installs it: the package's tree, a fresh HOME, an
# empty npm cache, g++/gcc/cc/make/python3 hidden in a private mount namespace (root; minutes;
# not part of test). Prints download, install and click-to-running times.
test-console-nocc: package
	./tests/console/nocc-console.sh build-package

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
	$(MAKE) build BUILD=build-release CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DTAVELUNE_CONSOLE_NATIVES=ON $(CMAKE_FLAGS)"
	cmake --install build-release
	cmake --install build-release --component standin-daemon

# build-package/tavelune_<version>_amd64.deb: a Release build for /usr, stripped and hardened.
# Only what the package holds is built; cpack's install would otherwise build every test first.
package: web
	cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON -DTAVELUNE_CONSOLE_NATIVES=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build build-package -j$(JOBS) --target tavelune tavelune-invoke resources_copy runtime_node console_natives package_files
	cd build-package && cpack -G DEB

# The .deb installed for real: piuparts in a clean Debian 12 chroot, then apt-get install, a
# desktop session with Xfce's panel and apt-get purge on this machine (root; minutes; not in CI).
test-package: package
	./tests/package/install_test.sh build-package/tavelune_$$(sed -n 's/^project(tavelune VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)_amd64.deb

# An upgrade from the previous release (built from its commit) while the app runs, as a person
# has it: nothing may be lost (root; long; not in CI).
test-upgrade: package
	./tests/package/upgrade_test.sh build-package/tavelune_$$(sed -n 's/^project(tavelune VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)_amd64.deb

# The app on GNOME (with and without the AppIndicator extension), sway + waybar, LXQt, MATE and
# Xfce, one table row each (root; installs the desktops; minutes; not in CI).
test-desktops: build
	./tests/desktops/test_desktops.sh $(BUILD)/tavelune $(BUILD)/tests/smoke/x_close_request

clean:
	rm -rf $(BUILD) web/dist
