#include "update/HID_Write_Thread.h"

#include <hidapi.h>

#include <cstring>
#include <limits>

#include "update/FirmwareFile.h"
#include "update/HidLibraryLock.h"
#include "update/UnitLock.h"
#include "update/UpdateStatus.h"

namespace
{
// Constructed during static initialisation, before the application object, and destroyed
// after it.
HID_Write_Thread programWideThread;

// Stale input is read for at most this many reports or this long, whichever ends first.
constexpr int maxDrainReports = 64;
constexpr double maxDrainMs = 100.0;
constexpr int payloadBufferSize = 64 * 1024;
constexpr int pauseAfterSecondBlockMs = 2000;
} // namespace

HID_Write_Thread::HID_Write_Thread() : juce::Thread ("HID_Write_Thread") {}

HID_Write_Thread::~HID_Write_Thread()
{
    // The program-wide thread is destroyed at exit, after the window; a transfer still running
    // then is given the time of a few blocks before it is cut off.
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
        notify(); // ends the start wait at once
        return true;
    }

    return expected == Phase::abandoned;
}

bool HID_Write_Thread::beginWriting() noexcept
{
    auto expected = Phase::starting;
    return phase.compare_exchange_strong (expected, Phase::writing);
}

namespace
{
namespace fw = orv::firmware;

// The file was checked when it was chosen, but it may have gone or changed since: the whole of
// it is checked again, against the device the screen matched, before the device is touched.
// Sending what is left of it would leave the device with part of a firmware, or with another
// device's firmware.
bool readStillAcceptedHeader (fw::FirmwareFileStream& stream, uint8_t (&header)[fw::basicHeaderSize], uint16_t vendorId,
                              uint16_t productId)
{
    return stream.openedOk() && stream.read (header, fw::basicHeaderSize) == fw::basicHeaderSize &&
           fw::headerRejection (header, stream.getTotalLength()).isEmpty() && fw::vendorId (header) == vendorId &&
           fw::productId (header) == productId;
}

/** The path of the device to open: the one the screen matched, or else the first with the ids,
    as hid_open would take it. The unit's lock is taken on the path before it is opened. */
juce::String pathToOpen (const juce::String& matchedPath, uint16_t vendorId, uint16_t productId)
{
    if (matchedPath.isNotEmpty())
        return matchedPath;

    const orv::HidLibraryGuard guard (orv::hidLibraryLock());
    juce::String path;

    if (auto* list = hid_enumerate (vendorId, productId))
    {
        if (list->path != nullptr)
            path = juce::String (juce::CharPointer_UTF8 (list->path));

        hid_free_enumeration (list);
    }

    return path;
}

hid_device* openDevice (const juce::String& path)
{
    const orv::HidLibraryGuard guard (orv::hidLibraryLock());
    return path.isNotEmpty() ? hid_open_path (path.toRawUTF8()) : nullptr;
}

void setNonBlocking (hid_device* device, bool nonBlocking)
{
    const orv::HidLibraryGuard guard (orv::hidLibraryLock());
    hid_set_nonblocking (device, nonBlocking ? 1 : 0);
}

void closeDevice (hid_device* device)
{
    // hid_exit tears down the library's global state, which the screen may be using on the
    // message thread for a device refresh at this very moment.
    const orv::HidLibraryGuard guard (orv::hidLibraryLock());
    hid_close (device);
    hid_exit();
}

/** Puts chunk `index` of a block into a firmware report; the other bytes stay as they are. */
void fillFirmwareReport (uint8_t (&report)[fw::reportSize], int index, const uint8_t* block)
{
    report[fw::reportByte::command] = fw::firmwareCommand;
    report[fw::reportByte::chunkIndex] = (uint8_t) index;
    std::memcpy (report + fw::reportByte::chunkData, block + index * fw::chunkSize, (size_t) fw::chunkSize);
}
} // namespace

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

    fw::FirmwareFileStream stream (fw::fileAtPath (firmwarePath));
    uint8_t header[fw::basicHeaderSize] {};

    if (! readStillAcceptedHeader (stream, header, vendorId, productId) || isAbandoned())
    {
        target->transferFinished (false);
        return;
    }

    // The whole payload is read once before the device is touched: what is sent must be what
    // the check accepted, and a file that changed since is refused with nothing sent.
    fw::PayloadDigest reference {};

    if (! fw::computeSentPayloadDigest (stream, header, reference) ||
        (checkedPayload.has_value() && reference != *checkedPayload))
    {
        target->transferProblem (TransferProblem::fileChanged);
        target->setProgress (-1.0f);
        return;
    }

    // Held from before the device is opened until after it is closed: no other program of
    // ours writes to the unit meanwhile, and none is written while another holds it.
    const auto path = pathToOpen (devicePath, vendorId, productId);
    orv::UnitLock unit (path);

    if (! unit.permitsOpening())
    {
        // A failure the user must see as one (the red strip), though nothing was sent.
        if (unit.isBusy())
        {
            target->transferProblem (TransferProblem::deviceBusy);
            target->setProgress (-1.0f);
        }
        else
        {
            target->transferFinished (false);
        }

        return;
    }

    auto* const device = openDevice (path);

    if (device == nullptr)
    {
        target->transferFinished (false);
        return;
    }

    SendResult sent;

    if (! isAbandoned())
    {
        target->setStatus (Updating);
        sent = sendPayload (*target, device, stream, fw::payloadOffset (header),
                            fw::wholeBlocks (fw::payloadLength (header)), reference);
    }

    closeDevice (device);
    unit.release();
    handBackResult (*target, sent);
}

void HID_Write_Thread::drainStaleInput (hid_device* device)
{
    // Answers the device queued before (to a version request, or unasked) would otherwise be
    // taken for answers to this transfer. A device that keeps sending input must not hold the
    // transfer back for ever.
    uint8_t input[fw::inputReportSize];
    setNonBlocking (device, true);
    const auto drainEnd = juce::Time::getMillisecondCounterHiRes() + maxDrainMs;

    for (int n = 0; n < maxDrainReports && ! isAbandoned(); ++n)
        if (hid_read (device, input, sizeof (input)) <= 0 || juce::Time::getMillisecondCounterHiRes() >= drainEnd)
            break;

    setNonBlocking (device, false);
}

HID_Write_Thread::SendResult HID_Write_Thread::sendPayload (TransferOwner& target, hid_device* device,
                                                            fw::FirmwareFileStream& stream, uint32_t payloadOffset,
                                                            uint32_t blockCount, const fw::PayloadDigest& reference)
{
    SendResult result;

    stream.setPosition ((juce::int64) payloadOffset);
    // One read(2) per 540-byte block costs as much as writing its nine reports to a fast
    // device; a buffer of fixed size takes the file in a few large reads instead.
    juce::BufferedInputStream payload (stream, payloadBufferSize);

    drainStaleInput (device);

    // One buffer of each for the whole transfer: nothing is allocated per block or report.
    uint8_t block[fw::blockSize] {};
    uint8_t report[fw::reportSize] {};
    // The bytes sent are hashed as they go: at the end they must be the reference's.
    fw::Sha256 sentHash;
    auto got = payload.read (block, fw::blockSize);

    // Up to here the user may still leave; past this point the device is being written and the
    // transfer runs to its end.
    if (! beginWriting())
        got = 0;

    while (got > 0 && result.blocksSent < blockCount)
    {
        // Every block was in the file when the transfer began: a short one, or a file whose
        // size or time has moved, means it is being cut or rewritten under the transfer. The
        // rest is not sent.
        if (got < fw::blockSize || ! stream.unchangedSinceOpened())
        {
            result.fileChanged = true;
            break;
        }

        sentHash.add (block, (size_t) got);

        for (int c = 0; c < fw::chunksPerBlock && ! result.writeFailed; ++c)
        {
            fillFirmwareReport (report, c, block);

            if (hid_write (device, report, (size_t) fw::reportSize) < 0)
                result.writeFailed = true;
        }

        if (result.writeFailed)
            break;

        if (result.blocksSent == 1 && pauseAfterSecondBlock)
            juce::Thread::sleep (pauseAfterSecondBlockMs);

        got = payload.read (block, fw::blockSize);
        ++result.blocksSent;
        target.setProgress ((float) ((double) result.blocksSent * 100.0 / (double) blockCount));
    }

    // A change that left the size and time as they were (or came between two looks) shows in
    // the bytes themselves.
    if (! result.writeFailed && ! result.fileChanged && result.blocksSent > 0 &&
        (result.blocksSent != blockCount || sentHash.finish() != reference))
        result.fileChanged = true;

    return result;
}

void HID_Write_Thread::handBackResult (TransferOwner& target, SendResult sent)
{
    // One result per transfer: a second hand-back could overwrite what the screen has done with
    // the first (a device refresh in between).
    if (sent.writeFailed)
    {
        target.setProgress (-1.0f);
        return;
    }

    // The unit did not get the file that was checked: never a success, and no completion delay.
    if (sent.fileChanged)
    {
        target.transferProblem (TransferProblem::fileChanged);
        target.setProgress (-1.0f);
        return;
    }

    // Abandoned, or the file emptied since its check: the device got nothing, which is no
    // update.
    const bool success = sent.blocksSent > 0;
    const auto delaySeconds = target.completionDelaySeconds();

    if (delaySeconds != 0 && success)
    {
        // A file may ask for weeks, during which the window could not be closed. A negative
        // delay keeps the shortest interval the timer has.
        const auto ms =
            juce::jmax<juce::int64> (std::numeric_limits<int>::min(),
                                     (juce::int64) juce::jmin (delaySeconds, fw::maxCompletionDelaySeconds) * 1000);
        target.startCompletionTimer ((int) ms);
    }
    else
    {
        target.transferFinished (success);
    }
}
