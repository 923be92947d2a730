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

# make install and make package ship a Release build of their own folder (-O2, hardened,
# stripped when packed), never the Debug test build. Below /usr the device rule lands where
# udev reads it (/usr/lib/udev/rules.d).
RELEASE_BUILD ?= build-release
PREFIX ?= /usr

.PHONY: release
release: setup
	JOBS=$(JOBS) packaging/release-build.sh . $(RELEASE_BUILD) $(CMAKE_FLAGS)

install: release
	cmake --install $(RELEASE_BUILD) --prefix $(PREFIX) --strip

# The package also ships the firmware daemon's plugin, built for this Debian's own fwupd
# (scripts/linux-fwupd-plugin.sh, from Debian's fwupd source, cached outside the clone).
package: setup
	JOBS=$(JOBS) packaging/release-build.sh . $(RELEASE_BUILD) \
	    -DORV_FWUPD_PLUGIN=$$(scripts/linux-fwupd-plugin.sh | tail -1) $(CMAKE_FLAGS)
	cd $(RELEASE_BUILD) && cpack -G DEB

# make test-firmware-service   the firmware daemon's plugin in Debian's own fwupdtool and in a
#              daemon of the same source, against the simulated unit; the package with the
#              plugin. Builds the plugin from Debian's fwupd source (its build dependencies are
#              installed the first time). A CI round of its own, after the Linux rounds.
.PHONY: test-firmware-service
test-firmware-service: setup
	scripts/install-deps.sh --firmware-service
	scripts/linux-fwupd-plugin.sh --builtin
	cmake -S . -B $(BUILD) -G Ninja -DORV_FIRMWARE_SERVICE_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L firmware_service

# The whole suite under AddressSanitizer + UndefinedBehaviorSanitizer.
asan:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DORV_ASAN=ON $(CMAKE_FLAGS)"

# The tests where threads meet (transfer thread vs the screen's poll and refreshes, the USB
# manager's hotplug thread, the HID library lock) under ThreadSanitizer.
TSAN_TESTS ?= WindowHandoff|tools_station|Transfer|Workflow|ScreenFaults|TransferFaults|HidLibraryLock|HidAccess|Lock|UsbManager|Manager|Hotplug|FakeHid|CliTransferOwner
tsan:
	$(MAKE) build BUILD=build-tsan CMAKE_FLAGS="-DORV_TSAN=ON $(CMAKE_FLAGS)"
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

clean:
	rm -rf $(BUILD) build-asan build-tsan $(RELEASE_BUILD) $(WINDOWS_BUILD)

# make bench   build the benchmark programs in their own Release folder and run them all
#              (figures and the commands behind them: bench/RESULTS.md)
# make fuzz    build the fuzz targets with clang and libFuzzer in their own folder and run each
#              for FUZZ_SECONDS; what they find lands in $(FUZZ_BUILD)/crash-<target>-*
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := firmware_file settings_file named_data translations trust_files

.PHONY: bench fuzz

bench: setup
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target orv_bench_transfer orv_bench_poll orv_bench_hotplug \
	    orv_bench_umockdev orv_bench_parallel orv_bench_app orv_bench_idle_baseline orv_bench_signature \
	    OrvDeviceUpdater orv-flash
	bench/run.sh $(BENCH_BUILD)

fuzz:
	@scripts/install-deps.sh --fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DORV_ASAN=ON -DORV_LIBFUZZER=ON -DORV_BUILD_TESTS=OFF \
	    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	for t in $(FUZZ_TARGETS); do \
	    mkdir -p $(FUZZ_BUILD)/corpus/$$t && \
	    $(FUZZ_BUILD)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	        -artifact_prefix=$(FUZZ_BUILD)/crash-$$t- $(FUZZ_BUILD)/corpus/$$t fuzz/corpus/$$t || exit 1; \
	done

# make windows             the Windows program and tools (.exe, cross-compiled with MinGW-w64)
#                          and the test programs, in $(WINDOWS_BUILD)
# make windows-test        those tests under Wine (one wineserver for the run), the window's
#                          smoke test on Xvfb, and the installer's silent install and removal
# make windows-installer   the NSIS installer $(WINDOWS_BUILD)/OrvDeviceUpdater-<version>-setup.exe
WINDOWS_BUILD ?= build-windows

.PHONY: windows windows-test windows-installer

windows:
	@scripts/windows-setup.sh
	JOBS=$(JOBS) CMAKE_FLAGS="$(CMAKE_FLAGS)" scripts/windows-build.sh $(WINDOWS_BUILD)

windows-installer: windows
	cmake --build $(WINDOWS_BUILD) --target windows-installer

# The Linux orv-fwtool is built too: the Windows one is compared with it. The Linux
# orv-device-sim hosts the simulated unit for the Windows programs (the device round), whose
# window case drops a file with the Linux XDND helper.
windows-test: windows-installer configure
	cmake --build $(BUILD) -j $(JOBS) --target orv-fwtool orv-device-sim orv-xdnd-drop
	JOBS=$(JOBS) scripts/windows-test.sh $(WINDOWS_BUILD)
