#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <ostream>

#include <juce_core/juce_core.h>

#include "tools/ExitCodes.h"
#include "update/HID_Write_Thread.h"
#include "update/UpdateStatus.h"

class HidDeviceAccess;

// The pieces of orv-flash that do not parse arguments: its side of the transfer thread, the
// wait for the device, the permission probe and the progress display.
namespace orv::tools
{

/** The flasher's owner of the transfer, in the main screen's place: status and progress as
    atomics the main thread polls, and the completion timer as a wait the main thread runs
    once the thread has ended (there is no message loop to fire a timer). */
class CliTransferOwner : public TransferOwner
{
public:
    explicit CliTransferOwner (int completionDelaySeconds);

    void setStatus (int code) override;
    void setProgress (float percent) override;
    void transferFinished (bool success) override;
    int completionDelaySeconds() const override { return delaySeconds; }
    void startCompletionTimer (int milliseconds) override;
    void transferProblem (TransferProblem why) override;

    /** Why the transfer failed, when the thread said (a busy unit, a changed file). */
    std::optional<TransferProblem> problem() const;

    /** Waits up to `milliseconds` for the result hand-back (transferFinished, a failed write's
        negative progress, or the armed timer); true once it has happened. */
    bool waitForResult (int milliseconds);

    /** What the screen's completion timer does when it fires, after waiting its interval:
        UpdateSucceeded. Does nothing when the thread did not arm the timer. */
    void runCompletionTimer();

    int status() const noexcept { return currentStatus; }
    float progress() const noexcept { return currentProgress; }
    /** The highest progress reached: where a failed transfer stopped. */
    float highestProgress() const noexcept { return highest; }
    /** Whether the transfer got as far as writing the device (Updating). */
    bool reachedDevice() const noexcept { return updatingSeen; }
    /** The completion timer's interval, -1 while it is not armed. */
    int completionTimerMs() const noexcept { return timerMs; }

private:
    const int delaySeconds;
    std::atomic<int> currentStatus { AwaitingFile };
    std::atomic<float> currentProgress { 0.0f };
    std::atomic<float> highest { 0.0f };
    std::atomic<bool> updatingSeen { false };
    std::atomic<int> timerMs { -1 };
    std::atomic<int> problemSeen { -1 }; // a TransferProblem, -1 for none
    juce::WaitableEvent resultReady { true };

    JUCE_DECLARE_NON_COPYABLE (CliTransferOwner)
};

/** Shows the progress: on a terminal one line redrawn with '\r' (a bar and the percentage),
    elsewhere one plain "NN%" line for every new whole percent. */
class ProgressDisplay
{
public:
    ProgressDisplay (std::ostream& output, bool terminal);

    void show (float percent);
    /** Ends the terminal line, so that what follows starts on a line of its own. */
    void end();

    /** "[#####.....]  50%" with `width` cells. */
    static juce::String barLine (float percent, int width);

private:
    std::ostream& out;
    const bool onTerminal;
    int lastShown = -1;
    bool lineOpen = false;
};

/** The file's device: the ids and strings matchDevice compares. */
struct WantedDevice
{
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    juce::String manufacturer, product;
};

/** matchDevice for the file's device and, while it is not 1 and `waitMs` has not passed, again
    whenever libusb hotplug reports the ids arriving or leaving, and every `recheckMs` besides
    (the HID node can appear after the USB device, and hotplug may be unavailable). Returns
    the last result (0, 1 or 2); waitMs 0 looks once. `path` gets the matching device's path. */
int waitForDevice (HidDeviceAccess& hid, const WantedDevice& device, int waitMs, int recheckMs = 250,
                   juce::String* path = nullptr);

/** The outcome of opening the node the transfer thread will open: its path, and 0 or the
    errno of the failed open. */
struct NodeProbe
{
    bool found = false;
    juce::String path;
    int error = 0;
};

NodeProbe probeDeviceNode (const juce::String& devicePath);

/** True for the errno values of an open() refused for lack of permission. */
bool isPermissionError (int error);

/** What to tell a user who may not open the device node: the udev rule and where it goes. */
juce::String permissionHint (const juce::String& nodePath);
} // namespace orv::tools
