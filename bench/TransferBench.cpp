// The transfer thread against the link-time hidapi stand-in:
//   overhead  the engine streaming 1 MiB against a bare hid_write loop of the same reports,
//             measured in alternating runs of one process (throughput ratio, median of runs);
//   paced     the stand-in paced at one report per 1 ms, as a full-speed interrupt endpoint
//             (and per 125 us, high speed): how long a flash of N blocks takes against the
//             time the bus needs for its 9N reports;
//   memory    heap allocations of one transfer for 1 MiB and 16 MiB, and the peak resident
//             size of a process that runs one transfer of each size.
//
// Every hid_write goes through __wrap_hid_write (linked with -Wl,--wrap=hid_write), which notes
// the time of the first and the last report for both contenders alike. malloc, calloc, realloc
// and operator new are counted on the transfer thread only, outside hid_write: the stand-in
// records every report it receives, and that is the test double's memory, not the engine's.
#include <hidapi.h>

#include <array>
#include <cstring>
#include <atomic>
#include <cstdio>
#include <thread>

#include <juce_core/juce_core.h>

#include "bench/BenchSupport.h"
#include "tests/sim/AllocationCounter.h"
#include "tests/sim/FakeHid.h"
#include "tests/update/FirmwareImage.h"
#include "tests/update/RecordingOwner.h"
#include "tests/update/TransferSetup.h"
#include "update/FirmwareFile.h"
#include "update/HID_Write_Thread.h"
#include "update/UpdateStatus.h"

namespace fake = orv::sim::fake;
namespace fw = orv::firmware;
using namespace orv::bench;

namespace
{
// ---- instrumentation ---------------------------------------------------------------------
std::atomic<bool> sinkWrites { false };   // memory runs: reports are checked and dropped
std::atomic<long> writeCount { 0 };
std::atomic<int64_t> firstWriteNs { 0 };
std::atomic<int64_t> lastWriteNs { 0 };

void resetWriteClock()
{
    writeCount = 0;
    firstWriteNs = 0;
    lastWriteNs = 0;
}
} // namespace

extern "C" int __real_hid_write (hid_device* device, const unsigned char* data, size_t length);

extern "C" int __wrap_hid_write (hid_device* device, const unsigned char* data, size_t length)
{
    const orv::sim::alloc::NotCounted standInsOwn;

    if (writeCount.load (std::memory_order_relaxed) == 0)
        firstWriteNs.store (nowNs(), std::memory_order_relaxed);

    int result = -1;

    if (sinkWrites.load (std::memory_order_relaxed))
        result = length == (size_t) fw::reportSize && data[1] == 0x01 ? (int) length : -1;
    else
        result = __real_hid_write (device, data, length);

    lastWriteNs.store (nowNs(), std::memory_order_relaxed);
    writeCount.fetch_add (1, std::memory_order_relaxed);
    return result;
}

namespace
{
constexpr int blocksPerMiB = 1942;   // 1,048,680 bytes: the smallest whole-block payload >= 1 MiB

// Keeps nothing but what the measurement needs (progress only counted); allocates nothing.
class BenchOwner : public orv::test::RecordingOwner
{
public:
    BenchOwner() { keepProgress = false; }

    void setStatus (int code) override
    {
        if (code == TransferStarting)
            orv::sim::alloc::countOnThisThread (true);

        RecordingOwner::setStatus (code);
    }

    void transferFinished (bool success) override
    {
        orv::sim::alloc::countOnThisThread (false);
        finishedNs = nowNs();
        RecordingOwner::transferFinished (success);
    }

    std::atomic<int64_t> finishedNs { 0 };
};

struct PayloadFile
{
    explicit PayloadFile (int blocks)
        : payload (orv::test::patternedPayload ((size_t) blocks * (size_t) fw::blockSize)),
          file (files.write (orv::test::FirmwareImage().payload (payload)))
    {
    }

    orv::test::TempFiles files;
    std::vector<uint8_t> payload;
    juce::File file;
};

std::shared_ptr<orv::sim::DeviceModel> freshDevice()
{
    fake::reset();
    auto device = std::make_shared<orv::sim::DeviceModel>();
    fake::attach (device);
    return device;
}

struct RunTimes
{
    double wholeMs = 0;       // start to result (engine) / open to exit (bare loop)
    double streamingMs = 0;   // first report's call to last report's return
    long reports = 0;
    bool ok = false;
};

RunTimes runEngine (const juce::File& file, const orv::sim::DeviceModel& device)
{
    BenchOwner owner;
    HID_Write_Thread thread;
    orv::test::aimTransfer (thread, device, file, owner);

    resetWriteClock();
    const auto start = nowNs();
    thread.startThread();
    thread.waitForThreadToExit (-1);

    RunTimes t;
    t.wholeMs = (double) (owner.finishedNs - start) / 1e6;
    t.streamingMs = (double) (lastWriteNs - firstWriteNs) / 1e6;
    t.reports = writeCount;
    t.ok = owner.succeeded;
    return t;
}

using Report = std::array<uint8_t, fw::reportSize>;

std::vector<Report> reportsOf (const std::vector<uint8_t>& payload)
{
    std::vector<Report> reports (payload.size() / (size_t) fw::chunkSize);

    for (size_t r = 0; r < reports.size(); ++r)
    {
        auto& report = reports[r];
        report.fill (0);
        report[1] = 0x01;
        report[2] = (uint8_t) (r % (size_t) fw::chunksPerBlock);
        std::memcpy (report.data() + 5, payload.data() + r * (size_t) fw::chunkSize, (size_t) fw::chunkSize);
    }

    return reports;
}

// What a program with no engine at all would do: open, write the reports, close. It runs on a
// thread of its own, started for the run, as the engine's does. `sendAll` writes every report
// through the handle and says whether all writes succeeded.
template <typename SendAll>
RunTimes runBareLoop (const orv::sim::DeviceModel& device, SendAll&& sendAll)
{
    RunTimes t;
    resetWriteClock();
    const auto start = nowNs();

    std::thread writer (
        [&]
        {
            auto* handle = hid_open (device.identity().vendorId, device.identity().productId, nullptr);

            if (handle == nullptr)
                return;

            t.ok = sendAll (handle);
            hid_close (handle);
            hid_exit();
            t.wholeMs = (double) (nowNs() - start) / 1e6;
        });

    writer.join();
    t.streamingMs = (double) (lastWriteNs - firstWriteNs) / 1e6;
    t.reports = writeCount;
    return t;
}

// The reports already built in memory: nothing but hid_write.
RunTimes runBareLoop (const std::vector<Report>& reports, const orv::sim::DeviceModel& device)
{
    return runBareLoop (device,
                        [&] (hid_device* handle)
                        {
                            bool ok = true;

                            for (const auto& report : reports)
                                if (hid_write (handle, report.data(), report.size()) < 0)
                                    ok = false;

                            return ok;
                        });
}

// The reports built from the file as they are sent, read through the same 64 KiB buffer as the
// engine reads it: what any flasher must do, so the difference to the engine is the engine's own.
RunTimes runBareFileLoop (const juce::File& file, const orv::sim::DeviceModel& device)
{
    return runBareLoop (device,
                        [&] (hid_device* handle)
                        {
                            juce::FileInputStream fileStream (file);
                            fileStream.setPosition (fw::basicHeaderSize);
                            juce::BufferedInputStream stream (fileStream, 65536);
                            uint8_t block[fw::blockSize];
                            Report report {};
                            report[1] = 0x01;
                            bool ok = true;

                            while (stream.read (block, fw::blockSize) == fw::blockSize)
                            {
                                for (int c = 0; c < fw::chunksPerBlock; ++c)
                                {
                                    report[2] = (uint8_t) c;
                                    std::memcpy (report.data() + 5, block + c * fw::chunkSize, (size_t) fw::chunkSize);

                                    if (hid_write (handle, report.data(), report.size()) < 0)
                                        ok = false;
                                }
                            }

                            return ok;
                        });
}

// Reading the payload alone, in 540-byte reads: straight from the file (one read(2) each) and
// through the 64 KiB buffer the engine reads it with.
double fileReadMs (const juce::File& file, bool buffered)
{
    juce::FileInputStream fileStream (file);
    juce::BufferedInputStream bufferedStream (fileStream, 65536);
    juce::InputStream& stream = buffered ? static_cast<juce::InputStream&> (bufferedStream) : fileStream;
    uint8_t block[1024];
    stream.setPosition (fw::basicHeaderSize);
    const auto start = nowNs();

    while (stream.read (block, fw::blockSize) > 0)
    {
    }

    return (double) (nowNs() - start) / 1e6;
}

int overhead (int runs)
{
    const PayloadFile source (blocksPerMiB);
    const auto reports = reportsOf (source.payload);
    std::vector<double> engineStream, bareStream, bareFileStream, engineWhole, bareWhole, reads, bufferedReads;

    // One unmeasured round of each warms the page cache and the stand-in.
    {
        auto device = freshDevice();
        const auto e = runEngine (source.file, *device);

        if (! e.ok || device->firmwareStream() != source.payload)
        {
            std::printf ("engine run failed or the device received other bytes\n");
            return 1;
        }

        device = freshDevice();
        runBareLoop (reports, *device);

        device = freshDevice();

        if (! runBareFileLoop (source.file, *device).ok || device->firmwareStream() != source.payload)
        {
            std::printf ("bare file loop failed or the device received other bytes\n");
            return 1;
        }
    }

    for (int i = 0; i < runs; ++i)
    {
        // ABBA order, so that a drift of the machine's speed during the run hits both alike.
        for (int k = 0; k < 2; ++k)
        {
            const bool engineFirst = (i % 2 == 0) == (k == 0);
            auto device = freshDevice();

            if (engineFirst)
            {
                const auto t = runEngine (source.file, *device);
                engineStream.push_back (t.streamingMs);
                engineWhole.push_back (t.wholeMs);
            }
            else
            {
                const auto t = runBareLoop (reports, *device);
                bareStream.push_back (t.streamingMs);
                bareWhole.push_back (t.wholeMs);
            }
        }

        {
            auto device = freshDevice();
            bareFileStream.push_back (runBareFileLoop (source.file, *device).streamingMs);
        }

        reads.push_back (fileReadMs (source.file, false));
        bufferedReads.push_back (fileReadMs (source.file, true));
    }

    fake::reset();
    const auto n = (double) reports.size();
    const auto es = median (engineStream), bs = median (bareStream);
    const auto ew = median (engineWhole), bw = median (bareWhole);

    std::printf ("engine overhead: 1 MiB payload (%d blocks, %zu reports) to the unpaced stand-in, %d runs each, "
                 "alternating\n",
                 blocksPerMiB, reports.size(), runs);
    std::printf ("  %-34s %10s %10s %10s %14s\n", "", "median ms", "min ms", "max ms", "reports/s");
    std::printf ("  %-34s %10.2f %10.2f %10.2f %14.0f\n", "engine, first to last report", es, minimum (engineStream),
                 maximum (engineStream), n / (es / 1e3));
    std::printf ("  %-34s %10.2f %10.2f %10.2f %14.0f\n", "bare hid_write loop, same span", bs, minimum (bareStream),
                 maximum (bareStream), n / (bs / 1e3));
    std::printf ("  %-34s %10.2f %10.2f %10.2f %14.0f\n", "bare loop reading the file, same span",
                 median (bareFileStream), minimum (bareFileStream), maximum (bareFileStream),
                 n / (median (bareFileStream) / 1e3));
    std::printf ("  %-34s %10.2f %10.2f %10.2f\n", "engine, start to result", ew, minimum (engineWhole),
                 maximum (engineWhole));
    std::printf ("  %-34s %10.2f %10.2f %10.2f\n", "bare loop, open to hid_exit", bw, minimum (bareWhole),
                 maximum (bareWhole));
    std::printf ("  %-34s %10.2f %10.2f %10.2f\n", "540-byte reads, unbuffered", median (reads),
                 minimum (reads), maximum (reads));
    std::printf ("  %-34s %10.2f %10.2f %10.2f\n", "540-byte reads, 64 KiB buffer", median (bufferedReads),
                 minimum (bufferedReads), maximum (bufferedReads));
    std::printf ("  streaming throughput ratio engine/bare = %.3f of the medians, %.3f of the fastest runs "
                 "(expected >= 0.98)\n",
                 bs / es, minimum (bareStream) / minimum (engineStream));
    std::printf ("  streaming throughput ratio engine/bare loop reading the file = %.3f of the medians\n",
                 median (bareFileStream) / es);
    std::printf ("  whole-run ratio engine/bare = %.3f (the engine's run includes its fixed %d ms start wait)\n",
                 bw / ew, HID_Write_Thread().startWaitMs);
    return 0;
}

int paced (const std::vector<int>& blockCounts, int runs)
{
    // Full speed (one 64-byte report per 1 ms frame) is what the devices use; high speed (one
    // per 125 us microframe) shows how much room the engine leaves on a faster bus.
    for (const int intervalUs : { 1000, 125 })
    {
        std::printf ("bus-limited: the stand-in paced at one report per %d us\n", intervalUs);
        std::printf ("  %8s %6s %10s %11s %10s %10s %14s %14s\n", "blocks", "runs", "bus ms", "median ms", "min ms",
                     "max ms", "median ratio", "fixed cost ms");

        for (const auto blocks : blockCounts)
        {
            const PayloadFile source (blocks);
            std::vector<double> whole;

            for (int i = 0; i < runs; ++i)
            {
                auto device = freshDevice();
                fake::setWritePacing (std::chrono::microseconds (intervalUs));
                const auto t = runEngine (source.file, *device);

                if (! t.ok || t.reports != (long) blocks * fw::chunksPerBlock)
                {
                    std::printf ("paced run failed\n");
                    return 1;
                }

                whole.push_back (t.wholeMs);
            }

            const auto frame = intervalUs / 1000.0;
            const auto bus = 9.0 * blocks * frame;
            const auto m = median (whole);
            // The first report goes out at once, each further one a frame later: the bus itself
            // needs (9N - 1) frames, the rest is the engine's start and finish.
            std::printf ("  %8d %6d %10.1f %11.1f %10.1f %10.1f %14.4f %14.1f\n", blocks, runs, bus, m,
                         minimum (whole), maximum (whole), m / bus, m - (bus - frame));
        }
    }

    fake::reset();
    std::printf ("  expected at full speed: ratio <= 1.01 (bus ms = 9N ms)\n");
    return 0;
}

// One transfer into the sink; prints the peak resident size before and during it.
int memoryChild (const juce::String& path)
{
    auto device = freshDevice();
    sinkWrites = true;
    const auto before = statusFieldKiB (0, "VmHWM");
    const bool reset = resetPeakRss();
    const auto rssBefore = statusFieldKiB (0, "VmRSS");
    const auto t = runEngine (juce::File (path), *device);
    const auto peak = statusFieldKiB (0, "VmHWM");
    fake::reset();
    std::printf ("%d %ld %ld %ld %ld\n", t.ok ? 1 : 0, before, reset ? rssBefore : -1L, peak, t.reports);
    return t.ok ? 0 : 1;
}

long allocationsFor (const juce::File& file)
{
    auto device = freshDevice();
    orv::sim::alloc::reset();
    const auto t = runEngine (file, *device);
    fake::reset();
    return t.ok ? orv::sim::alloc::count() : -1;
}

int memory()
{
    sinkWrites = true;
    const int sizes[] = { 1, 16 };
    std::vector<std::unique_ptr<PayloadFile>> files;

    for (auto mib : sizes)
        files.push_back (std::make_unique<PayloadFile> (mib * blocksPerMiB));

    allocationsFor (files[0]->file);   // the stand-in and the thread machinery settle first

    std::printf ("memory: one transfer each, reports checked and dropped by the sink (nothing recorded)\n");
    std::printf ("  %8s %10s %22s %18s %18s %16s\n", "payload", "reports", "allocations (thread)", "VmRSS before KiB",
                 "VmHWM during KiB", "growth KiB");

    for (size_t i = 0; i < files.size(); ++i)
    {
        const auto count = allocationsFor (files[i]->file);

        // A process of its own per size, so that each peak belongs to one transfer only.
        juce::ChildProcess child;
        juce::StringArray args { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                 "memory-child", files[i]->file.getFullPathName() };

        if (! child.start (args, juce::ChildProcess::wantStdOut))
            return 1;

        const auto fields = juce::StringArray::fromTokens (child.readAllProcessOutput().trim(), " ", "");

        if (fields.size() != 5 || fields[0] != "1")
        {
            std::printf ("memory child failed: %s\n", fields.joinIntoString (" ").toRawUTF8());
            return 1;
        }

        const auto rss = fields[2].getLargeIntValue(), peak = fields[3].getLargeIntValue();
        std::printf ("  %5d MiB %10s %22ld %18lld %18lld %16lld\n", sizes[i], fields[4].toRawUTF8(), count, rss, peak,
                     peak - rss);
    }

    std::printf ("  expected: the same allocation count and the same peak for both sizes\n");
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::String mode = argc > 1 ? argv[1] : "all";
    const bool quick = juce::StringArray (argv, argc).contains ("--quick");

    if (mode == "memory-child" && argc > 2)
        return memoryChild (argv[2]);

    std::printf ("machine: %s\n", hostDescription().c_str());
    int result = 0;

    if (mode == "overhead" || mode == "all")
        result |= overhead (quick ? 2 : 21);

    if (mode == "paced" || mode == "all")
        result |= quick ? paced ({ 20 }, 1) : paced ({ 100, 1000, blocksPerMiB }, 3);

    if (mode == "memory" || mode == "all")
        result |= memory();

    return result;
}
