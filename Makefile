# make run    set up this machine (Debian packages), build, start the updater for real hardware
# make demo   the same, against the simulated device (no hardware needed)
# make test   set up, build, run every test (GUI tests under Xvfb)
# make clean  remove the build folder
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
APP := $(BUILD)/app/OrvDeviceUpdater_artefacts/Debug/orv-device-updater

.PHONY: setup configure build run demo test clean asan tsan install package

setup:
	@scripts/install-deps.sh

configure: setup
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(APP)

demo: build
	scripts/demo.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Below /usr the device rule lands where udev reads it (/usr/lib/udev/rules.d).
PREFIX ?= /usr
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

package: build
	cd $(BUILD) && cpack -G DEB

asan:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DORV_ASAN=ON"

tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DORV_TSAN=ON"

clean:
	rm -rf $(BUILD) build-asan build-tsan
