#include <gtest/gtest.h>

#include <hidapi.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <juce_events/juce_events.h>

#include "tests/sim/FakeHid.h"
#include "tests/update/FirmwareImage.h"
#include "tests/update/RecordingOwner.h"
#include "tests/update/TransferSetup.h"
#include "update/HidLibraryLock.h"
#include "update/UpdateStatus.h"

namespace fake = orv::sim::fake;
using orv::sim::Bytes;
using orv::sim::DeviceModel;
using orv::test::FirmwareImage;
using orv::test::patternedPayload;
using orv::test::RecordingOwner;

namespace
{
std::vector<float> progressSteps (int blocks)
{
    std::vector<float> steps { 0.0f };
    for (int i = 1; i <= blocks; ++i)
        steps.push_back ((float) ((double) i * 100.0 / (double) blocks));
    return steps;
}

Bytes head (const std::vector<uint8_t>& data, size_t n)
{
    return Bytes (data.begin(), data.begin() + (std::ptrdiff_t) std::min (n, data.size()));
}

class TransferThread : public ::testing::Test
{
public:
    void SetUp() override
    {
        fake::reset();
        device = std::make_shared<DeviceModel>();
        fake::attach (device);
    }

    void TearDown() override { fake::reset(); }

    juce::File fileWithPayload (size_t present, uint32_t declared)
    {
        payload = patternedPayload (present);
        return files.write (FirmwareImage().product ("FX Pedal DFU").payload (payload, declared));
    }

    void prepare (const juce::File& file, TransferOwner& target)
    {
        orv::test::aimTransfer (thread, *device, file, target);
    }

    void transfer (const juce::File& file, TransferOwner& target)
    {
        prepare (file, target);
        ASSERT_TRUE (thread.startThread());
        ASSERT_TRUE (thread.waitForThreadToExit (30000));
    }

    void transfer (const juce::File& file) { transfer (file, owner); }

    // The device was opened, closed and the library shut down, whatever the outcome.
    void expectDeviceReleased()
    {
        const auto c = fake::counters();
        EXPECT_EQ (c.opens, 1);
        EXPECT_EQ (c.closes, 1);
        EXPECT_EQ (c.exitCalls, 1);
        EXPECT_EQ (c.openHandles, 0);
    }

    orv::test::TempFiles files;
    juce::File pipe;
    std::vector<uint8_t> payload;
    std::shared_ptr<DeviceModel> device;
    RecordingOwner owner;
    HID_Write_Thread thread;
};
} // namespace

TEST_F (TransferThread, SendsWholeBlocksAsNineNumberedReports)
{
    struct Case
    {
        const char* what;
        size_t present;
        uint32_t declared;
        int blocks;
    };
    const Case cases[] = {
        { "two blocks", 1080, 1080, 2 },
        { "partial tail is not sent", 1000, 1000, 1 },
        { "bytes beyond the declared length", 2000, 1080, 2 },
        { "five blocks", 2700, 2700, 5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SetUp();
        RecordingOwner log;
        transfer (fileWithPayload (c.present, c.declared), log);

        const auto reports = device->reports();
        ASSERT_EQ (reports.size(), (size_t) c.blocks * 9);
        for (size_t r = 0; r < reports.size(); ++r)
        {
            ASSERT_EQ (reports[r].size(), 65u);
            EXPECT_EQ (reports[r][0], 0x00);
            EXPECT_EQ (reports[r][1], 0x01);
            EXPECT_EQ (reports[r][2], r % 9) << "report " << r;
            EXPECT_EQ (reports[r][3], 0x00);
            EXPECT_EQ (reports[r][4], 0x00);
        }
        EXPECT_EQ (device->firmwareStream(), head (payload, (size_t) c.blocks * 540));
        EXPECT_EQ (log.statuses, (std::vector<int> { TransferStarting, Updating }));
        EXPECT_EQ (log.progress, progressSteps (c.blocks));
        EXPECT_EQ (log.finished, std::vector<bool> { true });
        EXPECT_TRUE (log.timers.empty());
        EXPECT_EQ (log.resultHandBacks(), 1);
        expectDeviceReleased();
    }
}

// The file is checked again when the transfer starts, in whole and against the device the
// screen matched, before the device is touched: what is no longer a firmware file for that
// device is not sent, not even in part.
TEST_F (TransferThread, FileThatNoLongerPassesItsCheckFailsBeforeTheDeviceIsOpened)
{
    struct Case
    {
        const char* what;
        std::function<juce::File (TransferThread&)> make;
    };
    const auto image = [] { return FirmwareImage().product ("FX Pedal DFU").payload (patternedPayload (1080)); };
    const Case cases[] = {
        { "payload cut short", [] (TransferThread& t) { return t.fileWithPayload (2000, 5400); } },
        { "file deleted",
          [] (TransferThread& t)
          {
              const auto file = t.fileWithPayload (1080, 1080);
              file.deleteFile();
              return file;
          } },
        { "header cut short", [] (TransferThread& t) { return t.files.write (FirmwareImage().truncate (300)); } },
        { "magic gone", [&] (TransferThread& t) { return t.files.write (image().put8 (3, '_')); } },
        { "names another product id", [&] (TransferThread& t) { return t.files.write (image().ids (0x9527, 0xC158)); } },
        { "names another vendor id", [&] (TransferThread& t) { return t.files.write (image().ids (0x9528, 0xC157)); } },
        { "ids 0, here and in the file",
          [&] (TransferThread& t)
          {
              t.thread.vendorId = 0;
              t.thread.productId = 0;
              return t.files.write (image().ids (0, 0));
          } },
        { "less than one block", [] (TransferThread& t) { return t.fileWithPayload (539, 539); } },
        { "header only", [] (TransferThread& t) { return t.fileWithPayload (0, 0); } },
        { "a folder", [] (TransferThread& t) { return t.fileWithPayload (1080, 1080).getParentDirectory(); } },
#ifndef _WIN32   // a Unix pipe; Windows pipes are refused by the same stream (tests/windows/FileTests.cpp)
        { "a named pipe",
          [] (TransferThread& t)
          {
              t.pipe = t.fileWithPayload (1080, 1080).getSiblingFile ("transfer-pipe.bin");
              t.pipe.deleteFile();
              EXPECT_EQ (mkfifo (t.pipe.getFullPathName().toRawUTF8(), 0600), 0);
              return t.pipe;
          } },
#endif
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SetUp();
        RecordingOwner log;
        log.delaySeconds = 5;   // a failure is reported at once, never after the delay
        prepare (fileWithPayload (1080, 1080), log);
        thread.firmwarePath = c.make (*this).getFullPathName();
        ASSERT_TRUE (thread.startThread());

        const bool ended = thread.waitForThreadToExit (5000);

#ifndef _WIN32
        if (! ended && pipe != juce::File())
        {
            // Gives a blocked open of the pipe a writer, and so an end, so that the test ends.
            const int writer = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close (writer);
        }
#endif

        ASSERT_TRUE (ended || thread.waitForThreadToExit (30000));
        pipe.deleteFile();
        pipe = juce::File();
        EXPECT_TRUE (ended) << "the transfer waited on the file";

        EXPECT_EQ (fake::counters().writes, 0);
        EXPECT_EQ (log.statuses, std::vector<int> { TransferStarting });
        EXPECT_EQ (log.progress, std::vector<float> { 0.0f });
        EXPECT_EQ (log.finished, std::vector<bool> { false });
        EXPECT_TRUE (log.timers.empty());
        EXPECT_EQ (log.resultHandBacks(), 1);
        const auto counters = fake::counters();
        EXPECT_EQ (counters.opens + counters.failedOpens, 0) << "the device was touched";
        EXPECT_EQ (counters.exitCalls, 0);
    }
}

// The file is emptied after its check, while the thread drains the device's input: the pieces
// read and checked before that may go out, nothing after them, and a transfer that did not send
// the whole file is no success. (On Windows the file cannot be emptied meanwhile.)
TEST_F (TransferThread, AFileEmptiedWhileItIsSentFailsWithABeginningOfItSent)
{
    constexpr size_t pieces = 3;
    const auto file = fileWithPayload (pieces * 121 * 540, (uint32_t) (pieces * 121 * 540));
    fake::hold (fake::Call::read);
    prepare (file, owner);
    ASSERT_TRUE (thread.startThread());
    ASSERT_TRUE (fake::waitUntilHeld (fake::Call::read, std::chrono::seconds (10)));

#ifdef _WIN32
    // Windows keeps writers out of the file while it is sent (it is shared for reading only):
    // it cannot be emptied, and the whole firmware goes out.
    const auto size = file.getSize();
    std::error_code refused;
    std::filesystem::resize_file (file.getFullPathName().toStdString(), 0, refused);
    EXPECT_TRUE (refused);
    EXPECT_EQ (file.getSize(), size);
    fake::release (fake::Call::read);
    ASSERT_TRUE (thread.waitForThreadToExit (30000));
    EXPECT_EQ (owner.finished, std::vector<bool> { true });
    return;
#endif
    std::filesystem::resize_file (file.getFullPathName().toStdString(), 0);
    fake::release (fake::Call::read);
    ASSERT_TRUE (thread.waitForThreadToExit (30000));

    // At most the two pieces read ahead went out; the third was read after the file emptied.
    const auto received = device->firmwareStream();
    EXPECT_LE (received.size(), (size_t) 2 * 121 * 540);
    EXPECT_EQ (received, head (payload, received.size()));
    EXPECT_EQ (owner.statuses, (std::vector<int> { TransferStarting, Updating }));
    EXPECT_TRUE (owner.finished.empty());
    ASSERT_FALSE (owner.progress.empty());
    EXPECT_LT (owner.progress.back(), 0.0f);
    EXPECT_EQ (owner.resultHandBacks(), 1);
    expectDeviceReleased();
}

TEST_F (TransferThread, WriteFailureStopsAtThatReport)
{
    struct Case
    {
        const char* what;
        std::function<void (DeviceModel&)> arrange;
        int attempts;
    };
    const Case cases[] = {
        { "write error at chunk 4 of block 3", [] (DeviceModel& d) { d.setFailWriteAt (31); }, 32 },
        { "device unplugged at chunk 4 of block 3", [] (DeviceModel& d) { d.setUnplugAt (31); }, 32 },
        { "first report fails", [] (DeviceModel& d) { d.setFailWriteAt (0); }, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SetUp();
        c.arrange (*device);
        RecordingOwner log;
        log.delaySeconds = 5;
        transfer (fileWithPayload (5400, 5400), log);

        const auto sentBlocks = (c.attempts - 1) / 9;
        EXPECT_EQ (fake::counters().writes, c.attempts);
        EXPECT_EQ (device->firmwareStream(), head (payload, (size_t) (c.attempts - 1) * 60));
        auto expectedProgress = progressSteps (10);
        expectedProgress.resize ((size_t) sentBlocks + 1);
        expectedProgress.push_back (-1.0f);
        EXPECT_EQ (log.progress, expectedProgress);
        EXPECT_EQ (log.statuses, (std::vector<int> { TransferStarting, Updating }));
        // The negative progress is the one hand-back of the failure (it means status 7): a
        // transferFinished after it could overwrite what the screen did in between.
        EXPECT_TRUE (log.finished.empty());
        EXPECT_TRUE (log.timers.empty());
        EXPECT_EQ (log.resultHandBacks(), 1);
        expectDeviceReleased();
    }
}

TEST_F (TransferThread, NoDeviceFailsAtOnce)
{
    fake::detach (device);
    owner.delaySeconds = 5;
    transfer (fileWithPayload (1080, 1080));

    EXPECT_EQ (owner.statuses, std::vector<int> { TransferStarting });
    EXPECT_EQ (owner.progress, std::vector<float> { 0.0f });
    EXPECT_EQ (owner.finished, std::vector<bool> { false });
    EXPECT_TRUE (owner.timers.empty());
    EXPECT_EQ (owner.resultHandBacks(), 1);
    EXPECT_EQ (fake::counters().opens, 0);
    EXPECT_EQ (fake::counters().writes, 0);
}

TEST_F (TransferThread, CompletionDelayArmsTheOwnersTimerOnSuccessOnly)
{
    struct Case
    {
        int delaySeconds;
        std::vector<int> timers;
        std::vector<bool> finished;
    };
    const Case cases[] = {
        { 0, {}, { true } },
        { 2, { 2000 }, {} },
        { -1, { -1000 }, {} },   // only 0 skips the timer
        { INT_MIN, { INT_MIN }, {} },   // the interval saturates rather than overflowing
        // Ten minutes at most: the window cannot be closed while it waits.
        { 600, { 600000 }, {} },
        { 601, { 600000 }, {} },
        { INT_MAX, { 600000 }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.delaySeconds);
        SetUp();
        RecordingOwner log;
        log.delaySeconds = c.delaySeconds;
        transfer (fileWithPayload (540, 540), log);

        EXPECT_EQ (log.timers, c.timers);
        EXPECT_EQ (log.finished, c.finished);
        EXPECT_EQ (log.resultHandBacks(), 1);
        EXPECT_EQ (log.statuses, (std::vector<int> { TransferStarting, Updating }));
        EXPECT_EQ (log.progress.back(), 100.0f);
    }
}

TEST_F (TransferThread, StaleInputIsDrainedBeforeTheFirstReport)
{
    device->addStaleInputReports (5);
    device->setFailWriteAt (0);
    transfer (fileWithPayload (1080, 1080));

    EXPECT_EQ (device->pendingInputReports(), 0u);
    EXPECT_EQ (fake::counters().writes, 1);

    SetUp();
    device->addStaleInputReports (3);
    RecordingOwner log;
    transfer (fileWithPayload (1080, 1080), log);

    EXPECT_EQ (device->pendingInputReports(), 0u);
    EXPECT_EQ (device->firmwareStream(), payload);
    EXPECT_EQ (log.finished, std::vector<bool> { true });
}

// A device that keeps sending input: the drain before the first block gives up after a bounded
// number of reports and the firmware goes out all the same.
TEST_F (TransferThread, DrainOfEndlessInputIsBounded)
{
    device->setEndlessInput (true);
    prepare (fileWithPayload (1080, 1080), owner);
    ASSERT_TRUE (thread.startThread());

    const bool ended = thread.waitForThreadToExit (5000);

    if (! ended)
        device->setEndlessInput (false);   // lets the test end

    ASSERT_TRUE (ended || thread.waitForThreadToExit (30000));
    EXPECT_TRUE (ended) << "the transfer kept reading input";
    EXPECT_GE (fake::counters().reads, 1);
    EXPECT_LE (fake::counters().reads, 64);
    EXPECT_EQ (device->firmwareStream(), payload);
    EXPECT_EQ (owner.finished, std::vector<bool> { true });
}

TEST_F (TransferThread, PausesOnceAfterTheSecondBlockWhenAsked)
{
    using std::chrono::milliseconds;
    thread.pauseAfterSecondBlock = true;
    transfer (fileWithPayload (4 * 540, 4 * 540));

    ASSERT_EQ (owner.progress, progressSteps (4));
    const auto& t = owner.progressTimes;
    const auto gap = [&] (size_t i) { return std::chrono::duration_cast<milliseconds> (t[i + 1] - t[i]).count(); };
    EXPECT_LT (gap (0), 1000);   // after block 0
    EXPECT_GE (gap (1), 1990);   // after block 1
    EXPECT_LT (gap (2), 1000);
    EXPECT_LT (gap (3), 1000);
    EXPECT_EQ (device->firmwareStream(), payload);

    SetUp();
    RecordingOwner log;
    const auto start = std::chrono::steady_clock::now();
    transfer (fileWithPayload (540, 540), log);
    EXPECT_LT (std::chrono::steady_clock::now() - start, milliseconds (1000));   // one block: no pause
    EXPECT_EQ (log.finished, std::vector<bool> { true });
}

TEST_F (TransferThread, StopRequestedBeforeTheStartTouchesNothing)
{
    prepare (fileWithPayload (1080, 1080), owner);
    thread.signalThreadShouldExit();
    thread.run();

    EXPECT_TRUE (owner.statuses.empty());
    EXPECT_TRUE (owner.progress.empty());
    EXPECT_TRUE (owner.finished.empty());
    const auto c = fake::counters();
    EXPECT_EQ (c.opens + c.failedOpens, 0);
    EXPECT_EQ (c.exitCalls, 0);
}

TEST_F (TransferThread, LibraryShutdownNeverOverlapsGuardedCallsElsewhere)
{
    fake::setExitDuration (std::chrono::microseconds (2000));
    std::atomic<bool> stop { false };
    std::atomic<int> listings { 0 };

    // The screen's device refresh, as it runs on the message thread during a transfer.
    std::thread refresher (
        [&]
        {
            while (! stop)
            {
                const orv::HidLibraryGuard guard (orv::hidLibraryLock());
                hid_free_enumeration (hid_enumerate (device->identity().vendorId, device->identity().productId));
                ++listings;
            }
        });

    const auto file = fileWithPayload (540, 540);
    constexpr int runs = 40;
    for (int i = 0; i < runs; ++i)
        transfer (file);

    stop = true;
    refresher.join();

    EXPECT_EQ (fake::counters().exitCalls, runs);
    EXPECT_EQ (fake::counters().exitOverlaps, 0);
    EXPECT_GT (listings.load(), runs);
    EXPECT_EQ (owner.finished, std::vector<bool> (runs, true));
}

TEST_F (TransferThread, OwnerThatWaitsOnTheMessageThreadGetsTheResultFirst)
{
    // Like the screen: it waits for the transfer in its destructor, on the message thread.
    struct WaitingOwner : RecordingOwner
    {
        WaitingOwner (HID_Write_Thread& t, std::vector<bool>& r) : transferThread (t), resultBeforeGone (r) {}
        ~WaitingOwner() override
        {
            transferThread.waitForThreadToExit (-1);
            resultBeforeGone = finished;
        }
        HID_Write_Thread& transferThread;
        std::vector<bool>& resultBeforeGone;
    };

    ASSERT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
    fake::setWritePacing (std::chrono::microseconds (500));
    std::vector<bool> result;
    {
        WaitingOwner waiting (thread, result);
        prepare (fileWithPayload (20 * 540, 20 * 540), waiting);
        ASSERT_TRUE (thread.startThread());
    }

    EXPECT_FALSE (thread.isThreadRunning());
    EXPECT_EQ (result, std::vector<bool> { true });
    EXPECT_EQ (device->firmwareStream(), payload);
}

//==============================================================================
// Closing the window while the transfer is starting: the thread gives the transfer up as long
// as it has not begun writing the device, and refuses once it has.
TEST_F (TransferThread, AbandonBeforeTheFirstReportSendsNothingAndFailsPromptly)
{
    struct Case
    {
        const char* what;
        bool holdsTheThread;   // false: abandoned in the 10 ms start wait
        fake::Call heldIn;
        int staleInput;
        int expectedOpens;
    };
    const Case cases[] = {
        { "in the start wait", false, fake::Call::open, 0, 0 },
        { "in hid_open", true, fake::Call::open, 0, 1 },
        { "draining input", true, fake::Call::read, 3, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SetUp();
        device->addStaleInputReports (c.staleInput);
        // Were the abandon late, the thread would stop at its first write and the test fail.
        fake::hold (fake::Call::write);

        if (c.holdsTheThread)
            fake::hold (c.heldIn);

        RecordingOwner log;
        log.delaySeconds = 5;
        prepare (fileWithPayload (1080, 1080), log);
        ASSERT_TRUE (thread.startThread());

        if (c.holdsTheThread)
        {
            ASSERT_TRUE (fake::waitUntilHeld (c.heldIn, std::chrono::seconds (10)));
        }

        EXPECT_TRUE (thread.abandonBeforeFirstReport());
        EXPECT_TRUE (thread.abandonBeforeFirstReport());   // asking again changes nothing
        const auto abandonedAt = std::chrono::steady_clock::now();

        if (c.holdsTheThread)
            fake::release (c.heldIn);

        ASSERT_TRUE (thread.waitForThreadToExit (1000));
        EXPECT_LT (std::chrono::steady_clock::now() - abandonedAt, std::chrono::milliseconds (500));
        fake::release (fake::Call::write);

        EXPECT_EQ (fake::counters().writes, 0);
        EXPECT_TRUE (device->reports().empty());
        EXPECT_EQ (log.finished, std::vector<bool> { false });
        EXPECT_EQ (log.resultHandBacks(), 1);
        const auto counters = fake::counters();
        EXPECT_EQ (counters.opens, c.expectedOpens);
        EXPECT_EQ (counters.closes, c.expectedOpens);
        EXPECT_EQ (counters.exitCalls, c.expectedOpens);
        EXPECT_EQ (counters.openHandles, 0);
    }
}

TEST_F (TransferThread, AbandonIsRefusedOnceTheFirstReportIsOnItsWay)
{
    struct Case
    {
        const char* what;
        bool holdFirstWrite;   // false: wait until some reports have arrived
    };
    const Case cases[] = {
        { "first report being written", true },
        { "some reports written", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SetUp();
        fake::setWritePacing (std::chrono::microseconds (300));
        RecordingOwner log;

        if (c.holdFirstWrite)
            fake::hold (fake::Call::write);

        prepare (fileWithPayload (10 * 540, 10 * 540), log);
        ASSERT_TRUE (thread.startThread());

        if (c.holdFirstWrite)
        {
            ASSERT_TRUE (fake::waitUntilHeld (fake::Call::write, std::chrono::seconds (10)));
        }
        else
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
            while (device->reportCount() < 10 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            ASSERT_GE (device->reportCount(), 10u);
        }

        EXPECT_FALSE (thread.abandonBeforeFirstReport());
        fake::release (fake::Call::write);
        ASSERT_TRUE (thread.waitForThreadToExit (30000));

        EXPECT_EQ (device->firmwareStream(), payload);
        EXPECT_EQ (log.finished, std::vector<bool> { true });
        EXPECT_EQ (log.resultHandBacks(), 1);
    }
}

TEST_F (TransferThread, AbandonWithoutARunningTransferIsGranted)
{
    EXPECT_TRUE (thread.abandonBeforeFirstReport());

    // Nor does it reach into the next transfer: every start may be abandoned afresh and, left
    // alone, runs to its end.
    transfer (fileWithPayload (540, 540));
    EXPECT_TRUE (thread.abandonBeforeFirstReport());
    EXPECT_EQ (owner.finished, std::vector<bool> { true });
    EXPECT_EQ (device->firmwareStream(), payload);
}

TEST_F (TransferThread, AbandonAndFirstWriteNeverBothWin)
{
    // Abandons spread across the start wait, the open, the drain and the first writes: either
    // the abandon is granted and the device gets nothing, or it is refused and the device gets
    // the whole firmware; never a part, never both answers.
    const auto file = fileWithPayload (4 * 540, 4 * 540);
    int granted = 0, refused = 0;

    for (int i = 0; i < 60; ++i)
    {
        SCOPED_TRACE (i);
        fake::reset();
        device = std::make_shared<DeviceModel>();
        device->addStaleInputReports (i % 3);
        fake::attach (device);
        // Paced so that the transfer outlasts the latest abandon: after its end an abandon is
        // granted trivially.
        fake::setWritePacing (std::chrono::microseconds (1000));
        RecordingOwner log;
        prepare (file, log);
        ASSERT_TRUE (thread.startThread());

        // Every fourth abandon comes once the first report has gone, whatever the clock's
        // granularity (a coarse sleep could otherwise put every abandon before the first write);
        // the others are spread across the start wait, the open and the drain.
        if (i % 4 == 3)
        {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (10);
            while (fake::counters().writes == 0 && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
        }
        else
        {
            std::this_thread::sleep_for (std::chrono::microseconds ((i % 20) * 1000));
        }

        const auto abandonAskedAt = RecordingOwner::Clock::now();
        const bool abandoned = thread.abandonBeforeFirstReport();
        ASSERT_TRUE (thread.waitForThreadToExit (30000));

        // On a loaded machine the sleep can outlast the whole transfer; an abandon asked after
        // the last block had gone is granted trivially and says nothing about the race.
        const bool endedBeforeTheAbandon = ! log.progress.empty() && log.progress.back() == 100.0f
                                           && log.progressTimes.back() < abandonAskedAt;
        if (abandoned && endedBeforeTheAbandon)
        {
            EXPECT_EQ (device->firmwareStream(), payload);
            EXPECT_EQ (log.finished, std::vector<bool> { true });
        }
        else if (abandoned)
        {
            ++granted;
            EXPECT_EQ (fake::counters().writes, 0);
            EXPECT_EQ (log.finished, std::vector<bool> { false });
        }
        else
        {
            ++refused;
            EXPECT_EQ (device->firmwareStream(), payload);
            EXPECT_EQ (log.finished, std::vector<bool> { true });
        }

        EXPECT_EQ (log.resultHandBacks(), 1);
        EXPECT_EQ (fake::counters().openHandles, 0);
    }

    EXPECT_GT (granted, 0);
    EXPECT_GT (refused, 0);
}

TEST (ProgramWideTransferThread, IsOneNamedIdleObject)
{
    auto& programWide = HID_Write_Thread::getProgramWide();
    EXPECT_EQ (&programWide, &HID_Write_Thread::getProgramWide());
    EXPECT_EQ (programWide.getThreadName(), "HID_Write_Thread");
    EXPECT_FALSE (programWide.isThreadRunning());
    EXPECT_EQ (programWide.startWaitMs, 10);
    EXPECT_EQ (programWide.owner, nullptr);
    EXPECT_FALSE (programWide.pauseAfterSecondBlock);
}

// The device opened at the chosen path must still be the chosen unit: its strings by the file's
// rule, its serial when the caller knows it. Another unit in its place gets nothing, and the
// failure says why (otherUnit); the chosen unit itself is written.
TEST_F (TransferThread, WritesOnlyTheUnitThatWasChosen)
{
    struct Case
    {
        const char* what;
        const char* manufacturer;
        const char* product;
        const char* serial;
        bool writes;
    };
    const Case cases[] = {
        { "the chosen unit", "Orv", "FX Pedal DFU", "0001", true },
        { "serial not known", "Orv", "FX Pedal DFU", "", true },
        { "a file that names no strings", "", "", "", true },
        { "another serial", "Orv", "FX Pedal DFU", "0002", false },
        { "another product", "Orv", "Other Pedal", "", false },
        { "another maker", "orv", "FX Pedal DFU", "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SetUp();
        RecordingOwner log;
        prepare (fileWithPayload (1080, 1080), log);
        thread.fileManufacturer = c.manufacturer;
        thread.fileProduct = c.product;
        thread.unitSerial = c.serial;
        ASSERT_TRUE (thread.startThread());
        ASSERT_TRUE (thread.waitForThreadToExit (30000));

        EXPECT_EQ (fake::counters().writes > 0, c.writes);
        EXPECT_EQ (log.problems, c.writes ? std::vector<TransferProblem> {}
                                          : std::vector<TransferProblem> { TransferProblem::otherUnit });
        EXPECT_EQ (log.resultHandBacks(), 1);
        EXPECT_EQ (fake::counters().openHandles, 0);
    }

    thread.fileManufacturer = thread.fileProduct = thread.unitSerial = {};
}
