/*
 * Tests the command-line flasher's pieces: the owner that stands in for the main screen behind the
 * app's transfer thread, the progress display, and the permission hint for device nodes. The owner
 * tests run a real transfer thread against a simulated HID device, wait for the owner's result,
 * then run its completion timer and measure how long it blocked. The display tests capture output
 * in a string stream and compare the exact text.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <sstream>

#include "tests/sim/FakeHid.h"
#include "tests/update/FirmwareImage.h"
#include "tests/update/TransferSetup.h"
#include "tools/FlashSession.h"

namespace fake = orv::sim::fake;
using orv::sim::DeviceModel;
using orv::tools::CliTransferOwner;
using orv::tools::ProgressDisplay;

// The flasher's owner behind the app's transfer thread (against the hidapi stand-in): the
// result, the completion delay only after a success, and where a failed transfer stopped.
TEST (CliTransferOwner, EndsAsTheMainScreenWould)
{
    // statusBeforeTimer is the owner's status once the result has arrived; an armed timer later
    // turns Updating into UpdateSucceeded, and every other status is left as it was.
    struct Case
    {
        const char* what;
        bool devicePresent;
        int failWriteAt;
        int delaySeconds;
        int statusBeforeTimer;
        int timerMs;   // -1: not armed
        bool reachedDevice;
        float highestProgress;
    };
    // Ten blocks of nine reports: report 20 is the third report of the third block.
    const Case cases[] = {
        { "success without delay", true, -1, 0, UpdateSucceeded, -1, true, 100.0f },
        { "success with a delay", true, -1, 1, Updating, 1000, true, 100.0f },
        { "negative delay fires at once", true, -1, -2, Updating, 1, true, 100.0f },
        { "failed write skips the delay", true, 20, 5, UpdateFailed, -1, true, 20.0f },
        { "no device", false, -1, 5, UpdateFailed, -1, false, 0.0f },
    };

    orv::test::TempFiles files;
    const auto file = files.write (orv::test::FirmwareImage().payload (orv::test::patternedPayload (10 * 540)));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The fake HID layer is reset before each case and again after the loop, so that no device
        // attached by an earlier case or test is still found.
        fake::reset();
        auto device = std::make_shared<DeviceModel>();
        device->setFailWriteAt (c.failWriteAt);

        if (c.devicePresent)
            fake::attach (device);

        // The owner gets the delay in seconds. After a success it arms the timer at seconds times
        // 1000 (a 1 s delay gives 1000 ms, and a negative delay gives 1 ms so that it fires at
        // once); after a failure the timer is not armed at all.
        CliTransferOwner owner (c.delaySeconds);
        HID_Write_Thread thread;
        orv::test::aimTransfer (thread, *device, file, owner);
        ASSERT_TRUE (thread.startThread());

        // Both waits are bounded at 30 s, so a transfer that hangs fails the test instead of
        // blocking it.
        ASSERT_TRUE (owner.waitForResult (30000));
        ASSERT_TRUE (thread.waitForThreadToExit (30000));
        EXPECT_EQ (owner.status(), c.statusBeforeTimer);
        EXPECT_EQ (owner.completionTimerMs(), c.timerMs);
        EXPECT_EQ (owner.reachedDevice(), c.reachedDevice);
        EXPECT_FLOAT_EQ (owner.highestProgress(), c.highestProgress);

        const auto start = juce::Time::getMillisecondCounterHiRes();
        // runCompletionTimer blocks for the armed time. The measured wait must lie between that
        // time less 1 ms of clock rounding and 500 ms past it, with an unarmed timer counting as 0
        // ms.
        owner.runCompletionTimer();
        const auto waited = juce::Time::getMillisecondCounterHiRes() - start;

        EXPECT_EQ (owner.status(), c.statusBeforeTimer == Updating ? UpdateSucceeded : c.statusBeforeTimer);
        EXPECT_GE (waited, juce::jmax (0, c.timerMs) - 1.0);
        EXPECT_LT (waited, juce::jmax (0, c.timerMs) + 500.0);
    }

    fake::reset();
}

// Each way the transfer thread hands its one result back wakes the flasher's wait.
TEST (CliTransferOwner, EveryResultHandBackEndsTheWait)
{
    struct Case
    {
        const char* what;
        std::function<void (CliTransferOwner&)> handBack;
        int status;
    };
    // Each hand-back wakes the wait. A progress of -1 counts as a failed write, and starting the
    // completion timer also ends the wait while the status stays Updating.
    const Case cases[] = {
        { "success", [] (CliTransferOwner& o) { o.transferFinished (true); }, UpdateSucceeded },
        { "failure", [] (CliTransferOwner& o) { o.transferFinished (false); }, UpdateFailed },
        { "failed write", [] (CliTransferOwner& o) { o.setProgress (-1.0f); }, UpdateFailed },
        { "completion timer", [] (CliTransferOwner& o) { o.startCompletionTimer (1000); }, Updating },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CliTransferOwner owner (1);
        owner.setStatus (Updating);
        owner.setProgress (50.0f);
        // A zero-timeout wait reports no result before any hand-back, even though status and
        // progress were already set.
        EXPECT_FALSE (owner.waitForResult (0));

        c.handBack (owner);
        EXPECT_TRUE (owner.waitForResult (0));
        EXPECT_EQ (owner.status(), c.status);
    }
}

// A plain line is printed only when the whole percent rises: 0.4 still truncates to 0 and 1.9 to
// 1, -1 prints nothing, and a second 100 is not printed again.
TEST (ProgressDisplay, PlainLinesForEachNewWholePercent)
{
    std::ostringstream out;
    ProgressDisplay display (out, false);

    for (const auto percent : { 0.0f, 0.4f, 1.0f, 1.9f, 33.3f, 33.4f, -1.0f, 100.0f, 100.0f })
        display.show (percent);

    display.end();
    EXPECT_EQ (out.str(), "0%\n1%\n33%\n100%\n");
}

// On a terminal each update returns the cursor with a carriage return and redraws the same line as
// a 40-cell bar; 0.5 and -1 draw nothing, and only end() writes the newline.
TEST (ProgressDisplay, TerminalRedrawsOneLine)
{
    std::ostringstream out;
    ProgressDisplay display (out, true);

    display.show (0.0f);
    display.show (0.5f);
    display.show (50.0f);
    display.show (-1.0f);
    EXPECT_EQ (out.str().find ('\n'), std::string::npos);

    display.show (100.0f);
    display.end();

    // The bar fills 40 * percent / 100 cells, so 50% fills 20; the percent is right-aligned in
    // four characters.
    const auto bar = [] (int filled, const char* percent)
    { return "\r[" + std::string ((size_t) filled, '#') + std::string ((size_t) (40 - filled), '-') + "] " + percent; };
    EXPECT_EQ (out.str(), bar (0, "  0%") + bar (20, " 50%") + bar (40, "100%") + "\n");
}

// Only EACCES and EPERM count as refused access, which is when the udev rules hint is shown; the
// hint names the device node it was given.
TEST (PermissionProbe, OnlyRefusedAccessGetsTheUdevHint)
{
    for (const auto error : { EACCES, EPERM })
        EXPECT_TRUE (orv::tools::isPermissionError (error)) << error;

    for (const auto error : { 0, ENOENT, ENODEV, EBUSY, ENXIO })
        EXPECT_FALSE (orv::tools::isPermissionError (error)) << error;

    const auto hint = orv::tools::permissionHint ("/dev/hidraw7");
    EXPECT_TRUE (hint.contains ("/dev/hidraw7"));
    EXPECT_TRUE (hint.contains ("70-orv-device-updater.rules"));
    EXPECT_TRUE (hint.contains ("/usr/lib/udev/rules.d"));
}
