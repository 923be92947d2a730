// Several units flashed at once on one host, as on a production line: four simulated devices in
// one umockdev testbed, each accepting one output report per millisecond (an interrupt endpoint
// polled every 1 ms), flashed by the real orv-flash through the real hidapi-hidraw. One unit
// alone, the four one after the other, and the four at once (one orv-flash --device process
// each), in alternating rounds. The figure: the time for four at once over the time for one.
// Run under umockdev-wrapper: orv_bench_parallel ORV_FLASH [--blocks N] [--rounds R] [--quick]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include <juce_core/juce_core.h>

#include "bench/BenchSupport.h"
#include "tests/sim/SimulatedDevice.h"
#include "tools/FirmwarePacker.h"

using namespace orv::bench;
using orv::sim::DeviceModel;

namespace
{
// The checks after each run pass the unit list { 0, 1, 2, 3 } written out, so a different count
// needs those lists changed as well.
constexpr int unitCount = 4;

// Forks and, in the child, replaces the process with orv-flash given --quiet, --device and the
// unit's hidraw node, then the firmware file; the parent gets the child's pid straight away and
// does not wait.
pid_t startFlash (const std::string& flash, const std::string& devicePath, const std::string& firmware)
{
    const pid_t pid = fork();

    if (pid == 0)
    {
        execl (flash.c_str(), flash.c_str(), "--quiet", "--device", devicePath.c_str(), firmware.c_str(), nullptr);
        // Reached only when execl fails; _Exit leaves without running exit handlers or flushing
        // stdio buffers copied from the parent, and 127 is the status a shell uses for a command
        // it could not run.
        std::_Exit (127);
    }

    return pid;
}

int waitFor (pid_t pid)
{
    int status = 0;

    // A signal that interrupts waitpid makes it fail with EINTR, so the wait is simply repeated.
    while (waitpid (pid, &status, 0) < 0 && errno == EINTR)
    {
    }

    // A child that exited gives its exit code; one killed by a signal gives 128 plus the signal
    // number, as a shell reports it (SIGKILL, 9, gives 137). The callers treat anything but 0 as a
    // failed flash.
    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}

// The model records what the simulated device received; payload holds the raw random bytes packed
// into the firmware file, the bytes that recording is compared with.
struct Unit
{
    std::shared_ptr<DeviceModel> model;
    std::unique_ptr<orv::sim::SimulatedDevice> device;
    juce::MemoryBlock payload;
    juce::File firmware;
};

/** Each unit must have received exactly its own payload, once; the recording is then cleared. */
bool receivedOwnFirmware (std::vector<Unit>& units, const std::vector<int>& flashed)
{
    bool ok = true;

    for (int i = 0; i < (int) units.size(); ++i)
    {
        auto& unit = units[(size_t) i];
        const auto stream = unit.model->firmwareStream();
        const bool wasFlashed = std::find (flashed.begin(), flashed.end(), i) != flashed.end();
        const bool own = stream.size() == unit.payload.getSize()
                         && std::memcmp (stream.data(), unit.payload.getData(), stream.size()) == 0;

        // A flashed unit fails unless its recording equals its payload byte for byte; a unit not
        // in the list fails if it received anything.
        if (wasFlashed ? ! own : ! stream.empty())
        {
            std::fprintf (stderr, "unit %d received %zu bytes, not %s\n", i + 1, stream.size(),
                          wasFlashed ? "its own firmware" : "nothing");
            ok = false;
        }

        // Cleared whether or not the unit passed, so each run is judged only on what it sent.
        unit.model->clearRecording();
    }

    return ok;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: orv_bench_parallel ORV_FLASH [--blocks N] [--rounds R] [--quick]\n");
        return 2;
    }

    const std::string flash = argv[1];
    int blocks = 400, rounds = 5;

    for (int i = 2; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        // Options are read in order, so a later --blocks or --rounds overrides --quick: "--quick
        // --blocks 50" gives 50 blocks in 1 round. A --blocks or --rounds without a value after it
        // is ignored.
        if (arg == "--quick")
            blocks = 20, rounds = 1;
        else if (arg == "--blocks" && i + 1 < argc)
            blocks = juce::String (argv[++i]).getIntValue();
        else if (arg == "--rounds" && i + 1 < argc)
            rounds = juce::String (argv[++i]).getIntValue();
    }

    orv::sim::SimulatedDevice::requireTestbed();

    const auto folder = juce::File::createTempFile ("orv-parallel");
    folder.createDirectory();
    std::vector<Unit> units (unitCount);
    // A fixed seed gives the same payloads on every run of the program.
    juce::Random random (42);

    for (int i = 0; i < unitCount; ++i)
    {
        auto& unit = units[(size_t) i];
        orv::sim::DeviceIdentity identity;
        // Serial numbers 0001 to 0004 tell apart four units that share vendor, product and
        // manufacturer.
        identity.serialNumber = juce::String (i + 1).paddedLeft ('0', 4).toStdString();
        unit.model = std::make_shared<DeviceModel> (identity);
        unit.device = std::make_unique<orv::sim::SimulatedDevice> (unit.model);
        unit.device->setReportInterval (std::chrono::microseconds (1000));

        // A firmware of its own for each unit, so that a stream sent to the wrong one shows.
        orv::tools::PackRequest request;
        request.vendorId = identity.vendorId;
        request.productId = identity.productId;
        request.manufacturer = identity.manufacturer;
        request.product = identity.product;
        request.version = "9.9.9";
        // The summary counts 9 reports per block at 1 ms each: the default 400 blocks make 216000
        // bytes, 3600 reports and 3600 ms of bus time per unit.
        request.payload.setSize ((size_t) blocks * 540);
        random.fillBitsRandomly (request.payload.getData(), request.payload.getSize());
        unit.payload = request.payload;
        const auto packed = orv::tools::packFirmware (request);
        unit.firmware = folder.getChildFile ("unit" + juce::String (i + 1) + ".bin");

        if (! packed.ok() || ! unit.firmware.replaceWithData (packed.bytes.getData(), packed.bytes.getSize()))
        {
            std::fprintf (stderr, "cannot write %s\n", unit.firmware.getFullPathName().toRawUTF8());
            return 1;
        }
    }

    const auto path = [&] (int i) { return units[(size_t) i].device->hidrawNode(); };
    const auto file = [&] (int i) { return units[(size_t) i].firmware.getFullPathName().toStdString(); };
    std::vector<double> single, sequential, parallel;
    bool ok = true;

    const auto runSequential = [&]
    {
        double total = 0.0;

        for (int i = 0; i < unitCount; ++i)
        {
            const auto start = nowNs();
            // waitFor comes first in the expression so that it runs even once ok is already false;
            // the other order would skip the wait.
            ok = waitFor (startFlash (flash, path (i), file (i))) == 0 && ok;
            const auto ms = (double) (nowNs() - start) / 1e6;
            // Each unit's time in a sequential run is also one sample of "one unit alone", so
            // every round adds four samples there.
            single.push_back (ms);
            total += ms;
        }

        sequential.push_back (total);
        ok = receivedOwnFirmware (units, { 0, 1, 2, 3 }) && ok;
    };

    const auto runParallel = [&]
    {
        const auto start = nowNs();
        std::vector<pid_t> pids;

        // All four processes are started before any is waited for, so they flash at the same time.
        for (int i = 0; i < unitCount; ++i)
            pids.push_back (startFlash (flash, path (i), file (i)));

        for (const auto pid : pids)
            ok = waitFor (pid) == 0 && ok;

        parallel.push_back ((double) (nowNs() - start) / 1e6);
        ok = receivedOwnFirmware (units, { 0, 1, 2, 3 }) && ok;
    };

    // Even rounds run sequential first and odd rounds parallel first, so neither kind always runs
    // on a machine just left warm by the other.
    for (int round = 0; round < rounds; ++round)
    {
        if (round % 2 == 0)
        {
            runSequential();
            runParallel();
        }
        else
        {
            runParallel();
            runSequential();
        }
    }

    std::printf ("%d units, %d blocks each (%d reports at one per 1 ms: %d ms of bus time a unit), %d rounds, "
                 "alternating\n",
                 unitCount, blocks, blocks * 9, blocks * 9, rounds);
    std::printf ("                                    median ms     min ms     max ms\n");
    std::printf ("  one unit alone                  %10.1f %10.1f %10.1f\n", median (single), minimum (single),
                 maximum (single));
    std::printf ("  four one after the other        %10.1f %10.1f %10.1f\n", median (sequential),
                 minimum (sequential), maximum (sequential));
    std::printf ("  four at once                    %10.1f %10.1f %10.1f\n", median (parallel), minimum (parallel),
                 maximum (parallel));
    std::printf ("  ratio four at once / one alone = %.3f of the medians (target <= 1.1)\n",
                 median (parallel) / median (single));
    std::printf ("  ratio four at once / four one after the other = %.3f of the medians\n",
                 median (parallel) / median (sequential));
    std::printf ("  every unit received exactly its own firmware: %s\n", ok ? "yes" : "NO");

    folder.deleteRecursively();
    // _Exit does not flush stdio, so every output stream is flushed here first.
    std::fflush (nullptr);
    // The testbed's handler threads may still run; leave without tearing it down.
    std::_Exit (ok ? 0 : 1);
}
