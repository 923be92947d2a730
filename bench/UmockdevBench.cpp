// 1 MiB through the real hidapi-hidraw to the simulated device in a umockdev testbed: the
// transfer thread against a bare hid_write loop over the same path, each with the kernel's
// default timer slack (50 us) and with 1 ns, in alternating runs of one process. CPU time per
// wall time tells whether the path is bound by work or by waiting. Run under umockdev-wrapper.
#include <hidapi/hidapi.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <thread>

#include <juce_core/juce_core.h>

#include "bench/BenchSupport.h"
#include "tests/sim/SimulatedDevice.h"
#include "tests/update/FirmwareImage.h"
#include "tests/update/RecordingOwner.h"
#include "tests/update/TransferSetup.h"
#include "update/FirmwareFile.h"
#include "update/HID_Write_Thread.h"
#include "update/UpdateStatus.h"

using namespace orv::bench;
namespace fw = orv::firmware;

namespace
{
constexpr int blocksPerMiB = 1942;

// Progress is only counted: a run of many MiB would outgrow the recorder's reserved lists.
class Owner : public orv::test::RecordingOwner
{
public:
    Owner() { keepProgress = false; }

    void transferFinished (bool success) override
    {
        finishedNs = nowNs();
        RecordingOwner::transferFinished (success);
    }

    std::atomic<int64_t> finishedNs { 0 };
};

double cpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec / 1e6 + (double) usage.ru_stime.tv_sec
           + (double) usage.ru_stime.tv_usec / 1e6;
}

// Timer slack is a per-thread setting: set it on every thread of the process (the testbed's
// handler threads included) through /proc, which needs CAP_SYS_NICE for other threads.
bool setTimerSlack (long nanoseconds)
{
    bool all = true;

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        // /proc/<tid> has the file, /proc/<pid>/task/<tid> has not; written in place, as it cannot
        // be replaced the way juce::File replaces files.
        auto* f = std::fopen (("/proc/" + task.getFileName() + "/timerslack_ns").toRawUTF8(), "w");
        all = f != nullptr && std::fprintf (f, "%ld", nanoseconds) > 0 && all;

        if (f != nullptr)
            all = std::fclose (f) == 0 && all;
    }

    return all;
}

struct Run
{
    double seconds = 0, cpu = 0;
    bool ok = false;
};

Run engineRun (const juce::File& file, orv::sim::DeviceModel& model)
{
    Owner owner;
    HID_Write_Thread thread;
    orv::test::aimTransfer (thread, model, file, owner);

    const auto cpu = cpuSeconds();
    const auto start = nowNs();
    thread.startThread();
    thread.waitForThreadToExit (-1);
    return { (double) (owner.finishedNs - start) / 1e9, cpuSeconds() - cpu, owner.succeeded };
}

Run bareRun (const std::vector<std::array<uint8_t, 65>>& reports, orv::sim::DeviceModel& model)
{
    Run r;
    const auto cpu = cpuSeconds();
    const auto start = nowNs();
    auto* handle = hid_open (model.identity().vendorId, model.identity().productId, nullptr);

    if (handle == nullptr)
        return r;

    r.ok = true;

    for (const auto& report : reports)
        r.ok = hid_write (handle, report.data(), report.size()) == (int) report.size() && r.ok;

    hid_close (handle);
    r.seconds = (double) (nowNs() - start) / 1e9;
    r.cpu = cpuSeconds() - cpu;
    return r;
}

std::vector<std::array<uint8_t, 65>> reportsOf (const std::vector<uint8_t>& payload)
{
    std::vector<std::array<uint8_t, 65>> reports (payload.size() / 60);

    for (size_t i = 0; i < reports.size(); ++i)
    {
        reports[i].fill (0);
        reports[i][1] = 0x01;
        reports[i][2] = (uint8_t) (i % 9);
        std::memcpy (reports[i].data() + 5, payload.data() + i * 60, 60);
    }

    return reports;
}
} // namespace

int main (int argc, char** argv)
{
    const bool quick = argc > 1 && juce::String (argv[1]) == "--quick";
    orv::sim::SimulatedDevice::requireTestbed();

    const int blocks = quick ? 100 : blocksPerMiB;
    const int runs = quick ? 1 : 3;
    const auto payload = orv::test::patternedPayload ((size_t) blocks * 540);
    orv::test::TempFiles files;
    const auto file = files.write (orv::test::FirmwareImage().payload (payload));
    const auto reports = reportsOf (payload);

    auto model = std::make_shared<orv::sim::DeviceModel>();
    orv::sim::SimulatedDevice device (model);

    struct Row
    {
        const char* what;
        bool engine;
        long slack;
        std::vector<double> seconds, cpu;
    };
    Row rows[] = { { "engine, timer slack 50 us", true, 50000, {}, {} },
                   { "bare loop, timer slack 50 us", false, 50000, {}, {} },
                   { "engine, timer slack 1 ns", true, 1, {}, {} },
                   { "bare loop, timer slack 1 ns", false, 1, {}, {} } };

    for (int i = 0; i < runs; ++i)
    {
        for (auto& row : rows)
        {
            if (! setTimerSlack (row.slack))
                std::printf ("(could not set the timer slack of every thread)\n");

            model->clearRecording();
            const auto r = row.engine ? engineRun (file, *model) : bareRun (reports, *model);

            if (! r.ok || model->firmwareStream() != payload)
            {
                std::printf ("%s: the device did not receive the payload\n", row.what);
                return 1;
            }

            row.seconds.push_back (r.seconds);
            row.cpu.push_back (r.cpu);
        }
    }

    setTimerSlack (50000);
    std::printf ("machine: %s\n", hostDescription().c_str());
    std::printf ("real hidapi-hidraw to the umockdev device: %d blocks (%zu reports, %zu bytes), %d runs each\n", blocks,
                 reports.size(), payload.size(), runs);
    std::printf ("  %-30s %10s %10s %12s %10s %14s %14s\n", "", "median s", "max s", "reports/s", "KiB/s",
                 "us per report", "CPU/wall");

    for (const auto& row : rows)
    {
        const auto s = median (row.seconds);
        std::printf ("  %-30s %10.3f %10.3f %12.0f %10.1f %14.1f %14.2f\n", row.what, s, maximum (row.seconds),
                     (double) reports.size() / s, (double) payload.size() / 1024.0 / s, s * 1e6 / (double) reports.size(),
                     median (row.cpu) / s);
    }

    std::printf ("  a full-speed device takes 1000 reports/s (%.1f s for these reports)\n",
                 (double) reports.size() / 1000.0);
    return 0;
}
