#!/usr/bin/env bash
# Runs every benchmark program of a Release build folder, one after the other, with the
# commands that bench/RESULTS.md quotes. Usage: bench/run.sh [BUILD_DIR]   (default build-bench)
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
bench=$build/bench
app=$build/app/OrvDeviceUpdater_artefacts/Release/orv-device-updater
export TMPDIR=$build/test-tmp
mkdir -p "$TMPDIR"
xvfb=(xvfb-run -a -s "-screen 0 1024x768x24")
# The program allows one instance per machine; as root the probe keeps its runs apart from
# any other instance (tests running meanwhile) with a /var/tmp of its own.
private=()
[ "$(id -u)" -eq 0 ] && private=(--private-lock)

run() { echo; echo "\$ $*"; "$@"; }

run "$bench/orv_bench_transfer" overhead
run "$bench/orv_bench_transfer" paced
run "$bench/orv_bench_transfer" memory
run "$bench/orv_bench_signature"
run "$bench/orv_bench_poll" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
run umockdev-wrapper "$bench/orv_bench_hotplug"
run umockdev-wrapper "$bench/orv_bench_umockdev"
run umockdev-wrapper "$bench/orv_bench_parallel" "$build/tools/orv-flash"
run "${xvfb[@]}" "$bench/orv_bench_app" "${private[@]}" "$app" startup 10
run "${xvfb[@]}" "$bench/orv_bench_app" "${private[@]}" "$app" idle 20 1 "$bench/orv_bench_idle_baseline"
run "$(dirname "$0")/station_bench.sh" "$build/tools/orv-flash" "$build/tools/orv-fwtool" "$build/tests/sim/orv-device-sim"
run "$(dirname "$0")/station_bench.sh" "$build/tools/orv-flash" "$build/tools/orv-fwtool" "$build/tests/sim/orv-device-sim" --units 4 --idle 1
# Builds the firmware daemon's plugin from Debian's fwupd source the first time.
run "$(dirname "$0")/firmware_service_bench.sh" "$build/tools/orv-flash" "$build/tools/orv-fwtool" "$build/tests/sim/orv-device-sim"
