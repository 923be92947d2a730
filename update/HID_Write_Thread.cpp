#include "update/HID_Write_Thread.h"

#include <hidapi.h>

#include <cstring>
#include <limits>

#include "update/FirmwareFile.h"
#include "update/HidLibraryLock.h"
#include "update/UpdateStatus.h"

namespace
{
// Constructed during static initialisation, before the application object, and destroyed
// after it.
HID_Write_Thread programWideThread;

constexpr int drainReadSize = 64;
constexpr int payloadBufferSize = 64 * 1024;
constexpr int pauseAfterSecondBlockMs = 2000;
} // namespace

HID_Write_Thread::HID_Write_Thread() : juce::Thread ("HID_Write_Thread") {}

HID_Write_Thread::~HID_Write_Thread()
{
    stopThread (2000);
}

HID_Write_Thread& HID_Write_Thread::getProgramWide()
{
    return programWideThread;
}

bool HID_Write_Thread::startThread()
{
    return startThread (Priority::normal);
}

bool HID_Write_Thread::startThread (Priority threadPriority)
{
    // A thread still winding down keeps its transfer's phase: it is not restarted.
    if (isThreadRunning())
        return false;

    phase = Phase::starting;
    return juce::Thread::startThread (threadPriority);
}

bool HID_Write_Thread::abandonBeforeFirstReport()
{
    if (! isThreadRunning())
        return true;

    auto expected = Phase::starting;

    if (phase.compare_exchange_strong (expected, Phase::abandoned))
    {
        notify();   // ends the start wait at once
        return true;
    }

    return expected == Phase::abandoned;
}

bool HID_Write_Thread::beginWriting() noexcept
{
    auto expected = Phase::starting;
    return phase.compare_exchange_strong (expected, Phase::writing);
}

void HID_Write_Thread::run()
{
    if (threadShouldExit())
        return;

    // A stop request or an abandon ends this wait early; a stop lets the transfer go on.
    wait (startWaitMs);

    // Taken once: nothing below reads the member again, and after the result has been handed
    // back nothing touches the owner, so its owner may go as soon as this thread has ended.
    auto* const target = owner;
    jassert (target != nullptr);

    if (target == nullptr)
        return;

    if (isAbandoned())
    {
        target->transferFinished (false);
        return;
    }

    target->setStatus (TransferStarting);
    target->setProgress (0.0f);

    hid_device* device = nullptr;
    {
        const orv::HidLibraryGuard guard (orv::hidLibraryLock());
        device = devicePath.isNotEmpty() ? hid_open_path (devicePath.toRawUTF8())
                                         : hid_open (vendorId, productId, nullptr);
    }

    if (device == nullptr)
    {
        target->transferFinished (false);
        return;
    }

    // One buffer of each for the whole transfer: nothing is allocated per block or report.
    uint8_t block[1024] {};
    uint8_t report[orv::firmware::reportSize] {};
    uint8_t header[orv::firmware::basicHeaderSize] {};
    report[1] = 0x01;

    bool success = true;
    bool writeFailed = false;
    const auto file = orv::firmware::fileAtPath (firmwarePath);
    juce::FileInputStream stream (file);

    // The file was checked when it was chosen, but it may have gone or changed since. Sending
    // what is left of it would leave the device with part of a firmware and report success.
    const bool fileStillComplete = stream.openedOk()
                                   && stream.read (header, orv::firmware::basicHeaderSize)
                                          == orv::firmware::basicHeaderSize
                                   && orv::firmware::payloadFitsInFile (header, stream.getTotalLength());

    if (! fileStillComplete || isAbandoned())
    {
        success = false;
    }
    else
    {
        target->setStatus (Updating);

        if (! stream.isExhausted())
        {
            stream.setPosition ((juce::int64) (int32_t) orv::firmware::payloadOffset (header));
            // One read(2) per 540-byte block costs as much as writing its nine reports to a fast
            // device; a buffer of fixed size takes the file in a few large reads instead.
            juce::BufferedInputStream payload (stream, payloadBufferSize);
            const auto blockCount = orv::firmware::wholeBlocks (orv::firmware::payloadLength (header));

            {
                const orv::HidLibraryGuard guard (orv::hidLibraryLock());
                hid_set_nonblocking (device, 1);
            }

            while (! isAbandoned() && hid_read (device, block, drainReadSize) > 0)
            {
            }

            {
                const orv::HidLibraryGuard guard (orv::hidLibraryLock());
                hid_set_nonblocking (device, 0);
            }

            auto got = payload.read (block, orv::firmware::blockSize);

            // Up to here the user may still leave; past this point the device is being written
            // and the transfer runs to its end.
            if (! beginWriting())
            {
                success = false;
                got = 0;
            }

            for (uint32_t i = 0; got > 0 && i < blockCount;)
            {
                if (got < orv::firmware::blockSize)
                    std::memset (block + got, 0, (size_t) (orv::firmware::blockSize - got));

                for (int c = 0; c < orv::firmware::chunksPerBlock && ! writeFailed; ++c)
                {
                    report[2] = (uint8_t) c;
                    std::memcpy (report + 5, block + c * orv::firmware::chunkSize,
                                 (size_t) orv::firmware::chunkSize);

                    if (hid_write (device, report, (size_t) orv::firmware::reportSize) < 0)
                        writeFailed = true;
                }

                if (writeFailed)
                {
                    success = false;
                    break;
                }

                if (i == 1 && pauseAfterSecondBlock)
                    juce::Thread::sleep (pauseAfterSecondBlockMs);

                got = payload.read (block, orv::firmware::blockSize);
                ++i;
                target->setProgress ((float) ((double) i * 100.0 / (double) blockCount));
            }
        }
    }

    {
        // hid_exit tears down the library's global state, which the screen may be using on
        // the message thread for a device refresh at this very moment.
        const orv::HidLibraryGuard guard (orv::hidLibraryLock());
        hid_close (device);
        hid_exit();
    }

    // Abandoned while nothing needed writing: the user left, so this is no success either.
    if (isAbandoned())
        success = false;

    // One result per transfer: a second hand-back could overwrite what the screen has done with
    // the first (a device refresh in between).
    if (writeFailed)
    {
        target->setProgress (-1.0f);
        return;
    }

    const auto delaySeconds = target->completionDelaySeconds();

    if (delaySeconds != 0 && success)
    {
        const auto ms = juce::jlimit<juce::int64> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                                                   (juce::int64) delaySeconds * 1000);
        target->startCompletionTimer ((int) ms);
    }
    else
    {
        target->transferFinished (success);
    }
}
