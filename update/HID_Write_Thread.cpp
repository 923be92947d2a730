#include "update/HID_Write_Thread.h"

#include <hidapi.h>

#include <cstring>
#include <limits>

#include "update/FirmwareFile.h"
#include "update/HidLibraryLock.h"
#include "update/PieceReader.h"
#include "update/UnitLock.h"
#include "update/UnitMatch.h"
#include "update/UpdateStatus.h"

namespace
{
// Constructed during static initialisation, before the application object, and destroyed
// after it.
HID_Write_Thread programWideThread;

// Stale input is read for at most this many reports or this long, whichever ends first.
constexpr int maxDrainReports = 64;
constexpr double maxDrainMs = 100.0;
constexpr int pauseAfterSecondBlockMs = 2000;
} // namespace

HID_Write_Thread::HID_Write_Thread() : juce::Thread ("HID_Write_Thread") {}

HID_Write_Thread::~HID_Write_Thread()
{
    // The program-wide thread is destroyed at exit, after the window; a transfer still running
    // then is given the time of a few blocks before it is cut off.
    stopThread (2000);
    releaseUnit();
}

void HID_Write_Thread::releaseUnit()
{
    const juce::ScopedLock sl (heldUnitLock);
    heldUnit.release();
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
    releaseUnit();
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

    // What is sent must be what the check accepted: every piece is compared with the check's
    // digest of it before a report of it goes out. A caller without a check has the file read
    // once, before the device is touched, for the reference.
    fw::PieceDigests computed;
    const auto blockCount = fw::wholeBlocks (fw::payloadLength (header));

    if (! checkedPayload.has_value() && ! fw::computeSentPieceDigests (stream, header, computed))
    {
        target->transferProblem (TransferProblem::fileChanged);
        target->setProgress (-1.0f);
        return;
    }

    const auto& reference = checkedPayload.has_value() ? *checkedPayload : computed;

    // A header that now asks for another number of blocks is another file.
    if (reference.size() != fw::piecesFor (blockCount))
    {
        target->transferProblem (TransferProblem::fileChanged);
        target->setProgress (-1.0f);
        return;
    }

    // Held from before the device is opened until after it is closed: no other program of
    // ours writes to the unit meanwhile, and none is written while another holds it.
    const auto path = pathToOpen (devicePath, vendorId, productId);
    auto unit = orv::UnitLock::takeWithin (path, orv::UnitLock::briefContentionMs);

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

    if (! isChosenUnit (path))
    {
        closeDevice (device);
        unit.release();
        target->transferProblem (TransferProblem::otherUnit);
        target->setProgress (-1.0f);
        return;
    }

    SendResult sent;

    if (! isAbandoned())
    {
        target->setStatus (Updating);
        sent = sendPayload (*target, device, stream, fw::payloadOffset (header), blockCount, reference);
    }

    closeDevice (device);
    handBackResult (*target, sent, unit);
}

bool HID_Write_Thread::isChosenUnit (const juce::String& path) const
{
    // Asked of the bus by path, with the unit's lock held: the HID library cannot tell every
    // system's open device its strings (a hidraw node it opened tells nothing of its USB
    // device), but its listing of the node can.
    const orv::HidLibraryGuard guard (orv::hidLibraryLock());
    auto* const list = hid_enumerate (vendorId, productId);
    bool chosen = false;

    for (auto* d = list; d != nullptr; d = d->next)
    {
        const auto listed = d->path != nullptr ? juce::String (juce::CharPointer_UTF8 (d->path)) : juce::String();
#if JUCE_WINDOWS
        const bool samePath = listed.equalsIgnoreCase (path); // interface paths ignore case
#else
        const bool samePath = listed == path;
#endif

        if (! samePath)
            continue;

        const auto text = [] (const wchar_t* s) { return s != nullptr ? juce::String (s) : juce::String(); };
        chosen =
            fw::isFilesUnit (fileManufacturer, fileProduct, text (d->manufacturer_string), text (d->product_string)) &&
            (unitSerial.isEmpty() || text (d->serial_number) == unitSerial);
        break;
    }

    hid_free_enumeration (list);
    return chosen;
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
                                                            uint32_t blockCount, const fw::PieceDigests& reference)
{
    SendResult result;
    // The pieces are read and checked one ahead, while the stale input is drained and while
    // the piece before goes out.
    fw::PieceReader pieces (stream, payloadOffset, blockCount, reference);
    drainStaleInput (device);

    uint8_t report[fw::reportSize] {};

    for (size_t p = 0; p < reference.size() && ! result.writeFailed; ++p)
    {
        // A piece cut short, or one whose bytes are not the ones the check hashed, is not sent
        // at all: the unit only ever holds a beginning of the checked payload.
        size_t bytes = 0;
        const auto* piece = pieces.next (bytes);

        if (piece == nullptr)
        {
            result.fileChanged = true;
            break;
        }

        // Up to here the user may still leave; past this point the device is being written and
        // the transfer runs to its end.
        if (p == 0 && ! beginWriting())
            break;

        for (size_t at = 0; at < bytes; at += (size_t) fw::blockSize)
        {
            const auto* block = piece + at;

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

            ++result.blocksSent;
            target.setProgress ((float) ((double) result.blocksSent * 100.0 / (double) blockCount));
        }
    }

    return result;
}

void HID_Write_Thread::handBackResult (TransferOwner& target, SendResult sent, orv::UnitLock& unit)
{
    const bool success = ! sent.writeFailed && ! sent.fileChanged && sent.blocksSent > 0;
    const auto delaySeconds = success ? target.completionDelaySeconds() : 0;

    // The unit is free again before the result is handed back, unless it is still applying the
    // firmware: then it stays held until the delay is over (releaseUnit).
    if (delaySeconds != 0)
    {
        const juce::ScopedLock sl (heldUnitLock);
        heldUnit = std::move (unit);
    }
    else
    {
        unit.release();
    }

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
    if (delaySeconds != 0)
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
