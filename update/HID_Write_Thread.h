#pragma once

#include <atomic>
#include <cstdint>

#include <optional>

#include <juce_core/juce_core.h>

#include "update/PayloadDigest.h"
#include "update/UnitLock.h"

struct hid_device_;

namespace orv::firmware
{
class FirmwareFileStream;
}

/** Why a transfer ended without writing the whole firmware, where a failed write is not the
    reason. */
enum class TransferProblem
{
    /** Another program holds the unit (it is updating it): nothing was written. */
    deviceBusy,
    /** The firmware file is not the file that was checked any more: it changed before or
        while it was sent (cut short, rewritten, or other bytes than the checked ones). */
    fileChanged,
    /** The device opened at the chosen path is not the unit that was chosen (another unit took
        its node meanwhile): nothing was written. */
    otherUnit
};

/** What the transfer thread needs of whoever shows the update: the main screen, or the
    command-line flasher. Every call is made on the transfer thread. */
class TransferOwner
{
public:
    virtual ~TransferOwner() = default;

    /** Stores an UpdateStatus code. */
    virtual void setStatus (int code) = 0;
    /** Stores the progress in percent; a negative value also means UpdateFailed. After a
        failed write, a busy unit or a changed file this is the transfer's one result hand-back:
        transferFinished does not follow. */
    virtual void setProgress (float percent) = 0;
    /** Hands back the result: UpdateSucceeded or UpdateFailed. Each transfer ends with exactly
        one of setProgress (negative), transferFinished and startCompletionTimer. */
    virtual void transferFinished (bool success) = 0;
    /** The extension block's completion delay of the chosen file. */
    virtual int completionDelaySeconds() const = 0;
    /** Arms the completion timer (id 1) that reports success after the delay. */
    virtual void startCompletionTimer (int milliseconds) = 0;
    /** Says why the transfer is failing, just before its failure is handed back. */
    virtual void transferProblem (TransferProblem) {}
};

/** The one background thread of the program: streams a firmware payload to the device as
    65-byte HID output reports, 540-byte blocks of nine 60-byte chunks. */
class HID_Write_Thread : public juce::Thread
{
public:
    HID_Write_Thread();
    ~HID_Write_Thread() override;

    /** Starts a transfer with the fields as they are now. Hides juce::Thread's operations of
        the name so that every start also makes the transfer abandonable again. */
    bool startThread();
    bool startThread (Priority threadPriority);

    /** Called on the message thread when the user wants to leave while the transfer is
        starting. True when the transfer will send no report: the thread is not running, or it
        had not begun writing the device and now never will (it releases the device and hands
        back transferFinished (false) promptly). False once the first report has been or is
        being written: from then on leaving would cut the firmware short. */
    bool abandonBeforeFirstReport();

    void run() override;

    /** The ids of the device the screen matched. The file must still name them when the
        transfer starts, or nothing is sent. */
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    /** The path of the device the match accepted (HidDeviceAccess::matchDevice). When given it
        is what is opened: another device on the same ids may come first in the enumeration,
        and hid_open would write the firmware there. Empty: the first device with the ids. */
    juce::String devicePath;
    /** Who the opened device must be, besides being on vendorId/productId: the file's strings,
        compared by the one rule (isFilesUnit: only when both are given), and the chosen unit's
        serial number when it is known. Checked once the device is open, before its first
        report: a node may have gone to another unit while the caller waited. */
    juce::String fileManufacturer, fileProduct, unitSerial;
    juce::String firmwarePath;
    /** The piece digests of the bytes the file check accepted for sending
        (FileCheckResult::sentPieces): each piece is read, hashed and sent only when it is the
        piece the check hashed. Without them, the file as the transfer opens it is read once
        before the device is touched and becomes the reference, so a change while it is sent is
        still seen. */
    std::optional<orv::firmware::PieceDigests> checkedPayload;
    TransferOwner* owner = nullptr;
    bool pauseAfterSecondBlock = false;
    const int startWaitMs = 10;

    /** Gives up the unit a successful transfer kept through its completion delay. The unit is
        still finishing its update then, and nothing else of ours may write to it: whoever runs
        the delay calls this when it is over (the window's completion timer, orv-flash after
        its wait). A new start gives up what an earlier transfer kept. */
    void releaseUnit();

    /** The one program-wide transfer thread (constructed before the application object). */
    static HID_Write_Thread& getProgramWide();

private:
    enum class Phase
    {
        starting,  // no report written yet; may still be abandoned
        abandoned, // the message thread took it back before the first report
        writing    // the first report is on its way: the transfer runs to its end
    };

    struct SendResult
    {
        bool writeFailed = false;
        bool fileChanged = false;
        uint32_t blocksSent = 0;
    };

    /** True when the device at `path`, as the bus lists it now, is the unit that was chosen
        (on vendorId/productId, the file's strings, the serial when known). */
    bool isChosenUnit (const juce::String& path) const;
    void drainStaleInput (hid_device_* device);
    SendResult sendPayload (TransferOwner& target, hid_device_* device, orv::firmware::FirmwareFileStream& stream,
                            uint32_t payloadOffset, uint32_t blockCount, const orv::firmware::PieceDigests& reference);
    void handBackResult (TransferOwner& target, SendResult sent, orv::UnitLock& unit);

    bool isAbandoned() const noexcept { return phase.load() == Phase::abandoned; }
    /** Passes the point of no return; false when the transfer was abandoned first. */
    bool beginWriting() noexcept;

    // Both sides move it out of `starting` with a compare-exchange, so exactly one of "abandon"
    // and "write" wins.
    std::atomic<Phase> phase { Phase::starting };

    // The unit kept through a completion delay: set on the transfer thread, given up on the
    // message thread.
    juce::CriticalSection heldUnitLock;
    orv::UnitLock heldUnit;

    JUCE_DECLARE_NON_COPYABLE (HID_Write_Thread)
};
